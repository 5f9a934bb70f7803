"""KVAL machines for the system tests, benchmarks and screenshots: a private copy of
a floppy image in qemu-system-i386, driven over QMP (screen at 0xB8000, keys, floppy,
debug console at port 0xE9, speaker to WAV); bochs.BochsMachine starts, reads and types differently."""

import array
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import wave

QEMU = os.environ.get("KVAL_QEMU", "qemu-system-i386")
# QEMU without acceleration, several on two cores: waits are generous, KVAL_TIMEOUT_SCALE stretches them.
TIMEOUT_SCALE = float(os.environ.get("KVAL_TIMEOUT_SCALE", "1"))
BOOT_TIMEOUT = 90.0
COLS, ROWS = 80, 25


def scaled(seconds):
    return seconds * TIMEOUT_SCALE


class QMP:
    """A minimal synchronous QMP client; events are dropped."""

    def __init__(self, path, alive):
        deadline = time.monotonic() + scaled(30)
        while True:
            self.sock = socket.socket(socket.AF_UNIX)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or not alive():
                    raise
                time.sleep(0.05)
        self.replies = self.sock.makefile("rb")
        self._read(scaled(30))  # the greeting
        self.command("qmp_capabilities")

    def _read(self, timeout):
        self.sock.settimeout(timeout)
        return json.loads(self.replies.readline() or '{"event": "QMP closed"}')

    def command(self, name, timeout=30.0, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while "return" not in (reply := self._read(scaled(timeout))):
            if "error" in reply or reply["event"] == "QMP closed":
                raise RuntimeError(f"{name}: {reply}")
        return reply["return"]


class Screen(bytes):
    """The 80 x 25 text screen: code page 437 bytes and attributes."""

    def cell(self, x, y):
        return tuple(self[(y * COLS + x) * 2:(y * COLS + x) * 2 + 2])

    def chars(self, y):
        return self[y * COLS * 2:(y + 1) * COLS * 2:2]

    def row(self, y, strip=True):
        text = self.chars(y).decode("cp437")
        return text.rstrip() if strip else text

    def rows(self):
        return [self.row(y) for y in range(ROWS)]

    def last_row(self):
        return ([r for r in self.rows() if r.strip()] or [""])[-1]

    def contains(self, text):
        return any(text in self.row(y, strip=False) for y in range(ROWS))

    def __str__(self):
        return "\n".join(f"{y:2}|{self.row(y, strip=False)}| " + " ".join(
            f"{a:02X}" for a in sorted(set(self[y * 160 + 1:(y + 1) * 160:2]))) for y in range(ROWS))


PLAIN_KEYS = {" ": "spc", "\n": "ret", "\t": "tab", "\b": "backspace", "-": "minus", "=": "equal",
              "[": "bracket_left", "]": "bracket_right", ";": "semicolon", "'": "apostrophe",
              "`": "grave_accent", "\\": "backslash", ",": "comma", ".": "dot", "/": "slash"}
SHIFTED_KEYS = dict(zip('!@#$%^&*()_+{}:"~|<>?', "1234567890-=[];'`\\,./"))


def qcode_for(char):
    """The qcodes that type char on a US keyboard."""
    if char.isascii() and (char.islower() or char.isdigit()):
        return [char]
    if char.isascii() and char.isupper() or char in SHIFTED_KEYS:
        return ["shift", qcode_for(SHIFTED_KEYS.get(char, char.lower()))[0]]
    return [PLAIN_KEYS[char]]


class Machine:
    """A private copy of `image` booted: memory in MiB; test, the test build's check ("raise=N",
    "overflow" or "sleep=N", tests/kernel/hooks.cpp); no_reboot, a reset ends QEMU; audio, the speaker."""

    def __init__(self, image, memory=32, test=None, no_reboot=False, audio=False):
        self.image, self.memory, self.test, self.no_reboot, self.audio = image, memory, test, no_reboot, audio
        self.dir = self.process = self.qmp = self.log = None

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="kval-")
        self.disk, self.log_path, self.debug_path, self.wav_path = (
            os.path.join(self.dir, n) for n in ("floppy.img", "machine.log", "debugcon.txt", "speaker.wav"))
        shutil.copyfile(self.image, self.disk)
        self.started_at = time.monotonic()
        try:
            self.launch()
        except Exception as exc:
            report = self.report()
            self.close()
            raise RuntimeError(f"the machine did not start: {exc}\n{report}") from exc
        return self

    def launch(self):
        opt = lambda value: value.replace(",", ",,")  # noqa: E731 (QEMU doubles commas in values)
        socket_path = os.path.join(self.dir, "qmp.sock")
        # The test build's check: the byte a read of port 0xE9 returns (tests/kernel/hooks.cpp).
        name, _, number = (self.test or "none=0").partition("=")
        check = {"raise": 0, "overflow": 0x20, "sleep": 0x40, "none": 0}[name] + int(number or "0", 0)
        audio = f"wav,id=snd0,path={opt(self.wav_path)}" if self.audio else "none,id=snd0"
        self.args = [QEMU, "-drive", f"file={opt(self.disk)},if=floppy,format=raw", "-boot", "a",
                     "-m", str(self.memory), "-display", "none", "-monitor", "none", "-serial", "none",
                     "-parallel", "none", "-nic", "none", "-qmp", f"unix:{socket_path},server=on,wait=off",
                     "-audiodev", audio, "-machine", "pcspk-audiodev=snd0", "-chardev",
                     f"file,id=debugcon,path={opt(self.debug_path)}", "-device", f"isa-debugcon,chardev=debugcon,readback={check}"]
        self.args += ["-no-reboot"] if self.no_reboot else []
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.qmp = QMP(socket_path, self.running)

    def close(self):
        """Stops the machine and removes its files (kept with KVAL_KEEP=1)."""
        self.stop()
        self.log = self.log and self.log.close()
        if self.dir and not os.environ.get("KVAL_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def stop(self):
        """Ends QEMU; a QMP quit lets the WAV writer finish its file."""
        if self.running() and self.qmp is not None:
            with contextlib.suppress(Exception):
                self.qmp.command("quit", timeout=5)
                self.process.wait(timeout=scaled(10))
        self.kill()
        self.qmp = self.qmp and self.qmp.sock.close()

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    __enter__ = start

    def __exit__(self, *exc):
        self.close()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def pause(self):  # memory, registers and screen stay readable
        self.qmp.command("stop")

    def resume(self):
        self.qmp.command("cont")

    def wait_exit(self, timeout):  # power-off, or a reset under no_reboot
        try:
            return self.process.wait(timeout=scaled(timeout))
        except subprocess.TimeoutExpired as exc:
            raise AssertionError(f"the machine still runs after {timeout} s\n{self.report()}") from exc

    def machine_log(self, name="log_path"):
        try:
            with open(getattr(self, name), "rb") as f:
                return f.read().decode("latin-1")
        except (OSError, AttributeError):
            return ""

    debug_output = lambda self: self.machine_log("debug_path")  # noqa: E731

    def report(self):
        try:
            screen = str(self.screen())
        except Exception as exc:
            screen = f"unavailable: {exc!r}"
        return (f"machine: {os.path.basename(self.image)} -m {self.memory} test={self.test!r}\nscreen:\n{screen}\n"
                f"debug console (tail):\n{self.debug_output()[-2000:]}\nlog (tail):\n{self.machine_log()[-2000:]}")

    def wait_for(self, condition, timeout, what):
        """Polls condition() until it returns something true, and returns that."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            if not self.running():
                raise AssertionError(f"the machine ended while waiting for {what}\n{self.report()}")
            if value := condition():
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}\n{self.report()}")
            time.sleep(0.1)

    def wait_for_screen(self, predicate, timeout=BOOT_TIMEOUT, what="a screen"):
        return self.wait_for(lambda: (lambda s: s if predicate(s) else None)(self.screen()), timeout, what)

    def wait_for_text(self, text, timeout=BOOT_TIMEOUT, row=None):
        return self.wait_for_screen(lambda s: text in s.row(row) if row is not None else s.contains(text),
                                    timeout, f"{text!r} on row {row}")

    def wait_for_prompt(self, timeout=BOOT_TIMEOUT):
        return self.wait_for_screen(lambda s: is_welcome(s) and s.row(18) == "KVAL >", timeout, "the first prompt")

    def screen(self):
        return Screen(self.pmemsave(0xB8000, COLS * ROWS * 2))

    def pmemsave(self, address, size):
        path = os.path.join(self.dir, "dump.bin")
        self.qmp.command("pmemsave", val=address, size=size, filename=path)
        with open(path, "rb") as f:
            return f.read()

    def hmp(self, command_line):
        return self.qmp.command("human-monitor-command", **{"command-line": command_line})

    def flags(self):  # EFLAGS
        return int(re.search(r"\bEFL=(\w+)", self.hmp("info registers")).group(1), 16)

    def floppy(self):
        return next(b["device"] for b in self.qmp.command("query-block") if b["device"].startswith("floppy"))

    def eject_floppy(self):
        self.qmp.command("eject", device=self.floppy(), force=True)

    def change_floppy(self, image):
        self.qmp.command("blockdev-change-medium", device=self.floppy(), filename=str(image), format="raw")

    def send_key(self, *qcodes, hold_ms=100):  # pressed together, then released
        self.qmp.command("send-key", keys=[{"type": "qcode", "data": q} for q in qcodes], **{"hold-time": hold_ms})

    def press(self, qcode):
        self.send_key(qcode, hold_ms=0)

    def type_text(self, text):
        """Types text where it is echoed, each key once the one before has shown:
        the keyboard driver keeps one key, which the next would replace. A space
        over a blank cell shows nothing, so after it the next key waits a while;
        after a newline the caller waits for what it brings."""
        for char in text:
            before = self.screen()
            self.send_key(*qcode_for(char))
            if char == " ":
                time.sleep(0.5)
            elif char != "\n":
                self.wait_for_screen(lambda s: s != before, 15, f"the echo of {char!r}")

    def speaker_tone(self, threshold=2000):
        """Stops QEMU; (Hz, seconds) of the sound from its first to last loud sample, by upward crossings."""
        self.stop()
        with open(self.wav_path, "rb") as f:
            data = f.read()
        try:  # QEMU completes the header only when it closes the file
            with wave.open(self.wav_path, "rb") as w:
                rate, channels = w.getframerate(), w.getnchannels()
        except (wave.Error, EOFError):
            rate, channels = 44100, 2
        samples = array.array("h", data[44:len(data) - len(data) % 2])[::channels]
        loud = [i for i, s in enumerate(samples) if abs(s) > threshold]
        if not loud:
            return 0.0, 0.0
        span = samples[loud[0]:loud[-1] + 1]
        mean = sum(span) / len(span)
        return sum(1 for a, b in zip(span, span[1:]) if a < mean <= b) * rate / len(span), len(span) / rate


def is_welcome(screen):
    return (screen.row(13).startswith("Kestrel Vale (KVAL) Version 0.0.7 Alpha - 3")
            and screen.row(17).startswith("*" * 40))
