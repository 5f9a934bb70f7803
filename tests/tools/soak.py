#!/usr/bin/python3
"""Soak run in one QEMU: counter loaded and killed, every exception raised, a stack overflowed,
many times; each fault must end with its message and mem's Used Size stay the same.

usage: tests/tools/soak.py [--rounds N] [--overflows M]   (defaults 200 and 50)"""

import argparse
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))

import console as cm  # noqa: E402
import images  # noqa: E402
from kval import Machine  # noqa: E402

KILLED = "\nThe application (COUNTER.KVX) with PID (2) had been killed."


def run(session, path, message, prints=""):
    session.cls().ldapp(path).prints(cm.WHITE, prints)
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
        for n in range(1, arguments.rounds + 1):
            run(session, "a:\\apps\\counter.kvx", None)
            session.ask("kill", cm.PID_QUESTION, "2").prints(cm.LIGHT_CYAN, KILLED).prompt().expect(30)
            run(session, "a:\\apps\\divzero.kvx", "Division By Zero")
            if n % 20 == 0:
                print(f"{n} load/kill cycles and faulting starts", flush=True)
        for name, message in images.FAULT_MESSAGES.items():
            run(session, f"a:\\{name}.kvx", message)
        for n in range(arguments.overflows):
            run(session, "a:\\apps\\recurse.kvx", "Page Fault", "\nGoing down...")
        after = session.cls().mem()[2]
    print(f"Used Size before {before} KB, after {after} KB")
    return int(before != after)


if __name__ == "__main__":
    sys.exit(main())
