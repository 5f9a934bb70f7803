"""Floppy images for the tests: files added or removed, the fault programs; FAT12 read and damaged."""

import os
import shutil
import struct
import subprocess
from pathlib import Path

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
FAULTS = Path(__file__).resolve().parents[2] / "build" / "apps" / "faults"
# Each raise.asm program's message; None: the vector has no handler and returns.
FAULT_MESSAGES = {
    "vec00": "Division By Zero", "vec01": "Debugger", "vec02": "Non Maskable Interrupt", "vec03": "BreakPoint",
    "vec04": "Overflow", "vec05": "Bound Range Exceeded", "vec06": "Invalid Opcode", "vec07": "Device Not Available",
    "vec08": "Double Fault", "vec09": "Coprocessor Processor Overrun", "vec10": "Invalid TSS",
    "vec11": "Segment Not Present", "vec12": "Stack Segment Fault", "vec13": "General Protection Fault",
    "vec14": "Page Fault", "vec16": "x87 Floating Point Exception", "vec17": "Aligment Check", "vec18": "Machine Check",
    "vec19": "SIMD Floating Point Exception", "vec30": "Security Exception", "null": "Page Fault", "stkedge": "Page Fault",
    "vec15": None, "vec34": None, "vec40": None, "vec50": None}


def variant(base, path, files=None, folders=(), remove=()):
    """A copy of `base` at `path`; `files` maps "DIR/NAME.EXT" to bytes."""
    shutil.copyfile(base, path)
    for tool, names in (("mdel", remove), ("mmd", folders)):
        for name in names:
            subprocess.run([tool, "-i", str(path), f"::/{name}"], check=True, env=ENV)
    for name, data in (files or {}).items():
        Path(f"{path}.file").write_bytes(data)
        subprocess.run(["mcopy", "-o", "-i", str(path), f"{path}.file", f"::/{name}"], check=True, env=ENV)
        os.remove(f"{path}.file")
    return str(path)


def faults(base, path):
    """Every fault program and KEEP.KVX in the root (a lookup there costs no disk read)."""
    return variant(base, path, files={f"{n.upper()}.KVX": (FAULTS / f"{n}.kvx").read_bytes()
                                      for n in [*FAULT_MESSAGES, "keep"]})


ROOT_FIRST, ROOT_LAST, DATA_FIRST = 19, 32, 33
FATS = (1, 10)  # the first block of each copy, 9 blocks each


def sector(image, block, count=1):
    return image[block * 512:(block + count) * 512]


def root(image):
    return sector(image, ROOT_FIRST, ROOT_LAST + 1 - ROOT_FIRST)


def entries(data, base=0):
    """(offset + base, display name, attributes, first cluster, size) of each slot in use."""
    for at in range(0, len(data), 32):
        e = data[at:at + 32]
        if e[0] not in (0, 0xE5):
            name, ext = e[:8].decode("latin-1").rstrip(), e[8:11].decode("latin-1").rstrip()
            yield at + base, (name + ("." + ext if ext else "")).lower(), e[11], *struct.unpack_from("<HI", e, 26)


def listed(data):
    """(display name, is folder, size) of the slots a listing shows, in slot order."""
    return [(name, bool(attr & 0x10), size) for _, name, attr, _, size in entries(data) if not attr & 0x08]


def next_cluster(image, cluster):
    word, = struct.unpack_from("<H", image, 512 + cluster + cluster // 2)
    return word >> 4 if cluster & 1 else word & 0xFFF


def chain(image, first):
    out = []
    while 2 <= first < 0xFF0 and first not in out:
        out.append(first)
        first = next_cluster(image, first)
    return out


def clusters(image, first):
    return [sector(image, DATA_FIRST + c - 2) for c in chain(image, first)]


def entry(image, name, folder=None):
    """(offset in the image, first cluster, size) of `name` in the root or in the root folder `folder`."""
    blocks = range(ROOT_FIRST, ROOT_LAST + 1) if folder is None else \
        [DATA_FIRST + c - 2 for c in chain(image, entry(image, folder)[1])]
    for block in blocks:
        for at, shown, _, first, size in entries(sector(image, block), block * 512):
            if shown == name.lower():
                return at, first, size
    raise KeyError(name)


def with_next(image, cluster, value):  # in both FATs
    data = bytearray(image)
    for first in FATS:
        at = first * 512 + cluster + cluster // 2
        word, = struct.unpack_from("<H", data, at)
        struct.pack_into("<H", data, at, (word & 0xF) | value << 4 if cluster & 1 else (word & 0xF000) | value)
    return bytes(data)


def with_bytes(image, at, data):
    return image[:at] + data + image[at + len(data):]
