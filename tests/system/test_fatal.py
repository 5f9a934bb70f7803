"""The fatal error report: its layout, its colours, and the processor stopping
under it, for too little RAM and for exceptions in the kernel itself."""

import time

import pytest

import screens
from screens import FATAL_LINE, RAM_MESSAGE

IF_FLAG = 0x200
# Real faults, a software interrupt into the double-fault task, and the
# kernel stack run past its bottom, into the unmapped page below it.
REPORTS = {"ram": RAM_MESSAGE, "raise=0": "Division By Zero", "raise=6": "Invalid Opcode",
           "raise=13": "General Protection Fault", "raise=8": "Double Fault", "overflow": "Page Fault"}


@pytest.fixture(scope="module")
def machines(module_boot, release_image, test_image):
    # The reports come during start-up, before the splash: quick boots, run together.
    return {case: module_boot(release_image, memory=15) if case == "ram" else module_boot(test_image, test=case)
            for case in REPORTS}


@pytest.mark.parametrize("case", REPORTS)
def test_report_is_whole_and_the_processor_stops_with_interrupts_off(machines, case):
    machine, message = machines[case], REPORTS[case]
    screen = machine.wait_for_text(FATAL_LINE + message, row=16)
    problems = screens.fatal_report_differences(screen, message)
    assert not problems, "\n".join(problems[:40]) + f"\n{screen}"
    # Several looks over a second: interrupts stay off, nothing is drawn.
    for _ in range(3 if case == "ram" else 1):
        assert not machine.registers()["EFL"] & IF_FLAG, "interrupts enabled under the report"
        assert machine.screen() == screen, "the screen changed under the report"
        time.sleep(0.3)
    machine.pause()
