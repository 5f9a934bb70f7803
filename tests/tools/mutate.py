#!/usr/bin/python3
"""Mutants of the kernel sources against the host unit tests: each is one file changed in a scratch copy under
build/mutate/ (the tree is never written), compiled, linked in front of the unchanged kernel library and run.
Finished mutants are kept in a results file the same command resumes from. Arguments NAME=value: MUTANTS (300),
SEED (2026), FILES, ONLY, JOBS (1), TIMEOUT (seconds; 0: from a clean run), SYSTEM (re-check survivors with the
QEMU system tests) and the Makefile's variables (CXX HOST_CXXFLAGS ...)."""

import concurrent.futures, contextlib, fnmatch, itertools, hashlib, json, os, random, re
import shlex, shutil, signal, subprocess, sys, threading, time
from collections import namedtuple
from pathlib import Path

# The system test modules (tests/system/test_NAME.py) that see each kernel file or, failing that, its folder.
SYSTEM_MODULES = {
    "boot": "boot fatal", "display": "boot shell pictures", "display/bmp.cpp": "pictures boot",
    "display/vga.cpp": "pictures boot", "lib": "shell disk_commands", "cpu": "boot fatal faults",
    "cpu/timer.cpp": "shell ctrl_enter boot", "mm": "boot faults", "drivers": "disk_commands apps shell boot",
    "drivers/acpi.cpp": "boot", "drivers/machine.cpp": "boot shell", "drivers/keyboard.cpp": "apps shell",
    "drivers/speaker.cpp": "shell", "drivers/dma.cpp": "disk_commands", "drivers/floppy.cpp": "disk_commands",
    "fs": "disk_commands apps", "proc": "faults shell apps ctrl_enter",
    "shell": "shell disk_commands", "shell/shell.cpp": "shell boot", "shell/procs.cpp": "shell pictures apps",
}

PUNCTUATORS = sorted(""">>= <<= <=> ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .* ##
    { } [ ] ( ) ; : ? , . + - * / % ^ & | ~ ! = < > #""".split(), key=len, reverse=True)
LEXEME = re.compile(
    r"(?P<space>[ \t\r\f\v\n]+)|(?P<skip>\\\n|//[^\n]*|/\*.*?(?:\*/|\Z))"
    r"""|(?P<str>(?:u8|u|U|L)?R"(?P<delim>[^(]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')"""
    r"|(?P<num>0[xX][\w.']*|\.?\d(?:[eEpP][+-]|[\w.'])*)|(?P<id>[^\W\d]\w*)"
    r"|(?P<op>" + "|".join(map(re.escape, PUNCTUATORS)) + r")|(?P<other>.)", re.S)
DIRECTIVE = re.compile(r"#(?:\\\n|[^\n])*")
INTEGER = re.compile(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|0[0-7']*|[1-9][0-9']*)([uUlLzZ]*)$")

# kind: "id", "num", "op" or "str"; live: compiled in the host build (not in a dead #ifdef branch)
Token = namedtuple("Token", "kind text start end line live")
# what: how the mutant reads in a list of survivors
Site = namedtuple("Site", "path line start end replacement what")

def tokenize(text, defined):
    """The tokens outside comments and directives; `defined`: the host build's macros."""
    tokens, branches, i, line_start, line, counted = [], [], 0, True, 1, 0  # branches: [live, state]
    while i < len(text):
        if text[i] == "#" and line_start:
            m = DIRECTIVE.match(text, i)
            preprocess(re.sub(r"\\\n", " ", m.group()[1:]).split("//")[0].split(), defined, branches)
        else:
            m = LEXEME.match(text, i)
            if m.lastgroup == "space":
                line_start = line_start or "\n" in m.group()
            elif m.lastgroup not in ("skip", "other"):
                line_start, line, counted = False, line + text.count("\n", counted, i), i
                tokens.append(Token(m.lastgroup, m.group(), i, m.end(), line, all(b[0] for b in branches)))
        i = m.end()
    return tokens

def preprocess(directive, defined, branches):
    """#if nesting, enough to tell the #ifdef/#ifndef branches the host build leaves out
    (any other condition may compile). A branch's state: "taken", "open" (none yet) or "unknown"."""
    word, rest = (directive or [""])[0], directive[1:]
    if word in ("ifdef", "ifndef") and rest or word == "if":
        state = {"0": "open", "1": "taken"}.get(" ".join(rest), "unknown") if word == "if" else \
            "taken" if (rest[0] in defined) == (word == "ifdef") else "open"
        branches.append([state != "open", state])
    elif (word.startswith("elif") or word == "else") and branches:
        top = branches[-1]
        top[0], top[1] = top[1] != "taken", top[1] if top[1] != "open" else "taken" if word == "else" else "unknown"
    elif word == "endif" and branches:
        branches.pop()

def matching(tokens, i):
    opening, closing, depth = tokens[i].text, {"(": ")", "[": "]", "{": "}"}[tokens[i].text], 0
    for j in range(i, len(tokens)):
        depth += (tokens[j].text == opening) - (tokens[j].text == closing)
        if depth == 0:
            return j

TYPE_OPS = {"::", "*", "&", ",", "(", ")", "...", "<", ">", ">>"}
SWAPS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==", "&&": "||", "||": "&&", "true": "false",
         "false": "true"}
# Words after which a name followed by `[` or `<` is not a type's.
NOT_A_TYPE = {"return", "case", "else", "do", "sizeof", "delete", "throw", "goto", "if", "while", "for", "switch",
              "and", "or", "not"}
STATEMENT_KEYWORDS = {"return", "sizeof", "static_assert", "if", "while", "for", "switch", "case", "default", "goto",
                      "delete", "new", "throw", "using", "typedef", "alignof", "decltype", "asm", "__asm__", "do",
                      "else"}
NOTHING_RETURNED = {"0", "0u", "0U", "false", "nullptr", "true"}  # true made 0 is the swap of true and false
EXCLUDED_CALLS = ("static_assert", "alignas", "__attribute__", "asm", "__asm__", "sizeof", "alignof", "decltype",
                  "offsetof")

def template_close(tokens, i):
    """The `>` closing template arguments opened by the `<` at tokens[i]; None for a comparison."""
    if i == 0 or tokens[i - 1].kind != "id" or tokens[i - 1].text in NOT_A_TYPE:
        return None
    depth, parens = 1, 0
    for j in range(i + 1, min(len(tokens), i + 40)):
        t = tokens[j].text
        if tokens[j].kind not in ("id", "num") and t not in TYPE_OPS:
            return None
        parens += (t == "(") - (t == ")")
        depth += (t == "<") - (len(t) if t in (">", ">>") else 0)
        if parens < 0 or depth <= 0:
            return None if parens < 0 else j

def shown(text, first, last, limit=40):
    words = " ".join(text[first.start:last.end].split())
    return words if len(words) <= limit else words[:limit - 3] + "..."

def off_by_one(literal, up):
    digits, suffix = INTEGER.match(literal).groups()
    digits = digits.replace("'", "")
    if digits[:2] in ("0x", "0X", "0b", "0B"):
        base, prefix = 16 if digits[1] in "xX" else 2, digits[:2]
    else:
        base, prefix = (8, "0") if len(digits) > 1 and digits[0] == "0" else (10, "")
    value = int(digits[len(prefix):] or "0", base)
    changed = format(value + 1 if value == 0 or up else value - 1, {16: "x", 2: "b", 8: "o", 10: "d"}[base])
    return prefix + (changed.upper() if any(c.isupper() for c in digits[2:]) and base == 16 else changed) + suffix

def is_label(tokens, i):
    k = i - 1
    while k >= 0 and tokens[k].text not in (";", "{", "}", ":"):
        k -= 1
    return tokens[k + 1].text in ("case", "default", "public", "private", "protected")

def call_statement(tokens, i):
    """The index of the `;` of a statement that is only a call (f(x); a.b(x); ns::f(x);) from tokens[i]."""
    k = i
    while k + 2 < len(tokens) and tokens[k + 1].text in ("::", ".", "->") and tokens[k + 2].kind == "id":
        k += 2
    close = matching(tokens, k + 1) if k + 1 < len(tokens) and tokens[k + 1].text == "(" else None
    return close + 1 if close is not None and close + 1 < len(tokens) and tokens[close + 1].text == ";" else None

def find_sites(path, text, defined):
    tokens = tokenize(text, defined)
    n = len(tokens)
    excluded = [not t.live for t in tokens]
    table_data = set()  # in `= { ... }`: a test of a table's integer would restate it
    templates, starts = set(), set()  # template angle brackets; where a statement may start
    nxt = [t.text for t in tokens[1:]] + [""]

    def exclude(first, last):
        for k in range(first, min(last, n - 1) + 1):
            excluded[k] = True
    for i, t in enumerate(tokens):
        if t.text in EXCLUDED_CALLS and nxt[i] in ("(", "volatile", "__volatile__"):
            k = next((k for k in range(i + 1, n) if tokens[k].text == "("), n)
            exclude(i, matching(tokens, k) or n - 1)
        elif t.text == "[" and nxt[i] == "[":  # an attribute
            exclude(i, next((k for k in range(i, n - 1) if tokens[k].text == tokens[k + 1].text == "]"), n - 1) + 1)
        elif t.text == "<" and t.kind == "op":
            close = template_close(tokens, i)
            if close is not None:
                templates.update((i, close))
                if tokens[i - 1].text == "template":
                    exclude(i, close)
        elif t.text == "[" and i >= 2 and tokens[i - 1].kind == "id" and (
                (tokens[i - 2].kind == "id" and tokens[i - 2].text not in NOT_A_TYPE)
                or tokens[i - 2].text in ("*", "&", "]")):
            # A declared array's size: off by one it changes a layout the static_asserts pin, or wastes a byte.
            exclude(i, matching(tokens, i) or n - 1)
        elif t.text == "{" and i > 0 and tokens[i - 1].text == "=":
            table_data.update(range(i, (matching(tokens, i) or n - 1) + 1))
        if t.text in (";", "{", "}", "else", "do") or (t.text == ":" and is_label(tokens, i)):
            starts.add(i + 1)
        elif t.text in ("if", "while", "for", "switch") and nxt[i] == "(":
            close = matching(tokens, i + 1)
            if close is not None:
                starts.add(close + 1)
    sites = []
    def add(start, end, replacement, what):
        sites.append(Site(path, t.line, start, end, replacement, what))

    for i, t in enumerate(tokens):
        if excluded[i]:
            continue
        prev = tokens[i - 1].text if i else ""
        forwarding = t.text == "&&" and (prev in ("auto", "const") or nxt[i] in (")", ",", "..."))  # not a logical and
        if t.text in SWAPS and not (t.kind == "op" and (i in templates or prev == "operator" or forwarding)):
            add(t.start, t.end, SWAPS[t.text], f"{t.text} -> {SWAPS[t.text]}")
        elif t.kind == "num" and INTEGER.match(t.text) and i not in table_data and prev != "case":
            # Not a case label (off by one it mostly repeats a neighbour's); up or down by the literal's place.
            changed = off_by_one(t.text, int(hashlib.sha1(f"{path}:{t.start}".encode()).hexdigest(), 16) & 1)
            add(t.start, t.end, changed, f"{t.text} -> {changed}")
        elif t.text in ("if", "while") and nxt[i] == "(":
            close = matching(tokens, i + 1)
            if close is not None and close > i + 2 and all(tokens[k].text != ";" for k in range(i + 2, close)):
                first, last = tokens[i + 2], tokens[close - 1]
                add(first.start, last.end, f"!({text[first.start:last.end]})",
                    f"{t.text} ({shown(text, first, last)}) negated")
        elif t.text == "return" and nxt[i] != ";":
            k, depth = i + 1, 0
            while k < n and not (tokens[k].text == ";" and depth == 0):
                depth += (tokens[k].text in ("(", "[", "{")) - (tokens[k].text in (")", "]", "}"))
                k += 1
            value = text[tokens[i + 1].start:tokens[k - 1].end]
            if value not in NOTHING_RETURNED and not value.startswith("{"):
                add(tokens[i + 1].start, tokens[k - 1].end, "0" + "\n" * value.count("\n"),
                    f"return {shown(text, tokens[i + 1], tokens[k - 1])} -> return 0")
        if i in starts and t.kind == "id" and t.text not in STATEMENT_KEYWORDS and (
                call := call_statement(tokens, i)) is not None:
            add(t.start, tokens[call].end, "{}" + "\n" * text.count("\n", t.start, tokens[call].end),
                f"call deleted: {shown(text, t, tokens[call - 1])}")
    return sites

def choose(sites_by_file, count, seed):
    """`count` sites in proportion to each file's, at least one per file while the count
    allows; a generator per file, so a change in one file leaves the others' picks alone."""
    files = sorted(f for f in sites_by_file if sites_by_file[f])
    total = sum(len(sites_by_file[f]) for f in files)
    count = min(count, total)
    share = {f: len(sites_by_file[f]) * count / total for f in files}
    quota = {f: max(int(share[f]), 1 if count >= len(files) else 0) for f in files}
    by_remainder = sorted(files, key=lambda f: (quota[f] - share[f], f))
    k = 0
    while sum(quota.values()) < count:
        f = by_remainder[k % len(files)]
        quota[f] += quota[f] < len(sites_by_file[f])
        k += 1
    while sum(quota.values()) > count:
        quota[max(files, key=lambda f: (quota[f] - share[f], f))] -= 1
    chosen = [s for f in files for s in random.Random(f"{seed}/{f}").sample(sites_by_file[f], quota[f])]
    random.Random(seed).shuffle(chosen)  # files mixed, so that a part of a run is a sample too
    return chosen

VAR, CHILDREN, LOCK = {}, set(), threading.Lock()  # the Makefile's variables; running children
STOPPING, SLOT, SLOTS = threading.Event(), threading.local(), itertools.count()  # a work folder per thread

def run(command, timeout, **options):
    """`command` in a process group of its own, killed whole on a time-out or an interruption."""
    if STOPPING.is_set():
        raise KeyboardInterrupt
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               errors="replace", start_new_session=True, **options)
    with LOCK:
        CHILDREN.add(process)
    try:
        out, err = process.communicate(timeout=timeout)
        return subprocess.CompletedProcess(command, process.returncode, out, err)
    except BaseException as ended:  # out of time, or the run interrupted: the group goes before the bookkeeping
        kill(process)
        process.communicate()
        if not isinstance(ended, subprocess.TimeoutExpired):
            raise
    finally:
        with LOCK:
            CHILDREN.discard(process)

def kill(process):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)

def stop():
    STOPPING.set()
    with LOCK:
        list(map(kill, CHILDREN))

def flags(name):
    """Compiler flags without debug data and dependency files, include folders made absolute."""
    out = []
    for f in (f for f in shlex.split(VAR[name]) if f not in ("-g", "-MMD", "-MP")):
        m = re.match(r"(-I|-iquote|-isystem)(.+)$", f)
        out.append(m[1] + os.path.abspath(m[2]) if m else
                   os.path.abspath(f) if out and out[-1] in ("-I", "-iquote", "-isystem") else f)
    return out

def compile_as(text, path, work, flag_var="HOST_CXXFLAGS"):
    copy, obj = work / "src" / path, (work / "obj" / (path + ".o")).resolve()
    for p in (copy, obj):
        p.parent.mkdir(parents=True, exist_ok=True)
    copy.write_text(text, encoding="utf-8")
    obj.unlink(missing_ok=True)
    result = run([VAR["CXX"], *flags(flag_var), "-iquote", str(Path(path).parent.resolve()), "-c", path,
                  "-o", str(obj)], 120, cwd=work / "src")
    return obj if result and result.returncode == 0 else None

def link(obj, work, extra=()):
    lib, binary = f"{VAR['BUILD']}/host/", work / "unit_tests"
    result = run([VAR["CXX"], "-m32", "-fsanitize=address,undefined", *(["-fuse-ld=lld"] if shutil.which(
        "ld.lld") else []), *extra, *shlex.split(VAR["UNIT_OBJS"]), *([str(obj)] if obj else []),
        lib + "libkval.a", lib + "libgtest.a", "-lpthread", "-o", str(binary)], 120)
    return binary if result and result.returncode == 0 else None

def unit_tests(binary, timeout):
    result = run(["tests/tools/run32.sh", str(binary), "--gtest_brief=1", "--gtest_fail_fast"], timeout,
                 env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    out = result.stdout + result.stderr if result else ""
    return ("timeout" if result is None else "passed" if result.returncode == 0 else "sanitizer" if
            "AddressSanitizer" in out or "runtime error:" in out else "test failed" if "[  FAILED  ]" in out
            else "crash")

def evaluate(scratch, site, source, pristine, timeout):
    SLOT.n = getattr(SLOT, "n", None) or next(SLOTS) + 1
    began, work = time.monotonic(), scratch / f"work{SLOT.n}"
    obj = compile_as(source[:site.start] + site.replacement + source[site.end:], site.path, work)
    if obj is None:
        outcome = "not compiled", ""
    elif obj.read_bytes() == pristine:
        outcome = "equivalent", "same object code"
    elif not (binary := link(obj, work)):
        outcome = "not compiled", "no link"
    else:
        how = unit_tests(binary, timeout)
        outcome = ("survived", "") if how == "passed" else ("killed", how)
    return *outcome, time.monotonic() - began

class SystemLayer:
    """Re-checks a survivor with the system tests of its file, run from a scratch tree of links whose
    build/ holds the floppy images of a kernel linked with the mutant's object."""

    def __init__(self, scratch):
        self.work, self.root, self.clean = scratch / "system", (scratch / "system" / "root").resolve(), {}
        shutil.rmtree(self.root, ignore_errors=True)  # links only: the tree they point into stays
        (self.root / "build" / "test").mkdir(parents=True)
        (self.root / "tests").mkdir()
        for folder, into, own in ((".", "", (".git", "build", "tests")), ("tests", "tests", ("system",)),
                                  (VAR["BUILD"], "build", ("kval.img", "test", "mutate"))):
            for entry in Path(folder).resolve().iterdir():
                if entry.name not in own:
                    (self.root / into / entry.name).symlink_to(entry)
        shutil.copytree("tests/system", self.root / "tests" / "system",
                        ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache"))

    def image(self, obj, path, kind, extra_objs=()):
        """A kernel with `obj` for `path`'s object, made into the scratch tree's image `kind`."""
        original = f"{VAR['BUILD']}/kernel/{Path(path).with_suffix('.o')}"
        objs = [str(obj) if o == original else o for o in shlex.split(VAR["KERNEL_OBJS"])]
        (work := self.work / "work" / Path(kind).parent).mkdir(parents=True, exist_ok=True)
        elf, binary = work / "kernel.elf", work / "kernel.bin"
        return all((r := run(step, 300)) and r.returncode == 0 for step in (
            [VAR["CXX"], *shlex.split(VAR["KERNEL_LDFLAGS"]), *objs, *extra_objs, "-lgcc", "-o", str(elf)],
            ["objcopy", "-O", "binary", str(elf), str(binary)],
            ["tools/mkimage.sh", str(self.root / "build" / kind), *shlex.split(VAR["LOADER"]), str(binary),
             *shlex.split(VAR["DISK_DIRS"])]))

    def modules(self, modules, log):
        # KVAL_TIMEOUT_SCALE: on a busy machine a slow boot must not pass for a kill.
        jobs = ["-n", str(min(len(modules), 2 * os.cpu_count())), "--dist", "loadfile"] if len(modules) > 1 else []
        result = run(["/usr/bin/python3", "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *jobs, *modules], 3600,
                     env={"KVAL_TIMEOUT_SCALE": "2", **os.environ}, cwd=self.root / "tests" / "system")
        (self.work / log).write_text(result.stdout + result.stderr if result else "time-out\n")
        # Side by side, the first failure (or a fixture's error, such as a machine that never boots) stops the
        # other workers: pytest then says "interrupted" (2).
        failed = result is None or result.returncode == 1 or (
            result.returncode == 2 and re.search(r"\b\d+ (failed|errors?)\b", result.stdout))
        return "failed" if failed else "passed" if result.returncode == 0 else "not run"

    def check(self, site, source):
        names = SYSTEM_MODULES.get(site.path) or SYSTEM_MODULES[site.path.split("/")[0]]
        modules = [f"test_{name}.py" for name in names.split()]
        if tuple(modules) not in self.clean:  # only modules that pass unmutated can kill a mutant
            for kind in ("kval.img", "test/kval.img"):
                shutil.copyfile(Path(VAR["BUILD"]) / kind, self.root / "build" / kind)
            self.clean[tuple(modules)] = self.modules(modules, "unmutated.log") == "passed"
        if not self.clean[tuple(modules)]:
            return f"failing unmutated (see {self.work / 'unmutated.log'})", modules
        mutant = source[:site.start] + site.replacement + source[site.end:]
        obj = compile_as(mutant, site.path, self.work / "work", "KERNEL_CXXFLAGS")
        if not (obj and self.image(obj, site.path, "kval.img") and self.image(
                obj, site.path, "test/kval.img", shlex.split(VAR["TEST_KERNEL_OBJS"]))):
            return "not built", modules
        return {"failed": "killed", "passed": "survived"}.get(self.modules(modules, "mutant.log"), "not run"), modules

def report(records, seed, unlinked):
    count = lambda rows, status: sum(r["status"] == status for r in rows)
    score = lambda k, s: f"{100 * k / (k + s):5.1f} %" if k + s else "    - "
    out = []
    for title, key in (("file", lambda r: r["file"]), ("folder", lambda r: r["file"].split("/")[0])):
        groups = {name: [r for r in records if key(r) == name] for name in map(key, records)}
        out += [f"{title:<24} killed survived  not compiled  equivalent   score"] + [
            f"{name:<24} {count(rows, 'killed'):6} {count(rows, 'survived'):8} {count(rows, 'not compiled'):13} "
            f"{count(rows, 'equivalent'):11}   {score(count(rows, 'killed'), count(rows, 'survived'))}"
            for name, rows in sorted(groups.items()) + ([("all", records)] if title == "folder" else [])] + [""]
    k, s = count(records, "killed"), count(records, "survived")
    out.append(f"score: {k} killed of {k + s} compiled mutants = {score(k, s).strip()} ({len(records)} mutants, "
               f"seed {seed}); seconds per mutant: {sum(r['seconds'] for r in records) / max(1, len(records)):.1f}")
    rechecked = [r for r in records if r["status"] == "survived" and r.get("system")]
    if rechecked:
        ks = sum(r["system"].startswith("the system tests kill") for r in rechecked)
        out.append(f"with the system tests: {k + ks} killed of {k + s} = {score(k + ks, s - ks).strip()} (unit tests "
                   f"{k}, system tests {ks} more, {len(rechecked) - ks} of {len(rechecked)} re-checked survivors left)")
    out.append(f"out of reach, not mutated: {VAR['HARDWARE_CXX']} {VAR['KERNEL_ASM']} (hardware primitives and "
               "assembly)" + ("\nnot linked into the unit tests, not mutated: " + " ".join(unlinked)) * bool(unlinked))
    for status, title in (("survived", "\nsurvivors"), ("equivalent", "equivalent, compiling to the same object code")):
        rows = sorted((r for r in records if r["status"] == status), key=lambda r: (r["file"], r["line"]))
        out += [f"{title} ({len(rows)}):"] + [f"  {r['file']}:{r['line']}: {r['what']}" + (
            f"  [{r['system']}]" if r.get("system") else "") for r in rows] if rows or status == "survived" else []
    return out

def draw(scratch, mutants, seed):
    """The mutants drawn over the linked kernel files (or FILES), kept to ONLY's; the files left out."""
    link(None, scratch, ["-fuse-ld=bfd", f"-Wl,-Map={scratch / 'unit_tests.map'}"])
    members = set(re.findall(r"libkval\.a\((\w+)\.o\)", (scratch / "unit_tests.map").read_text()))
    sources = shlex.split(VAR["HOST_KERNEL_CXX"])
    linked = [s for s in sources if Path(s).stem in members]  # no unit test reaches another
    matches = lambda s, patterns: any(s == p or s.startswith(p.rstrip("/") + "/") or fnmatch.fnmatch(s, p)
                                      for p in patterns)
    files, only = shlex.split(VAR["FILES"]), shlex.split(VAR["ONLY"])
    mutable = [s for s in linked if not files or matches(s, files)] or sys.exit(
        f"mutate: FILES='{VAR['FILES']}' names none of the mutable sources")
    defined = set(re.findall(r"-D(\w+)", VAR["HOST_CXXFLAGS"]))
    texts = {s: Path(s).read_text(encoding="utf-8") for s in mutable}
    sites = {s: find_sites(s, texts[s], defined) for s in mutable}
    chosen = [c for c in choose(sites, mutants, seed) if not only or matches(c.path, only)]
    print(f"mutate: {sum(map(len, sites.values()))} sites in {len(mutable)} files, {len(chosen)} mutants (seed {seed})")
    return chosen, texts, [s for s in sources if s not in linked], files + (["only:"] + only if only else [])

def main():
    VAR.update(dict(MUTANTS="300", SEED="2026", FILES="", ONLY="", JOBS="1", TIMEOUT="0", SYSTEM=""),
               **dict(v.split("=", 1) for v in sys.argv[1:]))
    mutants, seed, jobs = int(VAR["MUTANTS"]), int(VAR["SEED"]), max(1, int(VAR["JOBS"] or 1))
    # Interrupted (even as a background job, which starts with SIGINT ignored) or terminated, the run stops its
    # children and keeps what it has.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.default_int_handler)
    scratch = Path(VAR["BUILD"]) / "mutate"
    scratch.mkdir(parents=True, exist_ok=True)
    chosen, texts, unlinked, selection = draw(scratch, mutants, seed)
    digest = {s: hashlib.sha1(text.encode()).hexdigest()[:12] for s, text in texts.items()}
    key = {id(c): f"{c.path}@{digest[c.path]}:{c.start}-{c.end}:{c.replacement}" for c in chosen}
    # One results file per seed, count, selection and test program, for the same command to go on from.
    fingerprint = hashlib.sha1(Path(VAR["UNIT_BIN"]).read_bytes()).hexdigest()[:12]
    selection = hashlib.sha1(" ".join(selection).encode()).hexdigest()[:8] if selection else "all"
    results = scratch / f"results-seed{seed}-n{mutants}-{selection}-{fingerprint}.jsonl"
    done = {r["key"]: r for r in map(json.loads, filter(str.strip, results.read_text().splitlines()))} \
        if results.exists() else {}
    # The system tests' verdicts do not depend on the unit tests: kept apart, while sources and system tests stand.
    sources = sorted(texts.items()) + [(str(p), p.read_text()) for p in sorted(Path("tests/system").glob("*.py"))]
    verdicts = scratch / f"system-{hashlib.sha1(repr(sources).encode()).hexdigest()[:12]}.jsonl"
    judged = {v["key"]: v["system"] for v in map(json.loads, verdicts.read_text().splitlines())} \
        if verdicts.exists() else {}
    print(f"mutate: {sum(key[id(c)] in done for c in chosen)} already in {results}", flush=True)
    began = time.monotonic()
    if unit_tests(VAR["UNIT_BIN"], None) != "passed":
        sys.exit("mutate: the unit tests fail unmutated; mend them first")
    clean_seconds = time.monotonic() - began
    # Generous: the machine may be busy, and a survivor out of time would count as killed.
    timeout = float(VAR["TIMEOUT"] or 0) or max(30.0, 6 * clean_seconds)
    print(f"mutate: unit tests pass unmutated in {clean_seconds:.1f} s; time limit {timeout:.0f} s per mutant",
          flush=True)
    # The unchanged files compiled as mutants are, to tell an equivalent one.
    pristine = {s: (compile_as(texts[s], s, scratch / "pristine") or sys.exit(f"mutate: {s} does not compile"))
                .read_bytes() for s in {c.path for c in chosen}}
    interrupted = False
    with results.open("a") as log, concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        def keep(record):
            log.write(json.dumps(record) + "\n")
            log.flush()
            done[record["key"]] = record
        try:
            running = {pool.submit(evaluate, scratch, c, texts[c.path], pristine[c.path], timeout): c
                       for c in chosen if key[id(c)] not in done}
            for future in concurrent.futures.as_completed(running):
                site, (status, how, took) = running[future], future.result()
                keep({"key": key[id(site)], "file": site.path, "line": site.line, "what": site.what,
                      "status": status, "how": how, "seconds": round(took, 2)})
                print(f"[{len(done):4}/{len(chosen)}] {status:<12} {took:5.1f} s  {site.path}:{site.line}: "
                      f"{site.what}" + (f"  ({how})" if how and status == "killed" else ""), flush=True)
            for k in [k for k in judged if done.get(k, {}).get("status") == "survived" and "system" not in done[k]]:
                keep(dict(done[k], system=judged[k]))  # judged before, with other unit tests
            todo = [c for c in chosen if done.get(key[id(c)], {}).get("status") == "survived"
                    and "system" not in done[key[id(c)]]] if VAR["SYSTEM"] else []
            layer = SystemLayer(scratch) if todo else None
            for n, site in enumerate(todo, 1):
                took = time.monotonic()
                status, modules = layer.check(site, texts[site.path])
                print(f"[system {n:3}/{len(todo)}] {status:<10} {time.monotonic() - took:6.1f} s  "
                      f"{site.path}:{site.line}: {site.what} ({' '.join(modules)})", flush=True)
                if not (status.startswith("failing unmutated") or status == "not run"):  # else tried again later
                    keep(dict(done[key[id(site)]], system={"killed": "the system tests kill it", "survived":
                         "survives the system tests too"}.get(status, f"system tests: {status}")
                         + f" ({' '.join(modules)})"))
                    with verdicts.open("a") as kept:
                        kept.write(json.dumps({"key": key[id(site)], "system": done[key[id(site)]]["system"]}) + "\n")
        except KeyboardInterrupt:
            interrupted = True
            stop()
            pool.shutdown(cancel_futures=True)
    records = [done[key[id(c)]] for c in chosen if key[id(c)] in done]
    if interrupted:
        print(f"\nmutate: interrupted after {len(records)} of {len(chosen)} mutants; "
              "the same command goes on from there", flush=True)
    lines = report(records, seed, unlinked)
    print("\n" + "\n".join(lines))
    (scratch / f"report-seed{seed}-n{mutants}-{selection}.txt").write_text("\n".join(lines) + "\n")
    return 130 if interrupted else 0

if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit("mutate: interrupted")
