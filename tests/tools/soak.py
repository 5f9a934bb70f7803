#!/usr/bin/python3
"""Soak run, in one QEMU: loads and kills the counter application, starts the
division-by-zero application, raises every processor exception once from its
own program and overflows a program's stack, many times over, with mem's Used
Size before and after. Nothing an application holds may stay behind, so the
two must be equal; every fault must end with its message and the machine must
never reset (-no-reboot: the next wait fails). The exit status says whether
all held. Not part of make test: at a few seconds a start it takes a while.

usage: tests/tools/soak.py [--rounds N] [--overflows M]
       (N load/kill cycles and N faulting starts, 200; M stack overflows, 50)
"""

import argparse
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))

import console as cm  # noqa: E402
import images  # noqa: E402
from kval import Machine  # noqa: E402


def run(session, path, message):
    """Starts the program at `path` on a cleared screen; waits for its report and the prompt after it."""
    session.cls().ldapp(path)
    if message:
        session.fault_report(path.rsplit("\\", 1)[-1].upper(), message)
    session.prompt().expect(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--overflows", type=int, default=50)
    arguments = parser.parse_args()
    image = images.faults(ROOT / "build" / "kval.img", Path(tempfile.mkdtemp()) / "soak.img")
    with Machine(image, no_reboot=True) as machine:
        session = cm.Session(machine)
        before = session.cls().mem()[2]
        print(f"Used Size before: {before} KB", flush=True)
        for n in range(1, arguments.rounds + 1):
            run(session, "a:\\apps\\counter.kvx", None)
            session.ask("kill", "\nPlease enter the process's PID > ", "2").prints(
                cm.LIGHT_CYAN, "\nThe application (COUNTER.KVX) with PID (2) had been killed.").prompt().expect(timeout=30)
            run(session, "a:\\apps\\divzero.kvx", "Division By Zero")
            if n % 20 == 0:
                print(f"{n} load/kill cycles and faulting starts", flush=True)
        for name, message in images.FAULT_MESSAGES.items():
            run(session, f"a:\\{name}.kvx", message)
            print(f"{name}: {message or 'returns'}", flush=True)
        for n in range(arguments.overflows):
            session.cls().ldapp("a:\\apps\\recurse.kvx").prints(cm.WHITE, "\nGoing down...")
            session.fault_report("RECURSE.KVX", "Page Fault").prompt().expect(timeout=30)
        after = session.cls().mem()[2]
        print(f"{arguments.overflows} stack overflows; Used Size after: {after} KB")
    if before != after:
        print("soak: the Used Size changed", file=sys.stderr)
    return int(before != after)


if __name__ == "__main__":
    sys.exit(main())
