"""A model of KVAL's text console, its fixed screens and a shell session in step with it,
to compare whole screens. As on the console: control bytes but newline and backspace print
nothing, a full row wraps only at the next character, a backspace at column 0 goes to the
line-full state of the row above."""

import re

from kval import COLS, ROWS, Screen

BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE = 1, 10, 11, 12, 13, 14, 15
BLOCK, SHADE = 0xDB, 0xB1


class Console:
    def __init__(self, fg=YELLOW, bg=BLUE, screen=None, x=0, y=0):
        self.fg, self.bg, self.x, self.y = fg, bg, x, y
        self.cells = bytearray(screen or self._blank(COLS * ROWS))

    def _blank(self, count):
        return bytes([0x20, self.bg * 16 + self.fg]) * count

    def color(self, fg, bg=None):
        self.fg, self.bg = fg, self.bg if bg is None else bg
        return self

    def at(self, x, y):
        self.x, self.y = x, y
        return self

    def clear(self):
        self.cells[:] = self._blank(COLS * ROWS)
        return self.at(0, 0)

    def _put(self, x, y, char):
        self.cells[(y * COLS + x) * 2:(y * COLS + x) * 2 + 2] = bytes([char, self.bg * 16 + self.fg])

    def _scroll(self):
        self.cells[:] = self.cells[COLS * 2:] + self._blank(COLS)
        self.x, self.y = 0, ROWS - 1

    def putc(self, char):
        if char == 8:
            if self.x:
                self.x -= 1
            elif self.y:
                self.x, self.y = COLS, self.y - 1
            if self.y * COLS + self.x < COLS * ROWS:
                self._put(*divmod(self.y * COLS + self.x, COLS)[::-1], 0x20)
        elif char == 10:
            self.x, self.y = 0, self.y + 1
            if self.y >= ROWS:
                self._scroll()
        elif char >= 32:
            if self.x >= COLS:
                if self.y >= ROWS - 1:
                    self._scroll()
                else:
                    self.x, self.y = 0, self.y + 1
            self._put(self.x, self.y, char)
            self.x += 1
        return self

    def puts(self, text):
        for char in text.encode("cp437") if isinstance(text, str) else text:
            self.putc(char)
        return self

    def print(self, fg, text):
        return self.color(fg).puts(text)

    def screen(self):
        return Screen(self.cells)


def assert_screen(actual, expected):
    wrong = [f"({x},{y}): {actual.cell(x, y)}, expected {expected.cell(x, y)}" for y in range(ROWS)
             for x in range(COLS) if actual.cell(x, y) != expected.cell(x, y)]
    assert not wrong, "\n".join(wrong[:30]) + f"\nactual:\n{actual}\nexpected:\n{expected}"


VERSION = "Kestrel Vale (KVAL) Version 0.0.7 Alpha - 3"
LOGO_ROWS, LOGO_LEFT = range(3, 12), 10
# A glyph row: spaces, vertical strokes (a block and its two-shade shadow) and
# horizontal bars (ten blocks and the shadow); four 12-column glyphs, 4 apart.
STROKES = re.compile(r"(?:[.]|Xss|X{10}ss)*")


def welcome_screen(screen):
    """The welcome screen and first prompt, the logo's blocks and shades taken from `screen`."""
    c = Console(WHITE).at(0, 1).puts("In The Name Of Allah, The Most Gracious, The Most Merciful")
    c.at(0, 13).print(LIGHT_GREEN, f"{VERSION}\nDeveloped By : The Kestrel Vale developers\n"
                                   'Type "help" for help.\nPLEASE NOTE : You must use the command "upflpy" '
                                   "when you change the floppy disk.")
    c.at(0, 17).print(WHITE, "*" * 40).at(0, 18).print(YELLOW, "KVAL >")
    for y in LOGO_ROWS:
        for x in range(LOGO_LEFT, LOGO_LEFT + 60):
            if screen.cell(x, y) in ((BLOCK, 0x1F), (SHADE, 0x1F)):
                c.color(WHITE).at(x, y).putc(screen.cell(x, y)[0])
    return c.screen()


def logo_rows(screen):
    """The logo's rows (X block, s shade, . space), checked against the stroke rules."""
    rows = ["".join({BLOCK: "X", SHADE: "s"}.get(b, ".") for b in screen.chars(y)[LOGO_LEFT:LOGO_LEFT + 60])
            for y in LOGO_ROWS]
    glyphs = [[r[i * 16:i * 16 + 12] for r in rows] for i in range(4)]
    assert all(r[i * 16 + 12:i * 16 + 16] == "...." for r in rows for i in range(3)) and all(
        STROKES.fullmatch(g) for glyph in glyphs for g in glyph) and all("X" in "".join(g) for g in glyphs), \
        "\n".join(rows)
    return rows


def runs(pattern):
    """'B5 S1 B2' -> five blocks, one space, two blocks."""
    return b"".join(bytes([BLOCK if t[0] == "B" else 0x20]) * int(t[1:]) for t in pattern.split())


FATAL_BANNER = [runs(p) for p in ["B5 S1 B5 S1 B6 S1 B5 S1 B2"] * 2 + ["B2 S4 B2 S1 B2 S3 B2 S3 B2 S1 B2 S1 B2"]
                + ["B4 S2 B5 S3 B2 S3 B5 S1 B2"] * 2 + ["B2 S4 B2 S1 B2 S3 B2 S3 B2 S1 B2 S1 B5"] * 2]


def fatal_screen(screen, message):
    """The fatal error report; of the maintainer rows 13 and 14 only their form is checked."""
    c = Console().at(0, 1).print(LIGHT_RED, "  ")
    for i, pattern in enumerate(FATAL_BANNER):
        c.at(0, 2 + i).puts(b" " * 26 + pattern + (b"  " if i < 6 else b""))
    c.at(0, 10).print(LIGHT_CYAN, "Kestrel Vale (KVAL) detected an error and it turned off itself to")
    c.at(0, 11).puts("   protect your computer from demage.")
    c.at(0, 16).print(LIGHT_RED, "[KVAL] : Fatal Error : " + message)
    for y in (13, 14):
        if re.fullmatch(r"   \S.*", screen.row(y)):
            c.at(0, y).print(LIGHT_CYAN, screen.row(y))
    return c.screen()


PROMPT = "\nKVAL >"
PATH_QUESTION = "\nPlease enter the application path > "
PID_QUESTION = "\nPlease enter the process's PID > "
CANCELED = "\nThe action canceled by the user."


class Session:
    """From the first prompt: typing echoes in yellow; a test adds what the system prints, then expect()s."""

    def __init__(self, machine):
        self.machine = machine
        screen = machine.wait_for_screen(lambda s: s.row(18) == "KVAL >", what="the first prompt")
        self.console = Console(YELLOW, screen=screen, x=6, y=18)

    def type(self, text):
        self.machine.type_text(text)
        self.console.puts(text)
        return self

    def key(self, *qcodes):
        self.machine.send_key(*qcodes)
        return self

    def enter(self):
        return self.key("ret")

    def command(self, line):
        return self.type(line).enter()

    def ask(self, command, question, answer):  # the answer typed once the question shows
        self.command(command).prints(WHITE, question).expect()
        return self.type(answer).enter()

    def prints(self, fg, text):
        self.console.print(fg, text)
        return self

    def prompt(self):
        return self.prints(YELLOW, PROMPT)

    def expect(self, timeout=15):
        """Waits for the model's screen and returns it; fails naming every wrong cell."""
        expected = self.console.screen()
        try:
            return self.machine.wait_for_screen(lambda s: s == expected, timeout, "the expected screen")
        except AssertionError:
            assert_screen(self.machine.screen(), expected)
            raise

    def cls(self):
        self.command("cls").console.color(YELLOW).clear()
        return self.prompt().expect() and self

    def ldapp(self, path):
        return self.ask("ldapp", PATH_QUESTION, path)

    def fault_report(self, name, message):
        return self.prints(LIGHT_RED, f"\n\n[KVALDBG] : KVAL detected an error in the application ({name})\n"
                                      f"So KVAL terminated it to protect your computer.\nERROR : {message}\n\n")

    def procs(self, *applications):  # the system processes, then each (pid, name)
        self.command("procs").prints(LIGHT_GREEN, "\nPID      Type              Name")
        self.prints(LIGHT_CYAN, "\n0       System            KVALSYS\n1       System            KVALCLI")
        for pid, name in applications:
            self.prints(LIGHT_CYAN, f"\n{pid}       Application       {name}")
        return self.prompt().expect()

    def mem(self):
        """mem's figures (Memory, Free, Used Size in KB), checked whole-screen."""
        self.command("mem")
        screen = self.machine.wait_for_screen(lambda s: s.last_row() == "KVAL >" and s.contains("Used Size"), 15, "mem")
        rows = [r for r in screen.rows() if re.match(r"(Memory|Free|Used) Size", r)][-3:]
        for row in rows:
            self.prints(LIGHT_CYAN, "\n" + row)
        self.prompt().expect()
        return [int(re.search(r"= (\d+) KB", r).group(1)) for r in rows]
