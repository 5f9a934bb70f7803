#!/usr/bin/python3
"""The documents against the code: the SDK's call table and key codes, the
handbook's start-up steps, the command counts and the processor named
against the sources, the built code against the processor, and the SDK's
out-of-tree recipe built as a reader would. usage: docs-check.py ARCH_FLAGS BUILD"""

import re
import subprocess
import sys
import tempfile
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


def section(text, heading):
    return text.split(heading, 1)[1].split("\n## ", 1)[0]


guide, handbook, readme = read("sdk/README.md"), read("docs/handbook.md"), read("README.md")
kval_h, kval_inc = read("sdk/kval.h"), read("sdk/kval.inc")

calls = {n: int(v) for n, v in re.findall(r"SYS_(\w+) = (\d+)", read("proc/syscall.h"))}
check("kval.inc call numbers", {n: int(v) for n, v in re.findall(r"%define KVAL_(\w+) +(\d+)\s", kval_inc) if n in calls}, calls)
check("kval.h call numbers", sorted(int(v) for v in re.findall(r"detail::call\((\d+)", kval_h)), sorted(calls.values()))
table = re.findall(r"^\| (\d+) \| `(\w+)\(", section(guide, "## System calls"), re.M)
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
check("README's command count", re.search(r"command shell with (\d+) commands", readme).group(1), str(len(commands)))
check("the handbook's help caption", re.search(r"the (\w+) commands with a line each", handbook).group(1), NUMBERS[len(commands)])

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
