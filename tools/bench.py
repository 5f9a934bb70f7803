#!/usr/bin/env python3
"""KVAL benchmarks: make bench [RUNS=3] prints figures and targets, failing nothing. In QEMU, read-ahead on and
off in turn, a machine per run: boot (banner to first prompt), ldapp (a 60 KB application, Enter to its output),
ldbmp (a 320 x 200 picture, Enter to graphics mode), rdfile (three clusters, Enter to prompt, less the waits for the
keys that answer its pauses), each beside the sleeps the code fixes (OPERATIONS), and idle (QEMU's host CPU over
10 s at the prompt). Then timer_sleep(100) in the test build against the wall clock, and the host heap benchmark."""

import os, re, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
import images  # noqa: E402
from kval import ROWS, Machine, is_welcome  # noqa: E402

BUILD = os.path.join(ROOT, "build")
IMAGES = {"on": f"{BUILD}/kval.img", "off": f"{BUILD}/bench-noreadahead/kval.img"}
SMALL_APP = f"{BUILD}/apps/disk/apps/helloasm.kvx"
RUNS, POLL, TIMEOUT = int((sys.argv[1:] or [3])[0]), 0.005, 60

def constant(path, name):
    return int(re.search(rf"constexpr\s+\w+\s+{name}\s*=\s*(\d+)\s*;", open(os.path.join(ROOT, path)).read())[1])

HZ = constant("cpu/timer.h", "TICK_HZ")
SETTLE = constant("drivers/floppy.cpp", "MOTOR_SPIN_TICKS")  # after every motor write
# Every floppy_motor call writes the motor bit and settles, and the motor goes on and off around each step.
# boot: the recalibration, the root and FAT caches, the splash's fat_open and read, then the splash. ldapp:
# exe_load's fat_open, app_bootstrap. ldbmp: fat_open, read_picture. rdfile: fat_open, the clusters.
# (Operation: fixed ticks, target ratio.)
OPERATIONS = {"boot": (10 * SETTLE + constant("boot/screens.cpp", "SPLASH_SECONDS") * HZ, 1.1),
              "ldapp": (4 * SETTLE, 1.3), "ldbmp": (4 * SETTLE, 1.3), "rdfile": (4 * SETTLE, None)}
IDLE_TARGET = 10.0  # per cent of one host core

def watch(machine, predicate, what, timeout=TIMEOUT, look=Machine.screen, poll=POLL):
    """Polls the screen (or what `look` gives) until predicate(it) holds: (time of the last look that failed, time
    of the look that held)."""
    deadline, before = time.monotonic() + timeout, time.monotonic()
    while not predicate(look(machine)):
        if time.monotonic() > deadline or not machine.running():
            raise RuntimeError(f"no {what} after {timeout} s\n{machine.report()}")
        before = time.monotonic()
        time.sleep(poll)
    return before, time.monotonic()

def prompt(s):
    return any(s.row(y) == "KVAL >" for y in range(ROWS))

def graphics(m):  # 640 x 400 on the adapter: QEMU's doubled 320 x 200
    m.qmp.command("screendump", filename=f"{m.dir}/bench.ppm")
    return open(f"{m.dir}/bench.ppm", "rb").read(64).split(maxsplit=3)[1:3] == [b"640", b"400"]

def ask(machine, command, question, answer):
    """Runs `command` on a cleared screen and answers its question; the time Enter is then pressed."""
    machine.type_text("cls")
    machine.send_key("ret")
    watch(machine, lambda s: s.row(1) == "KVAL >" and not s.row(0) and not s.row(2), "cleared screen")
    time.sleep(0.2)  # the prompt is drawn before the shell reads keys: a key typed at once may be lost
    machine.type_text(command)
    machine.send_key("ret")
    watch(machine, lambda s: s.contains(question), repr(question))
    machine.type_text(answer)
    watch(machine, lambda s: s.contains(question + answer), f"the echo of {answer!r}")
    started = time.monotonic()
    machine.press("ret")
    return started

def cpu_seconds(pid):  # user and system time, from /proc/PID/stat
    return sum(map(int, open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[11:13])) / os.sysconf("SC_CLK_TCK")

def one_run(image):
    with Machine(image, memory=32) as m:
        figures = {}
        shown = watch(m, lambda s: s.row(5).startswith("Kestrel Vale (KVAL) Version : "), "banner", 120)[1]
        figures["boot"] = watch(m, lambda s: is_welcome(s) and s.row(18) == "KVAL >", "first prompt")[1] - shown
        time.sleep(1)
        used, began = cpu_seconds(m.process.pid), time.monotonic()
        time.sleep(10)
        figures["idle"] = 100 * (cpu_seconds(m.process.pid) - used) / (time.monotonic() - began)
        began = ask(m, "ldapp", "Please enter the application path > ", "big.kvx")
        figures["ldapp"] = watch(m, lambda s: s.contains("Hello from KVAL, in assembly!"), "output")[1] - began
        watch(m, prompt, "the prompt after the application")
        began = ask(m, "ldbmp", "Please enter the path of the bitmap > ", "a:\\pics\\vale.bmp")
        figures["ldbmp"] = watch(m, lambda s: graphics(m), "graphics mode")[1] - began
        m.press("ret")
        watch(m, prompt, "the prompt after the picture")
        began, waited = ask(m, "rdfile", "Please enter the file path > ", "three.txt"), 0.0
        for text in ["---Press any key to continue", "Press \"Enter\" for yes or \"ESC\" for no."] * 2 + [
                "---Press any key to continue"]:
            missed, seen = watch(m, lambda s: s.contains(text), repr(text))
            m.press("ret")
            waited += time.monotonic() - (missed + seen) / 2  # the wait for the key, taken off
            watch(m, lambda s: not s.contains(text), f"{text!r} erased")
        figures["rdfile"] = watch(m, prompt, "the prompt after the file")[1] - began - waited
        return figures

def sleep_seconds():
    """timer_sleep(100) in the test build, from its debug console's lines."""
    with Machine(f"{BUILD}/test/kval.img", memory=32, test="sleep=100") as m:
        start, done = (watch(m, lambda out: f"KVALTEST sleep 100 {word}\n" in out, word, 120, Machine.debug_output,
                             0.001)[1] for word in ("start", "done"))
        return done - start

def main():
    with tempfile.TemporaryDirectory(prefix="kval-bench-") as folder:
        app = open(SMALL_APP, "rb").read().ljust(60 * 1024, b"\0")  # the image region holds zeros anyway
        text = b"".join(b"benchmark text, line %03d\r\n" % n for n in range(60))[:2 * 512 + 300]
        disks = {k: images.variant(v, f"{folder}/{k}.img", {"BIG.KVX": app, "THREE.TXT": text})
                 for k, v in IMAGES.items()}
        runs = {"on": [], "off": []}
        for _ in range(RUNS):
            for setting in runs:
                runs[setting].append(one_run(disks[setting]))
    print(f"median of {RUNS} runs; a tick is {1000 // HZ} ms\n"
          f"{'operation':8} {'read-ahead':>10} {'measured':>10} {'fixed waits':>12} {'ratio':>6}  target  (all runs)")
    for key, (ticks, target) in [*OPERATIONS.items(), ("idle", (None, None))]:
        for setting, results in runs.items():
            median, values = statistics.median(r[key] for r in results), ", ".join(f"{r[key]:.3f}" for r in results)
            if key == "idle":
                verdict = f"< {IDLE_TARGET:g} % " + ("met" if median < IDLE_TARGET else "MISSED")
                print(f"{key:8} {setting:>10} {median:>8.1f} %  {'-':>11} {'-':>6}  "
                      f"{verdict if setting == 'on' else ''}  ({values})")
                continue
            ratio = median / (ticks / HZ)
            verdict = f"<= {target}x " + ("met" if ratio <= target else "MISSED") if target and setting == "on" else ""
            print(f"{key:8} {setting:>10} {median:>8.3f} s {ticks / HZ:>10.3f} s {ratio:>6.2f}  {verdict}  ({values})")
    values = [sleep_seconds() for _ in range(RUNS)]
    print(f"timer_sleep(100) wall clock: median {statistics.median(values):.3f} s (about 1 s expected), "
          + ", ".join(f"{v:.3f}" for v in values))
    print("host heap benchmark:", flush=True)
    sys.exit(subprocess.run([f"{ROOT}/tests/tools/run32.sh", f"{BUILD}/host/heap_bench"],
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0")).returncode)

if __name__ == "__main__":
    main()
