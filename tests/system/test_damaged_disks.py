"""Damaged, removed or changed disks: every command, start-up included, ends with its message
or a bounded listing and the prompt, and no disk is written. Minutes: make system runs it, make test not."""

import hashlib
import struct

import pytest

import images
from console import Session

PAUSES = ("---Press any key to continue", "Press Any Key To Continue...")
QUESTION = 'Press "Enter" for yes or "ESC" for no.'
RDFILE = ("rdfile", "a:\\readme.txt")


def damaged(base):  # name -> (image, [(command, answer, text it ends with)])
    readme, apps = (images.chain(base, images.entry(base, name)[1]) for name in ("README.TXT", "APPS"))
    hello = images.chain(base, images.entry(base, "HELLO.KVX", "APPS")[1])
    root = bytearray(base)
    for n, at in enumerate(range(images.ROOT_FIRST * 512, (images.ROOT_LAST + 1) * 512, 32)):
        root[at:at + 32] = (b"\xe5" if n % 2 else b"L") + b"ABEL%03d   \x08" % n + bytes(20)
    size_at = images.entry(base, "README.TXT")[0] + 28
    no_prompt_loss = [("dir", "a:", "KVAL >"), (*RDFILE, "KVAL >")]
    return {  # the last data cluster is 2848 (0xB20): 0xC00 is beyond the disk
        "a file that loops": (images.with_next(base, readme[-1], readme[0]), [(*RDFILE, "Invalid Cluster")]),
        "a folder that loops": (images.with_next(base, apps[-1], apps[0]), [
            ("dir", "a:\\apps", "Error While Reading."), ("ldapp", "a:\\apps\\none.kvx", "Cannot find the executable.")]),
        "an application that loops": (images.with_next(base, hello[-1], hello[0]), [
            ("ldapp", "a:\\apps\\hello.kvx", "Invalid Executable.")]),
        "a chain beyond the disk": (images.with_next(base, readme[0], 0xC00), [(*RDFILE, "Unknown Error")]),
        "a size that lies": (images.with_bytes(base, size_at, struct.pack("<I", 0xFFFFFFF0)), no_prompt_loss),
        "a root of labels and deleted entries": (bytes(root), [
            ("dir", "a:", "KVAL >"), (*RDFILE, "Invalid File"), ("ldbmp", "a:\\splash.bmp", "Invalid file.")]),
        "a boot sector with no FATs": (images.with_bytes(base, 16, b"\0"), no_prompt_loss + [("rdsec", "0", "KVAL >")]),
        "a boot sector with 200 sectors a FAT": (images.with_bytes(base, 22, struct.pack("<H", 200)),
                                                 no_prompt_loss + [("rdsec", "0", "KVAL >")]),
    }


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).digest()


@pytest.fixture(scope="module")
def disks(release_image, tmp_path_factory):
    folder, out = tmp_path_factory.mktemp("damaged"), {}
    for n, (name, (image, commands)) in enumerate(damaged(open(release_image, "rb").read()).items()):
        (folder / f"disk{n}.img").write_bytes(image)
        out[name] = (str(folder / f"disk{n}.img"), digest(folder / f"disk{n}.img"), commands)
    return out


@pytest.fixture(scope="module")
def machine(module_boot, release_image):
    return Session(module_boot(release_image)).machine


def until(machine, rows, what):  # rows None: any question
    done = (lambda s: s.last_row().endswith(" >")) if rows is None else (lambda s: s.last_row() in rows)
    return machine.wait_for_screen(done, 30, what)


def ended_with(screen, line, ending):  # in the output of the last `line` typed
    rows = [r for r in screen.rows() if r.strip()]
    typed = max([n for n, r in enumerate(rows) if r == f"KVAL >{line}"], default=-1)
    return any(ending in r for r in rows[typed + 1:-1])


def ask(machine, line, answer=None):
    machine.type_text(line + "\n")
    until(machine, None, f"{line}'s question")
    machine.type_text("" if answer is None else answer + "\n")


def go_on(machine, screen):  # space at a pause, Enter at a question
    machine.send_key("spc" if screen.last_row() in PAUSES else "ret")
    machine.wait_for_screen(lambda s: s != screen, 30, "the key taken")


def run(machine, line, answer, ending):
    """Types `line` and `answer` (None: `line` was typed), yes to every question and
    on at every pause, until the prompt is back below `ending`."""
    if answer is not None:
        ask(machine, line, answer)
    for _ in range(40):
        screen = until(machine, ("KVAL >", QUESTION, *PAUSES), f"{line} {answer} to end")
        if screen.last_row() == "KVAL >":
            assert ending == "KVAL >" or ended_with(screen, line, ending), f"{line} {answer}:\n{screen}"
            return
        go_on(machine, screen)
    raise AssertionError(f"{line} {answer}: no end\n{machine.screen()}")


def update(machine, path):
    machine.change_floppy(path)
    machine.type_text("upflpy\n")
    run(machine, "upflpy", None, "KVAL >")


def test_every_command_ends_on_every_damaged_disk_and_none_is_written(machine, disks):
    for name, (path, _, commands) in disks.items():
        update(machine, path)
        for line, answer, ending in commands:
            run(machine, line, answer, ending)
    assert [name for name, (path, before, _) in disks.items() if digest(path) != before] == []


def test_start_up_ends_at_the_prompt_when_the_splash_picture_loops(module_boot, release_image, tmp_path):
    base = open(release_image, "rb").read()
    splash = images.chain(base, images.entry(base, "SPLASH.BMP")[1])
    (tmp_path / "splash.img").write_bytes(images.with_next(base, splash[len(splash) // 2], splash[0]))
    before = digest(tmp_path / "splash.img")
    Session(module_boot(str(tmp_path / "splash.img")))
    assert digest(tmp_path / "splash.img") == before


def test_a_disk_taken_out_midway_or_changed_unannounced_ends_every_command(machine, disks, release_image, tmp_path):
    disk = tmp_path / "disk.img"
    disk.write_bytes(open(release_image, "rb").read())
    # Out while rdfile asks whether to go on (after its pauses), and as dir starts on a folder.
    update(machine, str(disk))
    ask(machine, "rdfile", "a:\\docs\\shell.txt")
    while (screen := until(machine, (QUESTION, *PAUSES), "rdfile's question")).last_row() != QUESTION:
        go_on(machine, screen)
    machine.eject_floppy()
    machine.send_key("ret")
    assert ended_with(until(machine, ("KVAL >",), "rdfile without its disk"), "rdfile", "Unknown Error")
    update(machine, str(disk))
    ask(machine, "dir")
    machine.type_text("a:\\apps")
    machine.eject_floppy()
    machine.send_key("ret")
    assert ended_with(until(machine, ("KVAL >",), "dir without its disk"), "dir", "Error While Reading.")
    # Out as ldapp starts reading; back in, then changed without upflpy.
    update(machine, str(disk))
    ask(machine, "ldapp", "a:\\apps\\ask.kvx")
    machine.eject_floppy()
    screen = until(machine, ("KVAL >",), "ldapp without its disk")
    assert ended_with(screen, "ldapp", "Cannot find the executable.") or ended_with(screen, "ldapp", "Invalid Executable.")
    path, before, _ = disks["a root of labels and deleted entries"]
    machine.change_floppy(path)
    for line, answer in (("dir", "a:"), RDFILE, ("ldapp", "a:\\apps\\hello.kvx")):
        run(machine, line, answer, "KVAL >")
    assert digest(path) == before
