"""What KVAL's fixed screens look like, cell by cell, and checks against them.

Each check builds the screen on the console model and returns a list of
human-readable differences (empty when the screen matches), so that a failing
test shows every wrong cell at once.
"""

import console_model as cm
from kval import COLS, ROWS

BLOCK, SHADE, SPACE = 0xDB, 0xB1, 0x20

WHITE_ON_BLUE = 0x1F

VERSION_LINE = "Kestrel Vale (KVAL) Version 0.0.7 Alpha - 3"
CREDIT = "The Kestrel Vale developers"
BLESSING = "In The Name Of Allah, The Most Gracious, The Most Merciful"
HELP_LINE = 'Type "help" for help.'
NOTE_LINE = 'PLEASE NOTE : You must use the command "upflpy" when you change the floppy disk.'

LOGO_ROWS = range(3, 12)
LOGO_LEFT = 10
LOGO_WIDTH = 60
GLYPH_WIDTH, GLYPH_GAP = 12, 4

FATAL_LINE = "[KVAL] : Fatal Error : "
RAM_MESSAGE = "Not Enough Memory , KVAL reguires at least 16MB of RAM"
EXPLANATION_1 = "Kestrel Vale (KVAL) detected an error and it turned off itself to"
EXPLANATION_2 = "   protect your computer from demage."


def _runs(pattern):
    """'B5 S1 B2' -> the bytes of five blocks, one space, two blocks."""
    out = bytearray()
    for token in pattern.split():
        out += bytes([BLOCK if token[0] == "B" else SPACE]) * int(token[1:])
    return bytes(out)


_FATAL_A = _runs("B5 S1 B5 S1 B6 S1 B5 S1 B2")
_FATAL_B = _runs("B2 S4 B2 S1 B2 S3 B2 S3 B2 S1 B2 S1 B2")
_FATAL_C = _runs("B4 S2 B5 S3 B2 S3 B5 S1 B2")
_FATAL_D = _runs("B2 S4 B2 S1 B2 S3 B2 S3 B2 S1 B2 S1 B5")
FATAL_BANNER = [_FATAL_A, _FATAL_A, _FATAL_B, _FATAL_C, _FATAL_C, _FATAL_D, _FATAL_D]


def _problems(screen, expected, rows):
    return [f"({x},{y}): got {screen.cell(x, y)}, want {expected.cell(x, y)}"
            for y in rows for x in range(COLS) if screen.cell(x, y) != expected.cell(x, y)]


def welcome_differences(screen, rows=range(ROWS)):
    """Differences from the welcome screen with its first prompt; in the logo
    rows only that they hold blocks and shades inside the logo, white on blue
    (see logo_problems for the letters)."""
    c = cm.Console(cm.WHITE).clear()
    c.at(0, 1).puts(BLESSING)
    c.at(0, 13).print(cm.LIGHT_GREEN, VERSION_LINE + "\nDeveloped By : " + CREDIT + "\n" + HELP_LINE + "\n" + NOTE_LINE)
    c.at(0, 17).print(cm.WHITE, "*" * 40).at(0, 18).print(cm.YELLOW, "KVAL >")
    for y in LOGO_ROWS:
        for x in range(COLS):
            byte, attr = screen.cell(x, y)
            inside = LOGO_LEFT <= x < LOGO_LEFT + LOGO_WIDTH
            if attr == WHITE_ON_BLUE and byte in ((BLOCK, SHADE, SPACE) if inside else (SPACE,)):
                c.color(cm.WHITE).at(x, y).puts(bytes([byte]))
    return _problems(screen, c.screen(), rows)


def logo_glyphs(screen):
    """The four 12 x 9 logo cells as lists of strings: X block, s shade, . space."""
    symbol = {BLOCK: "X", SHADE: "s"}
    rows = ["".join(symbol.get(b, ".") for b in screen.chars(y)[LOGO_LEFT:LOGO_LEFT + LOGO_WIDTH])
            for y in LOGO_ROWS]
    step = GLYPH_WIDTH + GLYPH_GAP
    glyphs = [[row[i * step:i * step + GLYPH_WIDTH] for row in rows] for i in range(4)]
    gaps = [[row[i * step + GLYPH_WIDTH:(i + 1) * step] for row in rows] for i in range(3)]
    return glyphs, gaps, rows


def _strokes(row):
    """Parses a glyph row into strokes (start column, length); None if it breaks the rules.

    The rules: only spaces, vertical strokes (one block and two shades) and
    horizontal bars (ten blocks and two shades); every shadow is exactly two
    shade characters right after its blocks.
    """
    strokes, x = [], 0
    while x < len(row):
        if row[x] == ".":
            x += 1
            continue
        if row[x] != "X":
            return None
        run = len(row[x:]) - len(row[x:].lstrip("X"))
        if run not in (1, 10) or row[x + run:x + run + 2] != "ss":
            return None
        strokes.append((x, run))
        x += run + 2
    return strokes


def logo_problems(screen):
    """Checks the logo grid and that its four glyphs read K, V, A, L."""
    glyphs, gaps, rows = logo_glyphs(screen)
    picture = "\n".join(rows)
    problems = []
    if any(row != "...." for gap in gaps for row in gap):
        problems.append("the 4-column gaps between the glyph cells are not blank")
    parsed = []
    for letter, glyph in zip("KVAL", glyphs):
        strokes = [_strokes(row) for row in glyph]
        if any(s is None for s in strokes):
            bad = [r for r, s in zip(glyph, strokes) if s is None]
            problems.append(f"{letter}: rows break the stroke/shadow rules: {bad}")
        elif not any(strokes):
            problems.append(f"{letter}: empty glyph")
        parsed.append(strokes)
    if problems:
        return [p + "\n" + picture for p in problems]

    def stem(strokes):  # a column holding a block in every row
        columns = [{x + i for x, n in row for i in range(n)} for row in strokes]
        return set.intersection(*columns)

    def bars(strokes):
        return [y for y, row in enumerate(strokes) if any(n == 10 for _, n in row)]

    def span(row):
        return max(x for x, _ in row) - min(x for x, _ in row) if row else -1

    k, v, a, l = parsed
    if not stem(k) or bars(k) or len(k[0]) < 2 or len(k[-1]) < 2:
        problems.append("K: wants a full-height stem and two strokes at the top and the bottom")
    if stem(v) or bars(v) or len(v[0]) < 2 or not span(v[-1]) < span(v[0]):
        problems.append("V: wants two strokes at the top converging towards the bottom")
    if not bars(a) or len(a[-1]) < 2 or 0 in bars(a) and len(bars(a)) < 2:
        problems.append("A: wants a cross bar and two legs")
    if not stem(l) or bars(l) != [len(l) - 1] or any(len(row) != 1 for row in l[:-1]):
        problems.append("L: wants a full-height stem and a bar at the bottom only")
    return [p + "\n" + picture for p in problems]


def fatal_report_differences(screen, message):
    """Differences from the kernel's fatal error report with the given message.

    The two maintainer lines (rows 13 and 14) are the implementer's texts: only
    that they are three spaces and a text, light cyan on blue, are checked.
    """
    c = cm.Console().clear()
    c.at(0, 1).print(cm.LIGHT_RED, "  ")
    for i, pattern in enumerate(FATAL_BANNER):
        c.at(0, 2 + i).puts(b" " * 26 + pattern + (b"  " if i < 6 else b""))
    c.at(0, 10).print(cm.LIGHT_CYAN, EXPLANATION_1).at(0, 11).puts(EXPLANATION_2)
    c.at(0, 16).print(cm.LIGHT_RED, FATAL_LINE + message)
    for y in (13, 14):
        text = screen.row(y)
        if text.startswith("   ") and len(text) > 3 and text[3] != " ":
            c.at(0, y).print(cm.LIGHT_CYAN, text)
    return _problems(screen, c.screen(), range(ROWS))
