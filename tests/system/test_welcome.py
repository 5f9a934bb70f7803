"""The release image boots to the welcome screen, the same with any RAM size
from 16 MiB; mem counts all the RAM, the part above 2 GiB that the kernel
cannot map included; shutdown powers QEMU off through ACPI wherever the
firmware put its tables (above 2 GiB from -m 3000 on)."""

import re

import pytest

import console_model as cm
import screens
from shell import Session, mem

QUESTION = '\nAre you sure that you want to shutdown the computer ?\nPress "Enter" for yes or "ESC" for no.'
SIZES = [16, 2048, 3000, 4096]  # 32 MiB: the session-wide machine


def welcome_problems(screen, reference):
    problems = screens.welcome_differences(screen) + screens.logo_problems(screen)
    if [screen.chars(y) for y in screens.LOGO_ROWS] != [reference.chars(y) for y in screens.LOGO_ROWS]:
        problems.append("the logo differs from -m 32")
    return "\n".join(problems[:40]) + f"\n{screen}" if problems else ""


def test_welcome_screen_texts_colours_and_logo(welcomed):
    problems = welcome_problems(welcomed[1], welcomed[1])
    assert not problems, problems


@pytest.fixture(scope="module")
def sessions(module_boot, release_image):
    # Booted together: start-up mostly waits on the timer, so they overlap well.
    machines = {mb: module_boot(release_image, memory=mb) for mb in SIZES}
    return {mb: Session(machine) for mb, machine in machines.items()}


def test_any_ram_size_boots_the_same_counts_all_its_ram_and_powers_off(sessions, welcomed):
    for memory, session in sessions.items():
        problems = welcome_problems(session.console.screen(), welcomed[1])
        assert not problems, f"-m {memory}: {problems}"
    for memory in (3000, 4096):
        rows = mem(sessions[memory])
        size, free, used = (int(re.search(r"= (\d+) KB", row).group(1)) for row in rows)
        assert size == memory * 1024 and free + used == size and 0 < used < 16384, rows
    for session in sessions.values():
        session.command("shutdown").prints(cm.WHITE, QUESTION).expect()
    for session in sessions.values():
        session.enter()
    sessions[16].prints(cm.LIGHT_CYAN, "\n\n\nKVAL is shutting down...").expect()
    for memory, session in sessions.items():
        print(f"-m {memory}: {session.machine.wait_event('SHUTDOWN', timeout=30)}")
