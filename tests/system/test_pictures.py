"""ldbmp: a picture pixel for pixel, text back after a key, a refusal, huge FATs leaving the heap."""

import os
import struct

import pytest

import console as cm
from conftest import ROOT
from test_disk_commands import upflpy

INFO = ("\nThe max dimensions of the bitmap must be less than or equal 320x200 and it must be 8-bit"
        " . After the bitmap is loaded , press any key to return.")
QUESTION = "\nPlease enter the path of the bitmap > "


def screendump(machine):
    """(width, height, RGB bytes) of what the adapter shows (320 x 200 shown at 640 x 400)."""
    path = os.path.join(machine.dir, "screen.ppm")
    machine.qmp.command("screendump", filename=path)
    with open(path, "rb") as f:
        magic, width, height, _, pixels = f.read().split(maxsplit=4)
    return int(width), int(height), pixels


def picture_pixels(path):
    """(width, height, {(x, y): (r, g, b)}) of an 8-bit bottom-up BMP file."""
    data = path.read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    table = [tuple(data[56 + 4 * i:53 + 4 * i:-1]) for i in range(256)]
    stride = (width + 3) & ~3
    pixels = {(x, y): table[data[offset + (height - 1 - y) * stride + x]] for y in range(height) for x in range(width)}
    return width, height, pixels


def wrong_pixels(dump, expected, left=0, top=0, step=1):
    """The pixels of a 640 x 400 screendump that differ from the picture drawn at
    (left, top) on black, every step-th each way; the DAC keeps 6 bits of a component."""
    return [(x, y) for y in range(0, 200, step) for x in range(0, 320, step)
            if [v >> 2 for v in dump[6 * (y * 640 + x):6 * (y * 640 + x) + 3]]
            != [v >> 2 for v in expected.get((x - left, y - top), (0, 0, 0))]]


@pytest.fixture(scope="module")
def session(module_boot, release_image):
    return cm.Session(module_boot(release_image))


def ldbmp(session, path):
    return session.command("ldbmp").prints(cm.LIGHT_CYAN, INFO).prints(cm.WHITE, QUESTION).type(path).enter()


@pytest.mark.parametrize("name", ["vale.bmp", "kestrel.bmp"])
def test_a_picture_is_drawn_at_the_top_left_and_the_text_screen_comes_back(session, name):
    _, _, expected = picture_pixels(ROOT / "build" / "pictures" / "pics" / name)
    ldbmp(session, f"a:\\pics\\{name}")
    machine = session.machine
    # The mode changes before the picture is drawn: compare once it stands.
    machine.wait_for(lambda: screendump(machine)[:2] == (640, 400), 15, "graphics mode")
    machine.wait_for(lambda: not wrong_pixels(screendump(machine)[2], expected), 15, f"{name} drawn")
    session.key("spc").prompt().expect()


def test_a_refusal_says_so_in_text_mode(session):  # each refusal: the unit tests
    ldbmp(session, "a:\\docs").prints(cm.LIGHT_RED, "\nInvalid file.").prompt().expect()
    assert screendump(session.machine)[:2] == (720, 400)
    ldbmp(session, "").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()


def test_a_boot_sector_claiming_huge_fats_leaves_the_heap_to_the_next_disk(session, release_image, tmp_path):
    # 120 blocks a FAT would have the FAT cache take three fifths of the heap.
    lying = bytearray(open(release_image, "rb").read())
    lying[22:24] = struct.pack("<H", 120)
    (tmp_path / "lying.img").write_bytes(lying)
    for image, color, message in ((tmp_path / "lying.img", cm.LIGHT_RED, "FATAL ERROR : Floppy Disk data updating failed."),
                                  (release_image, cm.LIGHT_CYAN, "Data Updating succeeded")):
        session.machine.change_floppy(image)
        upflpy(session, color, message)
    test_a_picture_is_drawn_at_the_top_left_and_the_text_screen_comes_back(session, "vale.bmp")
