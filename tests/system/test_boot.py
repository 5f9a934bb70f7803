"""Start-up in QEMU: the start-up screen and the splash for
five seconds, the welcome screen with its logo at every RAM size from 16 MiB,
mem counting all the RAM (above 2 GiB included), the interrupt table and the
processor as start-up leaves them, and ACPI power-off wherever the firmware
put its tables (above 2 GiB from -m 3000 on)."""

import re
import struct
import time

import pytest

import console as cm
import images
from conftest import ROOT
from test_pictures import picture_pixels, screendump, wrong_pixels

SIZES = [16, 2048, 3000, 4096]  # and 32 MiB, the splash machine
SHUTDOWN = '\nAre you sure that you want to shutdown the computer ?\nPress "Enter" for yes or "ESC" for no.'


def first_seen(machine, shown, what):
    """Waits for shown(); returns what it gave and the time of the last look
    before, which is never later than the moment it began to hold."""
    last = [time.monotonic()]

    def look():
        now, value = time.monotonic(), shown()
        last[0] = last[0] if value else now
        return value
    return machine.wait_for(look, 60, what), last[0]


@pytest.fixture(scope="module")
def welcomed(module_boot, release_image):
    """32 MiB, the splash for five seconds, then the welcome screen; paused after."""
    machine = module_boot(release_image)
    _, _, pixels = picture_pixels(ROOT / "build" / "pictures" / "splash.bmp")
    _, began = first_seen(machine, lambda: screendump(machine)[:2] == (640, 400), "graphics mode")
    # The mode changes before the picture is drawn: it must be whole within the five seconds.
    machine.wait_for(lambda: not wrong_pixels(screendump(machine)[2], pixels, 32, 36, step=3), 4,
                     "splash.bmp drawn at (32, 36)")
    machine.wait_for_prompt()
    assert time.monotonic() - began > 4.5
    screen = machine.screen()
    machine.pause()
    return machine, screen


def test_welcome_screen_and_logo(welcomed):
    cm.assert_screen(welcomed[1], cm.welcome_screen(welcomed[1]))
    cm.logo_rows(welcomed[1])


def test_without_a_splash_picture_the_start_up_screen_stays_five_seconds(module_boot, release_image, tmp_path):
    machine = module_boot(images.variant(release_image, tmp_path / "kval.img", remove=["splash.bmp"]))
    c = cm.Console().print(cm.WHITE, "\nIn The Name Of Allah, The Most Gracious, The Most Merciful")
    c.at(0, 5).puts("Kestrel Vale (KVAL) Version : 0.0.7 Alpha - 3\nDeveloped By : The Kestrel Vale developers")
    c.print(cm.YELLOW, "\n\nPlease wait...").color(cm.LIGHT_GREEN).at(0, 11).puts(b"\xc9" + b"\xcd" * 78 + b"\xbb\xba")
    c.at(79, 12).puts(b"\xba").at(0, 13).puts(b"\xc8" + b"\xcd" * 78 + b"\xbc")
    c.color(cm.WHITE).at(25, 24).puts("KVAL: a small protected-mode kernel, written to be read")
    # Every step's blocks but those of "Starting", which would overflow the bar: 72.
    c.color(cm.LIGHT_GREEN).at(1, 12).puts(b"\xdb" * 72).at(0, 14).puts("Completing initialization...".ljust(80))
    last = lambda: (lambda s: s if s.row(14).startswith("Completing") else None)(machine.screen())  # noqa: E731
    screen, began = first_seen(machine, last, "the last start-up step")
    cm.assert_screen(screen, c.screen())
    machine.wait_for_prompt()
    assert time.monotonic() - began > 4.5


def test_interrupt_gates_handlers_controllers_and_processor(welcomed):
    machine = welcomed[0]
    kernel = range(0xC0000000, 0xC0100000)
    base, limit = machine.registers()["IDT"]
    assert limit == 0x7FF and base in kernel, f"IDT {base:#x}/{limit:#x}"
    raw = machine.memsave(base, limit + 1)
    gates = [struct.unpack_from("<HHBBH", raw, v * 8) for v in range(256)]
    offset = [high << 16 | low for low, _, _, _, high in gates]
    # The double fault goes to its own task; every other gate is an interrupt gate into the kernel.
    assert gates[8] == (0, 0x20, 0, 0x85, 0), gates[8]
    assert [v for v, g in enumerate(gates) if v != 8 and (g[1:4] != (0x08, 0, 0x8E) or offset[v] not in kernel)] == []
    exceptions = [v for v in range(20) if v not in (8, 15)] + [30]
    # cli; cld; push imm8: each exception stub hands exception_dispatch its own vector.
    assert [v for v in exceptions if machine.memsave(offset[v], 4) != bytes([0xFA, 0xFC, 0x6A, v])] == []
    ignored = [15, *range(20, 30), 31, *range(48, 60), *range(61, 256)]
    defaults = {offset[15]: ignored, offset[34]: [34, 35, 36, 37, 39], offset[40]: list(range(40, 48))}
    assert len(defaults) == 3 and all({offset[v] for v in vs} == {h} for h, vs in defaults.items())
    own = [offset[v] for v in exceptions + [32, 33, 38, 60]]  # timer, keyboard, floppy, system calls
    assert len(set(own)) == len(own) and not set(own) & set(defaults), "vectors share handlers"
    pics = sorted((n, int(imr, 16), int(base, 16)) for n, imr, base in
                  re.findall(r"(pic[01]): .*?imr=(\w+) .*?irq_base=(\w+)", machine.hmp("info pic")))
    assert pics == [("pic0", 0xBC, 0x20), ("pic1", 0xFF, 0x28)], pics
    # The system process on the kernel stack, or the shell on its own, each in
    # its own directory, reachable one-to-one; the floating-point unit on (MP, NE).
    regs = machine.registers()
    assert regs["ESP"] in range(0xC0100000, 0xC0102000) or regs["ESP"] in range(0x90000000, 0x90002000)
    assert regs["CR0"] & 0x8000002F == 0x80000023 and regs["CR3"] < 0x400000 and regs["CR3"] != 0x90000, regs


@pytest.fixture(scope="module")
def sessions(module_boot, release_image):
    # Booted together: start-up mostly waits on the timer, so they overlap well.
    return {mb: cm.Session(m) for mb, m in {mb: module_boot(release_image, memory=mb) for mb in SIZES}.items()}


def test_any_ram_size_boots_the_same_counts_all_its_ram_and_powers_off(sessions, welcomed):
    for memory, session in sessions.items():
        screen = session.console.screen()
        cm.assert_screen(screen, cm.welcome_screen(welcomed[1]))  # the logo too, as at 32 MiB
        size, free, used = session.mem()
        assert size == memory * 1024 and free + used == size and 0 < used < 16384, (memory, size, free, used)
    for session in sessions.values():
        session.command("shutdown").prints(cm.WHITE, SHUTDOWN).expect()
    for session in sessions.values():
        session.enter()
    sessions[16].prints(cm.LIGHT_CYAN, "\n\n\nKVAL is shutting down...").expect()
    for memory, session in sessions.items():
        print(f"-m {memory}: {session.machine.wait_event('SHUTDOWN', timeout=30)}")
