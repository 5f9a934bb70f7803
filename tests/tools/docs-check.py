#!/usr/bin/python3
"""The documents against the code: the SDK's call table and key codes, the handbook's start-up steps, messages,
command sections, pictures and counts and the processor named against the sources, the built code against the
processor, and the SDK's out-of-tree recipe built as a reader would. usage: docs-check.py ARCH_FLAGS BUILD"""

import re, subprocess, sys, tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ARCH, BUILD = re.search(r"-march=(\w+)", sys.argv[1]).group(1), ROOT / sys.argv[2]
# Instructions newer than the 486 that the compiler could emit for ordinary code.
NEWER = re.compile(r"\s(cmov\w*|fcmov\w*|f[u]?comip?|cmpxchg8b)\s")
NUMBERS = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty".split()
problems = []

def read(path):
    return (ROOT / path).read_text()
def check(what, found, wanted):
    if found != wanted:
        if isinstance(found, dict):  # only the entries that differ
            found, wanted = ({k: v for k, v in a.items() if b.get(k) != v} for a, b in ((found, wanted), (wanted, found)))
        problems.append(f"{what}: the document has {found}, the code {wanted}")

guide, handbook, readme = read("sdk/README.md"), read("docs/handbook.md"), read("README.md")
kval_h, kval_inc = read("sdk/kval.h"), read("sdk/kval.inc")

calls = {n: int(v) for n, v in re.findall(r"SYS_(\w+) = (\d+)", read("proc/syscall.h"))}
check("kval.inc call numbers", {n: int(v) for n, v in re.findall(r"%define KVAL_(\w+) +(\d+)\s", kval_inc) if n in calls}, calls)
check("kval.h call numbers", sorted(int(v) for v in re.findall(r"detail::call\((\d+)", kval_h)), sorted(calls.values()))
table = re.findall(r"^\| (\d+) \| `(\w+)\(", guide.split("## System calls", 1)[1].split("\n## ", 1)[0], re.M)
wrappers = dict(re.findall(r"inline [\w:]+ (\w+)\([^)]*\)\s*\{[^{}]*?detail::call\((\d+)", kval_h))
check("the guide's call table", [(int(n), w) for n, w in table], [(int(wrappers.get(w, 0)), w) for n, w in table])
check("the guide's call table numbers", [int(n) for n, _ in table], sorted(calls.values()))
check("the guide's call count", re.search(r"through (\d+) system calls", guide).group(1), str(len(calls)))

keys = {n: int(v, 16) for n, v in re.findall(r"KEY_(\w+) = (0x\w+)", read("drivers/keyboard.h")) if n != "NONE"}
header_keys = {n: int(v, 0) for n, v in re.findall(r"KEY_(\w+) = (\w+)", kval_h)}
check("kval.h key codes", {n: header_keys.get(n) for n in keys}, keys)
check("kval.inc key codes", {n: int(v, 0) for n, v in re.findall(r"KVAL_KEY_(\w+) +(\w+)", kval_inc)}, header_keys)
listed = set()
for first, last in re.findall(r"(0x0[EF]\w\w)(?:-(0x0[EF]\w\w))?", guide.split("**Key codes**", 1)[1].split("\n- ", 1)[0]):
    listed |= set(range(int(first, 16), int(last or first, 16) + 1))
check("the guide's key codes", sorted(listed), sorted(keys.values()))

steps = re.findall(r'progress_step\("([^"]+)"', read("boot/startup.cpp"))
rows = re.findall(r"^\| `([^`]+)` \|", handbook.split("The status line names")[1].split("Then the splash")[0], re.M)
check("the handbook's start-up steps", rows[1:], steps)

commands = [w for w in re.findall(r'\{"(\w*)", \w+\}', read("shell/shell.cpp")) if w]
headings = "\n".join(re.findall(r"^#{2,4} .*$", handbook, re.M))
check("the handbook's command sections", [w for w in commands if f"`{w}`" in headings], commands)
pictures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", handbook)
check("the handbook's pictures", [p for p in pictures if (ROOT / "docs" / p).is_file()], pictures)
check("README's command count", re.search(r"command shell with (\d+) commands", readme).group(1), str(len(commands)))
check("the handbook's help caption", re.search(r"the (\w+) commands with a line each", handbook).group(1), NUMBERS[len(commands)])

# Every code span in a Message column of the handbook is a text the system prints: `<...>` stands for a part it fills
# in, every other part is a whole line of a string literal of the kernel, its %s, %i, %x and %c filled in.
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:\\.|[^\'\\\n])\'|"((?:\\.|[^"\\\n])*)"', re.S)
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
PLACEHOLDERS = {"%s": ".+", "%i": "-?[0-9]+", "%x": "[0-9A-F]+", "%c": "."}
patterns = set()
for path in sorted(p for d in ("boot", "cpu", "display", "drivers", "fs", "lib", "mm", "proc", "shell")
                   for p in (ROOT / d).glob("*.[ch]*")):
    literals, end = [], None  # adjacent literals joined, escapes undone
    for match in TOKEN.finditer(path.read_text()):
        if match.group(1) is not None:
            value = re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", lambda e: chr(int(e.group(1)[1:], 16))
                           if e.group(1)[0] == "x" else ESCAPES[e.group(1)], match.group(1))
            gap = end is not None and not match.string[end:match.start()].strip()
            literals[-1:] = [literals[-1] + value] if gap else literals[-1:] + [value]
        end = match.end() if match.group(1) is not None else None
    for line in "\n".join(literals).split("\n"):
        parts = re.split(r"(%[sixc])", line.strip())
        if "".join(parts[::2]):  # a bare "%s" would match anything
            patterns.add(re.compile("".join(PLACEHOLDERS.get(p, re.escape(p)) for p in parts)))
quoted, in_table = [], False
for number, line in enumerate(handbook.split("\n"), 1):
    cell = line.strip().strip("|").split("|")[0].strip() if line.startswith("|") else None
    in_table = cell is not None and (in_table or cell == "Message")
    if in_table and not set(cell) <= set("-: "):
        quoted += [(number, piece.strip()) for span in re.findall(r"`([^`]+)`", cell)
                   for piece in re.split(r"<[^>]*>", span) if piece.strip()]
check("the handbook's count of quoted messages over 100", len(quoted) > 100, True)
problems += [f"handbook.md:{n}: {piece!r} is not in the sources" for n, piece in quoted
             if not any(p.fullmatch(piece) for p in patterns)]

recipe = re.search(r"\*\*Anywhere else\.\*\*.*?```sh\n(.*?)```", guide, re.S).group(1)
for name, text in (("README.md", readme), ("the guide's recipe", recipe)):
    check(f"the processor {name} builds for", re.findall(r"-march=(\w+)", text), [ARCH])
check("the processor the handbook names", "built for the 486" in handbook, ARCH == "i486")
for elf in [BUILD / "kernel.elf", *sorted((BUILD / "apps" / "obj").rglob("*.elf"))]:
    code = subprocess.run(["objdump", "-d", str(elf)], capture_output=True, text=True, check=True).stdout
    sse = elf.name == "kernel.elf" and re.search(r"%xmm|%mm\d", code)
    if NEWER.search(code) or sse:
        problems.append(f"{elf.relative_to(ROOT)}: {(NEWER.search(code) or sse).group(0).strip()}, newer than -march={ARCH}")

with tempfile.TemporaryDirectory() as scratch:
    (Path(scratch) / "myapp.cpp").write_text(read("apps/hello.cpp"))
    script = re.sub(r"^KVAL=.*$", f"KVAL={ROOT}", recipe, flags=re.M)
    built = subprocess.run(["bash", "-ec", script], cwd=scratch, capture_output=True, text=True)
    kvx = Path(scratch) / "MYAPP.KVX"
    if built.returncode != 0 or not kvx.is_file():
        problems.append(f"the guide's out-of-tree recipe fails:\n{built.stderr}")
    elif kvx.read_bytes() != (BUILD / "apps/disk/apps/hello.kvx").read_bytes():
        problems.append("the guide's out-of-tree recipe builds hello.cpp unlike make")

print("\n".join(problems) or "docs-check: the documents agree with the code")
sys.exit(1 if problems else 0)
