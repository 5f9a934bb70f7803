"""The fatal error report, whole, with the processor stopped: too little RAM, and kernel
exceptions through the test build's hooks (no command can make the kernel fault)."""

import time

import pytest

import console as cm

# Real faults, a software interrupt into the double-fault task, and the
# kernel stack run past its bottom, into the unmapped page below it.
REPORTS = {"ram": "Not Enough Memory , KVAL reguires at least 16MB of RAM", "raise=0": "Division By Zero",
           "raise=6": "Invalid Opcode", "raise=13": "General Protection Fault", "raise=8": "Double Fault",
           "overflow": "Page Fault"}


@pytest.fixture(scope="module")
def machines(module_boot, release_image, test_image):
    # The reports come during start-up, before the splash: quick boots, run together.
    return {case: module_boot(release_image, memory=15) if case == "ram" else module_boot(test_image, test=case)
            for case in REPORTS}


@pytest.mark.parametrize("case", REPORTS)
def test_report_is_whole_and_the_processor_stops_with_interrupts_off(machines, case):
    machine = machines[case]
    screen = machine.wait_for_screen(lambda s: s.row(16) == "[KVAL] : Fatal Error : " + REPORTS[case], what=case)
    cm.assert_screen(screen, cm.fatal_screen(screen, REPORTS[case]))
    for _ in range(3):  # several looks: interrupts stay off (IF), nothing more is drawn
        assert not machine.flags() & 0x200 and machine.screen() == screen
        time.sleep(0.2)
    machine.pause()
