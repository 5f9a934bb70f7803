"""The release image in Bochs, a stricter PC than QEMU, with the QEMU tests' screens."""

import struct
import time

import pytest

import console as cm
import images
from bochs import POWER_OFF, RESET
from test_faults import keep_twice
from test_pictures import ldbmp
from test_shell import QUESTION

from conftest import ROOT


@pytest.fixture(scope="module")
def sessions(module_boot, release_image):
    # Booted together: start-up mostly waits on the timer, and a halted processor costs Bochs nothing.
    machines = {mb: module_boot(release_image, memory=mb) for mb in (16, 2048)}
    for mb, machine in machines.items():
        machine.wait_for_prompt(timeout=180)
        print(f"megs {mb}: boot to the first prompt in {time.monotonic() - machine.started_at:.1f} s")
    return {mb: cm.Session(machine) for mb, machine in machines.items()}


def test_welcome_screen_and_memory_at_16_and_2048_mib(sessions):
    for mb, session in sessions.items():
        screen = session.machine.screen()
        cm.assert_screen(screen, cm.welcome_screen(screen))
        cm.logo_rows(screen)
        memory, free, used = session.mem()
        assert memory == mb * 1024 and free + used == memory and 0 < used < 8192, (memory, free, used)


def test_registers_and_floating_point_survive_task_switches(module_boot, release_image, tmp_path_factory):
    machine = module_boot(images.faults(release_image, tmp_path_factory.mktemp("keep") / "keep.img"), memory=16)
    machine.wait_for_prompt(timeout=180)
    keep_twice(cm.Session(machine), 300)


def test_a_picture_in_graphics_mode_and_back(sessions):
    session, machine = sessions[16], sessions[16].machine
    ldbmp(session, "a:\\pics\\vale.bmp")
    # Mode 13h: the 64 KiB window at 0xA0000 holds the picture's colour indices,
    # row by row (what Bochs thinks of the registers: its log, read at the end).
    data = (ROOT / "build" / "pictures" / "pics" / "vale.bmp").read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    assert struct.unpack_from("<ii", data, 18) == (320, 200)
    wanted = b"".join(data[offset + (199 - y) * 320:offset + (200 - y) * 320] for y in range(200))
    machine.wait_for(lambda: machine.memsave(0xA0000, 64000) == wanted, 30, "the picture in VGA memory")
    session.key("spc").prompt().expect()


def test_restart_then_shutdown(sessions):
    session, machine = sessions[2048], sessions[2048].machine
    session.command("restart").prints(cm.WHITE, QUESTION.format("restart")).expect()
    session.enter()
    machine.wait_for_log(RESET, timeout=60)
    machine.wait_for_prompt(timeout=180)
    session = cm.Session(machine)
    session.command("shutdown").prints(cm.WHITE, QUESTION.format("shutdown")).expect()
    session.enter().prints(cm.LIGHT_CYAN, "\n\n\nKVAL is shutting down...").expect()
    machine.wait_exit(timeout=60)
    assert POWER_OFF in machine.machine_log()
