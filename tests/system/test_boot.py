"""Start-up: start-up screen and splash for five seconds, the welcome screen and logo at every RAM
size from 16 MiB, mem counting all RAM, ACPI power-off wherever the tables are (above 2 GiB from 3000 MiB)."""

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
        now = time.monotonic()
        return shown() or last.append(now)
    return machine.wait_for(look, 60, what), last[-1]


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
    for session in sessions.values():
        assert session.machine.wait_exit(timeout=30) == 0  # QEMU ends at ACPI power-off
