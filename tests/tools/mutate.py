#!/usr/bin/python3
"""Mutation testing of the kernel sources against the host unit tests.

Each mutant is one small change to one kernel .cpp file (an operator
swapped, a condition negated, a constant off by one, a call deleted, a
returned value made 0). The mutated text is written to a scratch copy under
build/mutate/, compiled there with the unit tests' flags, linked in front of
the unchanged kernel library and run. A mutant is killed when the tests fail,
crash, trip a sanitizer or run out of time; it survived when they pass. The
tree itself is never written, so an interrupted run leaves nothing behind, and
finished mutants are kept in a results file so that the same command resumes.

The Makefile passes the file lists and flags (make mutate); run by hand, see
--help.
"""

import argparse
import concurrent.futures
import fnmatch
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

# --- reading C++ ---------------------------------------------------------------

PUNCTUATORS = sorted("""
    >>= <<= <=> ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .* ##
    { } [ ] ( ) ; : ? , . + - * / % ^ & | ~ ! = < > #
""".split(), key=len, reverse=True)

INTEGER = re.compile(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|0[0-7']*|[1-9][0-9']*)([uUlLzZ]*)$")
STRING_PREFIX = re.compile(r'(u8|u|U|L)?R?"')


@dataclass
class Token:
    kind: str  # "id", "num", "op", "str"
    text: str
    start: int
    end: int
    line: int
    live: bool  # compiled in the host build (not in a dead #ifdef branch)


def tokenize(text, defined):
    """The tokens of `text` outside comments and preprocessor lines; string and
    character literals come as one "str" token each. `defined` names the macros
    of the host build, so that code in a branch it leaves out is marked dead."""
    tokens = []
    i, n, line = 0, len(text), 1
    at_line_start = True
    branches = []  # per open #if: (this branch live, some branch taken or unknown)

    def live():
        return all(b[0] for b in branches)

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and text.startswith("\n", i + 1):
            i += 2
            line += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
            continue
        if c == "#" and at_line_start:
            j = i
            while j < n and text[j] != "\n":
                j += 2 if text.startswith("\\\n", j) else 1
            directive = re.sub(r"\\\n", " ", text[i + 1:j]).split("//")[0].split()
            _preprocess(directive, defined, branches)
            line += text.count("\n", i, j)
            i = j
            continue
        at_line_start = False
        m = STRING_PREFIX.match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            j = _string_end(text, i, m)
            tokens.append(Token("str", text[i:j], i, j, line, live()))
            line += text.count("\n", i, j)
            i = j
            continue
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            tokens.append(Token("str", text[i:j + 1], i, j + 1, line, live()))
            i = j + 1
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n:
                if text[j] in "eEpP" and j + 1 < n and text[j + 1] in "+-" and not text[i:j].lower().startswith("0x"):
                    j += 2
                elif text[j].isalnum() or text[j] in "_.'":
                    j += 1
                else:
                    break
            tokens.append(Token("num", text[i:j], i, j, line, live()))
            i = j
            continue
        if c.isalpha() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            tokens.append(Token("id", text[i:j], i, j, line, live()))
            i = j
            continue
        for p in PUNCTUATORS:
            if text.startswith(p, i):
                tokens.append(Token("op", p, i, i + len(p), line, live()))
                i += len(p)
                break
        else:
            i += 1
    return tokens


def _string_end(text, i, m):
    j = m.end()
    if "R" in m.group(0):
        delimiter = text[j:text.index("(", j)]
        return text.index(")" + delimiter + '"', j) + len(delimiter) + 2
    while j < len(text) and text[j] != '"':
        j += 2 if text[j] == "\\" else 1
    return j + 1


def _preprocess(directive, defined, branches):
    """Follows #if nesting far enough to tell the #ifdef/#ifndef branches the
    host build leaves out; any other condition counts as possibly compiled.
    Each open #if holds [this branch compiled, state], the state being
    "taken" (an earlier branch surely was), "open" or "unknown"."""
    if not directive:
        return
    word, rest = directive[0], directive[1:]
    if word in ("ifdef", "ifndef") and rest:
        taken = (rest[0] in defined) == (word == "ifdef")
        branches.append([taken, "taken" if taken else "open"])
    elif word == "if":
        known = {"0": False, "1": True}.get(" ".join(rest))
        state = "unknown" if known is None else ("taken" if known else "open")
        branches.append([known is not False, state])
    elif word.startswith("elif") and branches:
        branches[-1][0] = branches[-1][1] != "taken"
        if branches[-1][0]:
            branches[-1][1] = "unknown"
    elif word == "else" and branches:
        branches[-1][0] = branches[-1][1] != "taken"
        branches[-1][1] = "taken" if branches[-1][1] == "open" else branches[-1][1]
    elif word == "endif" and branches:
        branches.pop()


def matching(tokens, i):
    """The index of the bracket that closes tokens[i], or None."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening, closing = tokens[i].text, pairs[tokens[i].text]
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].text == opening:
            depth += 1
        elif tokens[j].text == closing:
            depth -= 1
            if depth == 0:
                return j
    return None


TYPE_LIKE = {"id", "num"}
TYPE_OPS = {"::", "*", "&", ",", "(", ")", "...", "<", ">", ">>"}


def template_close(tokens, i):
    """If the `<` at tokens[i] opens template arguments (static_cast<T>,
    table<N>), the index of the `>` that closes them; otherwise None. Template
    arguments here are names, numbers and type punctuation only; anything
    else (a `;`, `&&`, `->`, an unbalanced `)`) makes the `<` a comparison."""
    if i == 0 or tokens[i - 1].kind != "id" or tokens[i - 1].text in NOT_A_TYPE:
        return None
    depth, parens = 1, 0
    for j in range(i + 1, min(len(tokens), i + 40)):
        t = tokens[j]
        if t.kind not in TYPE_LIKE and t.text not in TYPE_OPS:
            return None
        if t.text == "(":
            parens += 1
        elif t.text == ")":
            parens -= 1
            if parens < 0:
                return None
        elif t.text == "<":
            depth += 1
        elif t.text in (">", ">>"):
            depth -= len(t.text)
            if depth <= 0:
                return j
    return None


# --- finding mutation sites -------------------------------------------------------

@dataclass
class Site:
    path: str
    line: int
    start: int
    end: int
    replacement: str
    what: str  # how the mutant reads in a list of survivors

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]


SWAPS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==",
         "&&": "||", "||": "&&", "true": "false", "false": "true"}
# Words after which a name followed by `[` is being declared, not indexed.
NOT_A_TYPE = {"return", "case", "else", "do", "sizeof", "delete", "throw", "goto", "if", "while",
              "for", "switch", "and", "or", "not"}
STATEMENT_KEYWORDS = {"return", "sizeof", "static_assert", "if", "while", "for", "switch",
                      "case", "default", "goto", "delete", "new", "throw", "using", "typedef",
                      "alignof", "decltype", "asm", "__asm__", "do", "else"}
NOTHING_RETURNED = {"0", "0u", "0U", "false", "nullptr"}


def shown(text, first, last, limit=40):
    """The source from token `first` to token `last` on one short line."""
    words = " ".join(text[first.start:last.end].split())
    return words if len(words) <= limit else words[:limit - 3] + "..."


def off_by_one(literal, rng_bit):
    m = INTEGER.match(literal)
    digits, suffix = m.group(1).replace("'", ""), m.group(2)
    if digits[:2] in ("0x", "0X"):
        value, form = int(digits, 16), lambda v: digits[:2] + _case_like(format(v, "x"), digits[2:])
    elif digits[:2] in ("0b", "0B"):
        value, form = int(digits[2:], 2), lambda v: digits[:2] + format(v, "b")
    elif len(digits) > 1 and digits[0] == "0":
        value, form = int(digits, 8), lambda v: "0" + format(v, "o")
    else:
        value, form = int(digits), str
    changed = value + 1 if value == 0 or rng_bit else value - 1
    return form(changed) + suffix


def _case_like(hex_digits, model):
    return hex_digits.upper() if any(c.isupper() for c in model) else hex_digits


def find_sites(path, text, defined):
    """The mutants one file allows, as Sites, in the order of the text."""
    tokens = tokenize(text, defined)
    n = len(tokens)
    excluded = [not t.live for t in tokens]  # no mutants here
    table_data = [False] * n  # inside an initializer: `= { ... }`
    templates = set()  # indices of template angle brackets

    def exclude(first, last):
        for k in range(first, min(last, n - 1) + 1):
            excluded[k] = True

    for i, t in enumerate(tokens):
        nxt = tokens[i + 1].text if i + 1 < n else ""
        if t.text in ("static_assert", "alignas", "__attribute__", "asm", "__asm__",
                      "sizeof", "alignof", "decltype", "offsetof") and nxt in ("(", "volatile", "__volatile__"):
            k = i + 1
            while k < n and tokens[k].text != "(":
                k += 1
            exclude(i, matching(tokens, k) or n - 1)
        elif t.text == "[" and nxt == "[":
            k = i
            while k + 1 < n and not (tokens[k].text == "]" and tokens[k + 1].text == "]"):
                k += 1
            exclude(i, k + 1)
        elif t.text == "<" and t.kind == "op":
            close = template_close(tokens, i)
            if close is not None:
                templates.update((i, close))
                if tokens[i - 1].text == "template":
                    exclude(i, close)
        elif t.text == "[" and i >= 2 and tokens[i - 1].kind == "id" and (
                (tokens[i - 2].kind == "id" and tokens[i - 2].text not in NOT_A_TYPE)
                or tokens[i - 2].text in ("*", "&", "]")):
            # A declaration's array size: off by one it mostly changes a layout
            # the static_asserts pin, or wastes a byte.
            exclude(i, matching(tokens, i) or n - 1)
        elif t.text == "{" and i > 0 and tokens[i - 1].text == "=":
            for k in range(i, (matching(tokens, i) or n - 1) + 1):
                table_data[k] = True

    # Data tables (`= { ... }`) keep their integers: a test that caught one
    # of those off by one would restate the table.
    sites = []

    def add(i, last, replacement, what):
        sites.append(Site(path, tokens[i].line, tokens[i].start, tokens[last].end, replacement, what))

    # Where a statement may start: after ; { } else do, a case label, or the
    # closing parenthesis of an if/while/for header.
    starts = set()
    for i, t in enumerate(tokens):
        if t.text in (";", "{", "}") or t.text in ("else", "do"):
            starts.add(i + 1)
        elif t.text in ("if", "while", "for", "switch") and i + 1 < n and tokens[i + 1].text == "(":
            close = matching(tokens, i + 1)
            if close is not None:
                starts.add(close + 1)
        elif t.text == ":" and _is_label(tokens, i):
            starts.add(i + 1)

    for i, t in enumerate(tokens):
        if excluded[i]:
            continue
        prev = tokens[i - 1].text if i else ""
        if t.kind == "op" and t.text in ("<", "<=", ">", ">=", "==", "!=", "&&", "||"):
            if i in templates or prev == "operator":
                continue
            if t.text == "&&" and (prev in ("auto", "const") or tokens[i + 1].text in (")", ",", "...")):
                continue  # a forwarding reference, not a logical and
            add(i, i, SWAPS[t.text], f"{t.text} -> {SWAPS[t.text]}")
        elif t.kind == "id" and t.text in ("true", "false"):
            add(i, i, SWAPS[t.text], f"{t.text} -> {SWAPS[t.text]}")
        elif t.kind == "num" and INTEGER.match(t.text) and not table_data[i] and prev != "case":
            # Not in a case label, which off by one mostly repeats its
            # neighbour's and does not compile. Up or down by the literal's
            # place, so that it does not depend on which other sites exist.
            bit = int(hashlib.sha1(f"{path}:{t.start}".encode()).hexdigest(), 16) & 1
            changed = off_by_one(t.text, bit)
            add(i, i, changed, f"{t.text} -> {changed}")
        elif t.text in ("if", "while") and i + 1 < n and tokens[i + 1].text == "(":
            close = matching(tokens, i + 1)
            if close is None or close == i + 2 or any(tokens[k].text == ";" for k in range(i + 2, close)):
                continue
            first, last = tokens[i + 2], tokens[close - 1]
            sites.append(Site(path, t.line, first.start, last.end,
                              "!(" + text[first.start:last.end] + ")",
                              f"{t.text} ({shown(text, tokens[i + 2], tokens[close - 1])}) negated"))
        elif t.text == "return" and i + 1 < n and tokens[i + 1].text != ";":
            k, depth = i + 1, 0
            while k < n and not (tokens[k].text == ";" and depth == 0):
                depth += tokens[k].text in ("(", "[", "{")
                depth -= tokens[k].text in (")", "]", "}")
                k += 1
            value = text[tokens[i + 1].start:tokens[k - 1].end]
            # (Returning true made 0 is the swap of true and false.)
            if value in NOTHING_RETURNED or value == "true" or value.startswith("{"):
                continue
            sites.append(Site(path, t.line, tokens[i + 1].start, tokens[k - 1].end,
                              "0" + "\n" * value.count("\n"),
                              f"return {shown(text, tokens[i + 1], tokens[k - 1])} -> return 0"))
        if i in starts and t.kind == "id" and t.text not in STATEMENT_KEYWORDS:
            call = _call_statement(tokens, i)
            if call is not None:
                deleted = text[t.start:tokens[call].end]
                sites.append(Site(path, t.line, t.start, tokens[call].end,
                                  "{}" + "\n" * deleted.count("\n"),
                                  f"call deleted: {shown(text, t, tokens[call - 1])}"))
    return sites


def _is_label(tokens, i):
    k = i - 1
    while k >= 0 and tokens[k].text not in (";", "{", "}", ":"):
        k -= 1
    return tokens[k + 1].text in ("case", "default", "public", "private", "protected")


def _call_statement(tokens, i):
    """If tokens[i] begins a statement that is only a call (f(x); a.b(x);
    ns::f(x);), the index of its `;`."""
    n, k = len(tokens), i
    while k + 2 < n and tokens[k + 1].text in ("::", ".", "->") and tokens[k + 2].kind == "id":
        k += 2
    if k + 1 >= n or tokens[k + 1].text != "(":
        return None
    close = matching(tokens, k + 1)
    if close is None or close + 1 >= n or tokens[close + 1].text != ";":
        return None
    return close + 1


# --- choosing mutants ----------------------------------------------------------------

def choose(sites_by_file, count, seed):
    """`count` sites spread over the files in proportion to their sites, at
    least one per file while the count allows; each file's picks come from
    its own generator, so a change in one file leaves the others' alone."""
    files = sorted(f for f in sites_by_file if sites_by_file[f])
    total = sum(len(sites_by_file[f]) for f in files)
    count = min(count, total)
    share = {f: len(sites_by_file[f]) * count / total for f in files}
    quota = {f: int(share[f]) for f in files}
    if count >= len(files):
        for f in files:
            quota[f] = max(1, quota[f])
    by_remainder = sorted(files, key=lambda f: (quota[f] - share[f], f))
    k = 0
    while sum(quota.values()) < count:
        f = by_remainder[k % len(files)]
        if quota[f] < len(sites_by_file[f]):
            quota[f] += 1
        k += 1
    while sum(quota.values()) > count:
        f = max(files, key=lambda f: (quota[f] - share[f], f))
        quota[f] -= 1
    chosen = []
    for f in files:
        rng = random.Random(f"{seed}/{f}")
        chosen += rng.sample(sites_by_file[f], quota[f])
    # Run in an order that mixes the files, so that a part of a run is a sample too.
    random.Random(seed).shuffle(chosen)
    return chosen


def mutant_key(site, source):
    digest = hashlib.sha1(source.encode()).hexdigest()[:12]
    return f"{site.path}@{digest}:{site.start}-{site.end}:{site.replacement}"


# --- building and running ---------------------------------------------------------------

def absolute_includes(flags):
    """The compiler flags with their include folders made absolute, for a
    compiler started in a scratch folder."""
    flags, out = list(flags), []
    for k, f in enumerate(flags):
        m = re.match(r"(-I|-iquote|-isystem)(.*)$", f)
        if m and m.group(2):
            out.append(m.group(1) + os.path.abspath(m.group(2)))
        elif k > 0 and flags[k - 1] in ("-I", "-iquote", "-isystem"):
            out.append(os.path.abspath(f))
        else:
            out.append(f)
    return out


class Runner:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.cxxflags = absolute_includes(f for f in shlex.split(args.cxxflags) if f not in ("-g", "-MMD", "-MP"))
        self.linker = ["-fuse-ld=lld"] if shutil.which("ld.lld") else []
        self.children = set()
        self.lock = threading.Lock()
        self.stopping = False

    def compile(self, source_text, path, work, flags=None):
        """Compiles `source_text` as if it were `path`: from a scratch copy at
        the same relative place, compiled from the scratch root under the same
        name, so that the file name the sanitizers keep in the object is the
        one the real build keeps."""
        root = work / "src"
        copy = root / path
        copy.parent.mkdir(parents=True, exist_ok=True)
        copy.write_text(source_text, encoding="utf-8")
        obj = (work / "obj" / (path + ".o")).resolve()
        obj.parent.mkdir(parents=True, exist_ok=True)
        if obj.exists():
            obj.unlink()
        command = [self.args.cxx, *(flags or self.cxxflags), "-iquote", str(Path(path).parent.resolve()),
                   "-c", path, "-o", str(obj)]
        result = self.run(command, timeout=120, cwd=root)
        return obj if result is not None and result.returncode == 0 else None

    def link(self, obj, work):
        binary = work / "unit_tests"
        command = [self.args.cxx, *shlex.split(self.args.ldflags), *self.linker,
                   *shlex.split(self.args.unit_objs), str(obj), self.args.kernel_lib,
                   self.args.gtest_lib, *shlex.split(self.args.ldlibs), "-o", str(binary)]
        result = self.run(command, timeout=120)
        return binary if result is not None and result.returncode == 0 else None

    def test(self, binary, timeout):
        """'passed', or how the tests killed the mutant."""
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        result = self.run(["tests/tools/run32.sh", str(binary), "--gtest_brief=1", "--gtest_fail_fast"],
                          timeout=timeout, env=env)
        if result is None:
            return "timeout"
        if result.returncode == 0:
            return "passed"
        out = result.stdout + result.stderr
        if "AddressSanitizer" in out or "runtime error:" in out:
            return "sanitizer"
        if "[  FAILED  ]" in out:
            return "test failed"
        return "crash"

    def run(self, command, timeout, env=None, cwd=None):
        """Runs `command` in its own process group, which a time-out or an
        interruption ends whole. None on a time-out."""
        if self.stopping:
            raise KeyboardInterrupt
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, errors="replace", env=env, cwd=cwd, start_new_session=True)
        with self.lock:
            self.children.add(process)
        try:
            out, err = process.communicate(timeout=timeout)
            return subprocess.CompletedProcess(command, process.returncode, out, err)
        except subprocess.TimeoutExpired:
            self.kill(process)
            process.communicate()
            return None
        finally:
            with self.lock:
                self.children.discard(process)

    def kill(self, process):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop(self):
        self.stopping = True
        with self.lock:
            for process in list(self.children):
                self.kill(process)


# The system tests that see each kernel file (or, failing that, its folder).
SYSTEM_MODULES = {
    "boot": ["test_boot_screens.py", "test_welcome.py"],
    "display": ["test_welcome.py", "test_shell.py", "test_pictures.py"],
    "display/bmp.cpp": ["test_pictures.py", "test_boot_screens.py"],
    "display/vga.cpp": ["test_pictures.py", "test_boot_screens.py"],
    "lib": ["test_shell.py", "test_disk_commands.py"],
    "cpu": ["test_descriptors.py", "test_fatal.py", "test_faults.py"],
    "cpu/timer.cpp": ["test_kernel.py", "test_shell.py", "test_ctrl_enter.py"],
    "mm": ["test_memory.py", "test_kernel.py"],
    "drivers": ["test_disk_commands.py", "test_apps.py", "test_shell.py", "test_welcome.py"],
    "drivers/acpi.cpp": ["test_welcome.py"],
    "drivers/machine.cpp": ["test_welcome.py", "test_shell.py"],
    "drivers/keyboard.cpp": ["test_apps.py", "test_shell.py"],
    "drivers/speaker.cpp": ["test_shell.py"],
    "drivers/dma.cpp": ["test_disk_commands.py"],
    "drivers/floppy.cpp": ["test_disk_commands.py"],
    "fs": ["test_disk_commands.py", "test_apps.py"],
    "proc": ["test_kernel.py", "test_process_commands.py", "test_apps.py", "test_ctrl_enter.py"],
    "shell": ["test_shell.py", "test_disk_commands.py", "test_process_commands.py"],
    "shell/shell.cpp": ["test_shell.py", "test_welcome.py"],
}


class SystemLayer:
    """Re-checks survivors against the QEMU system tests: the kernel is linked
    again with the mutant in place of one object, the floppy images are made
    from it, and the system tests of the mutant's file run against them from
    a scratch copy of the tree whose build/ holds those images."""

    def __init__(self, runner, args):
        self.runner, self.args = runner, args
        self.flags = absolute_includes(f for f in shlex.split(args.kernel_cxxflags) if f not in ("-g", "-MMD", "-MP"))
        self.root = (runner.scratch / "system" / "root").resolve()
        repo = Path.cwd()
        if self.root.exists():
            shutil.rmtree(self.root)  # links only: the tree they point into stays
        (self.root / "build" / "test").mkdir(parents=True)
        (self.root / "tests").mkdir()
        for entry in repo.iterdir():
            if entry.name not in (".git", "build", "tests"):
                (self.root / entry.name).symlink_to(entry)
        for entry in (repo / "tests").iterdir():
            if entry.name != "system":
                (self.root / "tests" / entry.name).symlink_to(entry)
        shutil.copytree(repo / "tests" / "system", self.root / "tests" / "system",
                        ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache"))
        self.clean = {}  # module lists, and whether they pass unmutated
        build = repo / args.build
        for entry in build.iterdir():
            if entry.name not in ("kval.img", "test", "mutate"):
                (self.root / "build" / entry.name).symlink_to(entry.resolve())

    def image(self, obj, path, extra_objs, kind):
        """Links a kernel with `obj` in place of `path`'s object and makes a
        floppy image of it ("kval.img" or "test/kval.img" of the scratch
        tree); False when that fails."""
        original = f"{self.args.build}/kernel/{Path(path).with_suffix('.o')}"
        objs = [str(obj) if o == original else o for o in shlex.split(self.args.kernel_objs)]
        work = self.runner.scratch / "system" / "work" / Path(kind).parent
        work.mkdir(parents=True, exist_ok=True)
        elf, binary = work / "kernel.elf", work / "kernel.bin"
        steps = [[self.args.cxx, *shlex.split(self.args.kernel_ldflags), *objs, *extra_objs, "-lgcc", "-o", str(elf)],
                 ["objcopy", "-O", "binary", str(elf), str(binary)],
                 ["tools/mkimage.sh", str(self.root / "build" / kind), *shlex.split(self.args.loader), str(binary),
                  *shlex.split(self.args.disk_dirs)]]
        for step in steps:
            result = self.runner.run(step, timeout=300)
            if result is None or result.returncode != 0:
                return False
        return True

    def run_modules(self, modules, log):
        """'passed', 'failed' or 'not run' (pytest's own error); pytest's
        output goes to `log` under the scratch folder."""
        # Time-outs doubled: on a busy machine a slow boot must not pass for a kill.
        env = dict(os.environ)
        env.setdefault("KVAL_TIMEOUT_SCALE", "2")
        result = self.runner.run(["/usr/bin/python3", "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *modules],
                                 timeout=3600, env=env, cwd=self.root / "tests" / "system")
        (self.runner.scratch / "system" / log).write_text(result.stdout + result.stderr if result else "time-out\n")
        return "failed" if result is None or result.returncode == 1 else \
            "passed" if result.returncode == 0 else "not run"

    def check(self, site, source):
        """'killed' or 'survived' (or why neither), the modules run, and the
        seconds taken."""
        began = time.monotonic()
        modules = SYSTEM_MODULES.get(site.path) or SYSTEM_MODULES[site.path.split("/")[0]]
        if tuple(modules) not in self.clean:
            # Only modules that pass with the unmutated images can kill a mutant.
            for kind in ("kval.img", "test/kval.img"):
                shutil.copyfile(Path(self.args.build) / kind, self.root / "build" / kind)
            self.clean[tuple(modules)] = self.run_modules(modules, "unmutated.log") == "passed"
        if not self.clean[tuple(modules)]:
            log = self.runner.scratch / "system" / "unmutated.log"
            return f"failing unmutated (see {log})", modules, time.monotonic() - began
        obj = self.runner.compile(site.apply(source), site.path, self.runner.scratch / "system" / "work", self.flags)
        if obj is None or not self.image(obj, site.path, [], "kval.img") or not self.image(
                obj, site.path, shlex.split(self.args.test_kernel_objs), "test/kval.img"):
            return "not built", modules, time.monotonic() - began
        outcome = self.run_modules(modules, "mutant.log")
        status = {"failed": "killed", "passed": "survived"}.get(outcome, outcome)
        return status, modules, time.monotonic() - began


def pristine_object(runner, path):
    """The unchanged file compiled the way mutants are, to tell a mutant that
    compiles to the very same object (an equivalent one) without running it."""
    text = Path(path).read_text(encoding="utf-8")
    digest = hashlib.sha1((text + runner.args.cxxflags).encode()).hexdigest()[:16]
    cached = runner.scratch / "pristine" / (path + f".{digest}.o")
    if not cached.exists():
        work = runner.scratch / "pristine-work"
        obj = runner.compile(text, path, work)
        if obj is None:
            sys.exit(f"mutate: {path} does not compile unchanged")
        cached.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(obj, cached)
    return cached.read_bytes()


def evaluate(runner, site, source, pristine, slot, timeout):
    began = time.monotonic()
    work = runner.scratch / f"work{slot}"
    obj = runner.compile(site.apply(source), site.path, work)
    if obj is None:
        status, how = "not compiled", ""
    elif obj.read_bytes() == pristine:
        status, how = "equivalent", "same object code"
    else:
        binary = runner.link(obj, work)
        if binary is None:
            status, how = "not compiled", "no link"
        else:
            outcome = runner.test(binary, timeout)
            status, how = ("survived", "") if outcome == "passed" else ("killed", outcome)
    return status, how, time.monotonic() - began


def linked_sources(args, sources):
    """The kernel sources whose objects the unit-test program takes from the
    library: a file it never links no unit test can reach."""
    map_file = Path(args.scratch) / "unit_tests.map"
    command = [args.cxx, *shlex.split(args.ldflags), "-fuse-ld=bfd", f"-Wl,-Map={map_file}",
               *shlex.split(args.unit_objs), args.kernel_lib, args.gtest_lib,
               *shlex.split(args.ldlibs), "-o", str(Path(args.scratch) / "unit_tests.mapped")]
    subprocess.run(command, check=True)
    members = set(re.findall(r"libkval\.a\((\w+)\.o\)", map_file.read_text()))
    return [s for s in sources if Path(s).stem in members]


# --- reporting -------------------------------------------------------------------------

def score(killed, survived):
    return f"{100 * killed / (killed + survived):5.1f} %" if killed + survived else "    - "


def table(title, groups):
    lines = [f"{title:<24} killed survived  not compiled  equivalent   score"]
    for name, rows in groups:
        k = sum(r["status"] == "killed" for r in rows)
        s = sum(r["status"] == "survived" for r in rows)
        c = sum(r["status"] == "not compiled" for r in rows)
        e = sum(r["status"] == "equivalent" for r in rows)
        lines.append(f"{name:<24} {k:6} {s:8} {c:13} {e:11}   {score(k, s)}")
    return lines


def report(records, args, unreachable, unlinked, seconds):
    out = []
    by_file = {}
    for r in records:
        by_file.setdefault(r["file"], []).append(r)
    by_folder = {}
    for r in records:
        by_folder.setdefault(r["file"].split("/")[0], []).append(r)
    out += table("file", sorted(by_file.items()))
    out.append("")
    out += table("folder", sorted(by_folder.items()))
    out += table("all", [("all", records)])[1:]
    out.append("")
    k = sum(r["status"] == "killed" for r in records)
    s = sum(r["status"] == "survived" for r in records)
    out.append(f"score: {k} killed of {k + s} compiled mutants = {score(k, s).strip()}"
               f" ({len(records)} mutants, seed {args.seed})")
    rechecked = [r for r in records if r["status"] == "survived" and r.get("system")]
    if rechecked:
        ks = sum(r["system"].startswith("the system tests kill") for r in rechecked)
        out.append(f"with the system tests: {k + ks} killed of {k + s} = {score(k + ks, s - ks).strip()}"
                   f" (unit tests {k}, system tests {ks} more, {len(rechecked) - ks} of {len(rechecked)}"
                   " re-checked survivors left)")
    if records:
        out.append(f"seconds per mutant: {sum(r['seconds'] for r in records) / len(records):.1f}"
                   + (f" ({sum(seconds) / len(seconds):.1f} in this run's {len(seconds)})" if seconds else ""))
    hows = {}
    for r in records:
        if r["status"] == "killed":
            hows[r["how"]] = hows.get(r["how"], 0) + 1
    if hows:
        out.append("killed by: " + ", ".join(f"{h} {c}" for h, c in sorted(hows.items())))
    out.append("out of reach, not mutated: " + " ".join(unreachable) + " (hardware primitives and assembly)")
    if unlinked:
        out.append("not linked into the unit tests, not mutated: " + " ".join(unlinked))
    survivors = sorted((r for r in records if r["status"] == "survived"), key=lambda r: (r["file"], r["line"]))
    out.append("")
    out.append(f"survivors ({len(survivors)}):")
    out += [f"  {r['file']}:{r['line']}: {r['what']}" + (f"  [{r['system']}]" if r.get("system") else "")
            for r in survivors]
    equivalent = sorted((r for r in records if r["status"] == "equivalent"), key=lambda r: (r["file"], r["line"]))
    if equivalent:
        out.append(f"equivalent, compiling to the same object code ({len(equivalent)}):")
        out += [f"  {r['file']}:{r['line']}: {r['what']}" for r in equivalent]
    return out


def recheck_survivors(runner, args, chosen, texts, done, results):
    """Runs the system tests against each survivor not yet re-checked; True
    when interrupted."""
    layer = SystemLayer(runner, args)
    todo = [c for c in chosen if done.get(mutant_key(c, texts[c.path]), {}).get("status") == "survived"
            and "system" not in done[mutant_key(c, texts[c.path])]]
    with results.open("a") as log:
        for n, site in enumerate(todo, 1):
            try:
                status, modules, took = layer.check(site, texts[site.path])
            except KeyboardInterrupt:
                runner.stop()
                return True
            if status.startswith("failing unmutated") or status == "not run":
                # Not the mutant's doing: not kept, so that a later run tries again.
                print(f"[system {n:3}/{len(todo)}] {status}: {' '.join(modules)}", flush=True)
                continue
            record = dict(done[mutant_key(site, texts[site.path])])
            record["system"] = {"killed": "the system tests kill it", "survived": "survives the system tests too"}.get(
                status, f"system tests: {status}") + f" ({' '.join(modules)})"
            log.write(json.dumps(record) + "\n")
            log.flush()
            done[record["key"]] = record
            print(f"[system {n:3}/{len(todo)}] {status:<10} {took:6.1f} s  {site.path}:{site.line}: {site.what}",
                  flush=True)
    return False


# --- the run -----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mutants", type=int, default=300)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--files", default="", help="folders, files or patterns to mutate (default: all)")
    parser.add_argument("--only", default="",
                        help="of the mutants drawn over all files, run those in these folders, files or patterns")
    parser.add_argument("--jobs", type=int, default=1, help="mutants built and run at once")
    parser.add_argument("--timeout", type=float, default=0, help="seconds per test run (default: from a clean run)")
    parser.add_argument("--sources", required=True, help="the kernel .cpp files the unit tests build")
    parser.add_argument("--unreachable", default="", help="kernel files reported as out of reach")
    parser.add_argument("--cxx", default="g++")
    parser.add_argument("--cxxflags", required=True)
    parser.add_argument("--ldflags", required=True)
    parser.add_argument("--ldlibs", default="")
    parser.add_argument("--unit-objs", required=True)
    parser.add_argument("--unit-bin", required=True)
    parser.add_argument("--kernel-lib", required=True)
    parser.add_argument("--gtest-lib", required=True)
    parser.add_argument("--scratch", default="build/mutate")
    parser.add_argument("--system", action="store_true", help="re-check survivors against the QEMU system tests")
    parser.add_argument("--build", default="build")
    for option in ("--kernel-cxxflags", "--kernel-ldflags", "--kernel-objs", "--test-kernel-objs",
                   "--loader", "--disk-dirs"):
        parser.add_argument(option, default="", help="for --system: as in the Makefile")
    args = parser.parse_args()
    # Interrupted (even as a background job, which starts with SIGINT
    # ignored) or terminated, the run stops its children and keeps what it has.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)

    scratch = Path(args.scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    runner = Runner(args, scratch)

    sources = shlex.split(args.sources)
    linked = linked_sources(args, sources)
    unlinked = [s for s in sources if s not in linked]
    def matches(s, patterns):
        return any(s == p or s.startswith(p.rstrip("/") + "/") or fnmatch.fnmatch(s, p) for p in patterns)

    patterns = shlex.split(args.files)
    if patterns:
        linked = [s for s in linked if matches(s, patterns)]
        if not linked:
            sys.exit(f"mutate: FILES='{args.files}' names none of the mutable sources")
    defined = set(re.findall(r"-D(\w+)", args.cxxflags))
    texts = {s: Path(s).read_text(encoding="utf-8") for s in linked}
    sites = {s: find_sites(s, texts[s], defined) for s in linked}
    chosen = choose(sites, args.mutants, args.seed)
    only = shlex.split(args.only)
    if only:
        chosen = [c for c in chosen if matches(c.path, only)]
        patterns = patterns + ["only:"] + only

    # One results file per seed, count, file selection and test program:
    # the same command finds its finished mutants there and goes on.
    fingerprint = hashlib.sha1(Path(args.unit_bin).read_bytes()).hexdigest()[:12]
    selection = hashlib.sha1(" ".join(patterns).encode()).hexdigest()[:8] if patterns else "all"
    results = scratch / f"results-seed{args.seed}-n{args.mutants}-{selection}-{fingerprint}.jsonl"
    done = {}
    if results.exists():
        for line in results.read_text().splitlines():
            if line.strip():
                r = json.loads(line)
                done[r["key"]] = r

    print(f"mutate: {sum(map(len, sites.values()))} sites in {len(linked)} files, "
          f"{len(chosen)} mutants (seed {args.seed}), {sum(mutant_key(c, texts[c.path]) in done for c in chosen)} "
          f"already in {results}", flush=True)

    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    began = time.monotonic()
    clean = subprocess.run(["tests/tools/run32.sh", args.unit_bin, "--gtest_brief=1"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clean_seconds = time.monotonic() - began
    if clean.returncode != 0:
        sys.exit("mutate: the unit tests fail unmutated; mend them first")
    # Generous: the machine may be busy with other work, and a survivor that
    # ran out of time would count as killed.
    timeout = args.timeout or max(30.0, 6 * clean_seconds)
    print(f"mutate: unit tests pass unmutated in {clean_seconds:.1f} s; time limit {timeout:.0f} s per mutant",
          flush=True)

    pristine = {s: pristine_object(runner, s) for s in {c.path for c in chosen}}
    todo = [c for c in chosen if mutant_key(c, texts[c.path]) not in done]
    seconds = []
    interrupted = False
    slots = list(range(max(1, args.jobs)))
    with results.open("a") as log, concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        def start(site, slot):
            future = pool.submit(evaluate, runner, site, texts[site.path], pristine[site.path], slot, timeout)
            running[future] = (site, slot)

        running = {}
        queue = list(todo)
        try:
            for slot in slots:
                if queue:
                    start(queue.pop(0), slot)
            while running:
                finished, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in finished:
                    site, slot = running.pop(future)
                    status, how, took = future.result()
                    record = {"key": mutant_key(site, texts[site.path]), "file": site.path, "line": site.line,
                              "what": site.what, "status": status, "how": how, "seconds": round(took, 2)}
                    log.write(json.dumps(record) + "\n")
                    log.flush()
                    done[record["key"]] = record
                    seconds.append(took)
                    print(f"[{len(done):4}/{len(chosen)}] {status:<12} {took:5.1f} s  "
                          f"{site.path}:{site.line}: {site.what}" + (f"  ({how})" if how and status == "killed" else ""),
                          flush=True)
                    if queue:
                        start(queue.pop(0), slot)
        except KeyboardInterrupt:
            interrupted = True
            runner.stop()
            for future in running:
                future.cancel()
    records = [done[mutant_key(c, texts[c.path])] for c in chosen if mutant_key(c, texts[c.path]) in done]
    if args.system and not interrupted:
        interrupted = recheck_survivors(runner, args, chosen, texts, done, results)
        records = [done[mutant_key(c, texts[c.path])] for c in chosen if mutant_key(c, texts[c.path]) in done]
    if interrupted:
        print(f"\nmutate: interrupted after {len(records)} of {len(chosen)} mutants; "
              "the same command goes on from there", flush=True)
    unreachable = shlex.split(args.unreachable)
    lines = report(records, args, unreachable, unlinked, seconds)
    print("\n" + "\n".join(lines))
    (scratch / f"report-seed{args.seed}-n{args.mutants}-{selection}.txt").write_text("\n".join(lines) + "\n")
    return 130 if interrupted else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit("mutate: interrupted")
