"""The handbook against the sources, without QEMU (tests/tools/docs-check.py checks
its counts and tables): every code span in a Message column is a text the
system prints, `<...>` standing for a part it fills in, every other part a
whole line of a string literal in the kernel, %s, %i, %x and %c matching the
example; every command has a section, every picture shown exists."""

import re

from conftest import ROOT

HANDBOOK = ROOT / "docs" / "handbook.md"
# Comments, character literals and string literals, in the order they begin.
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:\\.|[^\'\\\n])\'|"((?:\\.|[^"\\\n])*)"', re.S)
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
PLACEHOLDERS = {"%s": ".+", "%i": "-?[0-9]+", "%x": "[0-9A-F]+", "%c": "."}


def literals(text):
    """The file's string literals, adjacent ones joined, escapes undone."""
    found, end = [], None
    for match in TOKEN.finditer(text):
        if match.group(1) is not None:
            value = re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", lambda e: chr(int(e.group(1)[1:], 16))
                           if e.group(1)[0] == "x" else ESCAPES[e.group(1)], match.group(1))
            if end is not None and not text[end:match.start()].strip():
                found[-1] += value
            else:
                found.append(value)
        end = match.end() if match.group(1) is not None else None
    return found


def test_every_message_is_the_systems_own():
    patterns = set()
    for directory in ("boot", "cpu", "display", "drivers", "fs", "lib", "mm", "proc", "shell"):
        for path in sorted((ROOT / directory).glob("*.[ch]*")):
            for line in "\n".join(literals(path.read_text())).split("\n"):
                parts = re.split(r"(%[sixc])", line.strip())
                if "".join(parts[::2]):  # a bare "%s" would match anything
                    patterns.add(re.compile("".join(PLACEHOLDERS.get(p, re.escape(p)) for p in parts)))
    quoted, in_table = [], False
    for number, line in enumerate(HANDBOOK.read_text().split("\n"), 1):
        cell = line.strip().strip("|").split("|")[0].strip() if line.startswith("|") else None
        in_table = cell is not None and (in_table or cell == "Message")
        if in_table and not set(cell) <= set("-: "):
            quoted += [(number, piece.strip()) for span in re.findall(r"`([^`]+)`", cell)
                       for piece in re.split(r"<[^>]*>", span) if piece.strip()]
    assert len(quoted) > 100
    wrong = [f"handbook.md:{n}: {piece!r}" for n, piece in quoted if not any(p.fullmatch(piece) for p in patterns)]
    assert not wrong, "not in the sources:\n" + "\n".join(wrong)


def test_every_command_has_its_section_and_every_picture_exists():
    handbook = HANDBOOK.read_text()
    table = re.search(r"COMMANDS\[\] = \{(.*?)\};", (ROOT / "shell" / "shell.cpp").read_text(), re.S)
    words = [w for w in re.findall(r'\{"([^"]*)",', table.group(1)) if w]
    headings = "\n".join(re.findall(r"^#{2,4} .*$", handbook, re.M))
    assert words and [w for w in words if f"`{w}`" not in headings] == []
    pictures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", handbook)
    assert pictures and [p for p in pictures if not (HANDBOOK.parent / p).is_file()] == []
