"""The disk commands, whole screen by whole screen: prompts, dumps, listings, pauses and upflpy."""

import pytest

import console as cm
import images

PAUSE = "\n---Press any key to continue"
SECTOR = "\nPlease enter the sector number > "
DIR = "\nPlease enter the path to dir > "
UPDATE = '\nAre you sure that you want to update the saved data of the floppy ?\nPress "Enter" for yes or "ESC" for no.'
TEXT = "".join(f"line {n:03} of the kestrel's text.\n" for n in range(60)).encode()
FILES = {"ONE.TXT": TEXT[:300], "THREE.TXT": TEXT[:1300], **{f"F{n:02}.TXT": b"x" * n for n in range(1, 17)}}


@pytest.fixture(scope="module")
def disk(release_image, tmp_path_factory):
    path = images.variant(release_image, tmp_path_factory.mktemp("disk") / "kval.img", files=FILES)
    return path, open(path, "rb").read()


@pytest.fixture(scope="module")
def session(module_boot, disk):
    return cm.Session(module_boot(disk[0]))


def erased(session, question, backspaces):
    """A pause or question, its key, and the backspaces that erase it (a question's in white)."""
    column = session.console.x
    session.prints(cm.WHITE, question).expect()
    session.key("spc" if question == PAUSE else "ret").console.color(cm.LIGHT_CYAN if question == PAUSE else cm.WHITE)
    for _ in range(backspaces - column):
        session.console.putc(8)
    session.console.color(cm.LIGHT_CYAN)


def halves(session, data):
    """A 512-byte block as rdsecascii and rdfile show it: two halves, a pause between, erased."""
    erased(session.prints(cm.LIGHT_CYAN, data[:256]), PAUSE, 109)
    session.console.puts(data[256:])


def rdsec0(session, image):  # the boot sector in hex, a pause after its first half
    boot = images.sector(image, 0)
    session.ask("rdsec", SECTOR, "0").prints(cm.LIGHT_MAGENTA, "\nSector 0 contents :\n")
    session.prints(cm.LIGHT_CYAN, "".join(f"0x{b:02X} " for b in boot[:256])).prints(cm.WHITE, PAUSE + "\n").expect()
    session.key("spc").prints(cm.LIGHT_CYAN, "".join(f"0x{b:02X} " for b in boot[256:])).prompt().expect()


def test_rdsec_and_rdsecascii_dump_a_sector_and_refuse_what_they_cannot_read(session, disk):
    rdsec0(session, disk[1])
    for block in (19, 899):
        session.ask("rdsecascii", SECTOR, str(block)).prints(cm.LIGHT_MAGENTA, f"\nSector {block} contents :\n")
        halves(session, images.sector(disk[1], block))
        session.prompt().expect()
    session.ask("rdsec", SECTOR, "900").prints(cm.LIGHT_RED, "\nPlease Choose a sector between 0 and 899").prompt().expect()
    session.ask("rdsec", SECTOR, "-1").prints(cm.LIGHT_MAGENTA, "\nSector -1 contents :\n")
    session.prints(cm.LIGHT_RED, "\nError while reading the sector -1").prompt().expect()
    session.ask("rdsec", SECTOR, "").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()


def test_rdfile_shows_cluster_by_cluster_and_asks_between_them(session, disk):
    question = '\nDo you want to continue reading ?\nPress "Enter" for yes or "ESC" for no.'
    for name in ("ONE.TXT", "THREE.TXT"):
        blocks = images.clusters(disk[1], images.entry(disk[1], name)[1])
        session.ask("rdfile", "\nPlease enter the file path > ", name.lower())
        session.prints(cm.LIGHT_MAGENTA, f"\n**************[{name}]**************\n")
        for n, data in enumerate(blocks):
            halves(session, data)
            if n + 1 < len(blocks):
                erased(session, question, 200)
        session.prompt().expect()
    for answer, color, message in (("a:\\docs", cm.LIGHT_RED, "\nInvalid File"), ("missing.txt", cm.LIGHT_RED, "\nInvalid File"),
                                   ("", cm.LIGHT_CYAN, cm.CANCELED)):
        session.ask("rdfile", "\nPlease enter the file path > ", answer).prints(color, message).prompt().expect()


def listing(session, entries):
    """dir's listing of (name, is folder, size) entries, with its pause every ten rows."""
    session.prints(cm.LIGHT_CYAN, "\nName               Type             Size (Bytes)").console.color(cm.WHITE)
    for n, (name, folder, size) in enumerate(entries, 1):
        session.console.puts("\n" + name.ljust(12) + ("       <DIR>            " if folder else f"       File             {size}"))
        if n % 10 == 0:
            session.prints(cm.LIGHT_GREEN, "\nPress Any Key To Continue...").expect()
            session.key("spc").console.color(cm.WHITE)
    return session.prompt().expect()


def test_dir_lists_the_root_and_folders_with_a_pause_every_ten_rows(session, disk):
    root = images.listed(images.root(disk[1]))
    docs = images.listed(b"".join(images.clusters(disk[1], images.entry(disk[1], "DOCS")[1])))
    assert len(root) == 25  # a pause after the twentieth
    for path, entries in (("a:", root), ("A:\\", root), ("a:\\docs\\", docs), ("a:\\docs", docs), ("docs", docs)):
        listing(session.ask("dir", DIR, path), entries)
    session.ask("dir", DIR, "a:\\one.txt").prints(cm.LIGHT_RED, "\nInvalid Folder.").prompt().expect()
    session.ask("dir", DIR, "").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()


def upflpy(session, color, message):
    session.command("upflpy").prints(cm.WHITE, UPDATE).expect()
    session.enter().prints(cm.WHITE, "\n\nPlease wait while updating...").prints(color, "\n\n" + message)
    session.prompt().expect(timeout=60)


def test_upflpy_after_a_disk_change(session, disk, release_image, tmp_path):
    session.command("upflpy").prints(cm.WHITE, UPDATE).expect()
    session.key("esc").prompt().expect()
    # Disk out: the root still comes from its cache; a sector read and the update fail after bounded retries.
    session.machine.eject_floppy()
    listing(session.ask("dir", DIR, "a:"), images.listed(images.root(disk[1])))
    session.ask("rdsec", SECTOR, "33").prints(cm.LIGHT_MAGENTA, "\nSector 33 contents :\n")
    session.prints(cm.LIGHT_RED, "\nError while reading the sector 33").prompt().expect(timeout=60)
    upflpy(session, cm.LIGHT_RED, "FATAL ERROR : Floppy Disk data updating failed.")
    other = images.variant(release_image, tmp_path / "other.img", files={"NEWDISK.TXT": b"new"})
    session.machine.change_floppy(other)
    upflpy(session, cm.LIGHT_CYAN, "Data Updating succeeded")
    entries = images.listed(images.root(open(other, "rb").read()))
    assert ("newdisk.txt", False, 3) in entries
    listing(session.ask("dir", DIR, "a:"), entries)
