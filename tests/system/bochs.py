"""KVAL machines in Bochs, stricter than QEMU and logging what it dislikes: keys through
its rfb display (a minimal RFB 3.3 client), memory read with the debugger's writemem
between slices ended by time breakpoints (not SIGINT: Bochs logs from its signal
handler, which deadlocks when the signal lands while it writes its log)."""

import contextlib
import os
import re
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

import kval

BOCHS = os.environ.get("KVAL_BOCHS", "bochs-bin")
BOCHSRC = Path(__file__).resolve().parents[2] / "bochsrc.txt"
PROMPT = re.compile(rb"<bochs:\d+> $")
SLICE = 5_000_000  # instructions: 0.1 s of guest time at bochsrc.txt's 50 million a second
POWER_OFF = "ACPI control: soft power off"
RESET = "command 0xfe: reset cpu"
COMPLAINT = re.compile(r"^\d+([ep])\[(\w*) *\] (.*)$", re.M)  # Bochs's errors and panics about the guest
# X key symbols (RFC 6143, 7.5.4) of QEMU's key names; a single character is its own.
KEYSYMS = {**{q: ord(c) for c, q in kval.PLAIN_KEYS.items() if c > " "}, "spc": 0x20, "ret": 0xFF0D, "esc": 0xFF1B,
           "backspace": 0xFF08, "tab": 0xFF09, "shift": 0xFFE1, "ctrl": 0xFFE3}


def keysym(qcode, shifted):
    if len(qcode) > 1:
        return KEYSYMS[qcode]
    return ord(qcode.upper() if shifted and qcode.isalpha() else
               {v: k for k, v in kval.SHIFTED_KEYS.items()}.get(qcode, qcode) if shifted else qcode)


class Debugger:
    """Bochs's debugger, continued slice after slice by a thread unless someone holds it."""

    def __init__(self, process):
        self.process, self.output, self.resumed_at = process, bytearray(), 0
        self.changed, self.io = threading.Condition(), threading.RLock()
        self.held = self.quitting = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while data := self.process.stdout.read1(65536):
            with self.changed:
                self.output += data
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_prompt(self, mark, timeout=30):
        deadline = time.monotonic() + kval.scaled(timeout)
        with self.changed:
            while not PROMPT.search(self.output, mark):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise TimeoutError(f"no Bochs debugger prompt: {bytes(self.output[mark:])[-500:]!r}")
                self.changed.wait(0.5)
            return bytes(self.output[mark:]).decode(errors="replace")

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def command(self, line):
        mark = len(self.output)
        self.send(line)
        return self.wait_prompt(mark)

    def run(self):
        self.wait_prompt(0)
        while self.process.poll() is None:
            with self.io:
                if self.quitting:
                    return
                stopped = PROMPT.search(self.output, self.resumed_at)
                if stopped and not self.held:
                    self.command(f"sb {SLICE}")
                    self.resumed_at = len(self.output)
                    self.send("c")
            with self.changed:
                self.changed.wait(0.2)

    def hold(self, line):
        """Runs a debugger command once the current slice has ended."""
        with self.io:
            self.wait_prompt(self.resumed_at)
            return self.command(line)


class BochsMachine(kval.Machine):
    def launch(self):
        self.rfb = None
        lines = dict(line.split("#", 1)[0].split(":", 1) for line in BOCHSRC.read_text().splitlines()
                     if line.split("#", 1)[0].strip())
        lines.update({"display_library": 'rfb, options="timeout=120"', "megs": str(self.memory), "panic": "action=fatal",
                      "floppya": f"1_44={self.disk}, status=inserted", "log": self.log_path})
        config = os.path.join(self.dir, "bochsrc")
        with open(config, "w") as f:
            f.writelines(f"{key.strip()}: {value.strip()}\n" for key, value in lines.items())
        self.process = subprocess.Popen([BOCHS, "-q", "-f", config], cwd=self.dir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.debugger = Debugger(self.process)
        # Bochs waits 120 s for its display's client; its log, which names the port, comes in blocks.
        port = int(self.wait_for(lambda: re.search(r"listening for connections on port (\d+)", self.machine_log()
                                                   + self.debugger.output.decode(errors="replace")), 100, "the port").group(1))
        self.rfb = socket.create_connection(("127.0.0.1", port), timeout=kval.scaled(30))
        self.rfb.recv(12)  # "RFB 003.00x\n"
        self.rfb.sendall(b"RFB 003.003\n")
        assert self.rfb.recv(4) == b"\0\0\0\1", "RFB security is not None"
        self.rfb.sendall(b"\x01")  # shared
        threading.Thread(target=self._drain, daemon=True).start()
        # The display is set up before the debugger takes its first command.
        threading.Thread(target=self.debugger.run, daemon=True).start()

    def _drain(self):  # the picture Bochs sends unasked: it would stop on a full socket
        try:
            while self.rfb.recv(65536):
                pass
        except (OSError, AttributeError):
            pass

    def stop(self):
        if self.running():
            with contextlib.suppress(Exception):
                with self.debugger.io:
                    self.debugger.quitting = True
                    self.debugger.wait_prompt(self.debugger.resumed_at, 10)
                    self.debugger.send("q")
                self.process.wait(timeout=kval.scaled(10))
        self.kill()
        self.rfb = self.rfb and self.rfb.close()

    def pause(self):
        self.debugger.held = True

    def resume(self):
        self.debugger.held = False

    def wait_for_log(self, pattern, timeout=kval.BOOT_TIMEOUT):
        return self.wait_for(lambda: re.search(pattern, self.machine_log(), re.M), timeout, f"/{pattern}/ in the log")

    def complaints(self):
        return [c for c in COMPLAINT.findall(self.machine_log()) if POWER_OFF not in c[2]]

    def memsave(self, address, size):
        """Linear memory: the kernel maps the first 4 MiB one-to-one, so this reads VGA memory."""
        path = os.path.join(self.dir, "dump.bin")
        answer = self.debugger.hold(f'writemem "{path}" {address:#x} {size}')
        data = open(path, "rb").read() if os.path.exists(path) else b""
        assert len(data) == size, f"writemem gave {len(data)} of {size} bytes: {answer}"
        os.unlink(path)
        return data

    pmemsave = memsave

    def send_key(self, *qcodes, hold_ms=100):
        symbols = [keysym(q, "shift" in qcodes) for q in qcodes]
        for down in (True, False):
            for symbol in symbols if down else reversed(symbols):
                self.rfb.sendall(struct.pack(">BBxxI", 4, int(down), symbol))
            time.sleep(hold_ms / 1000 if down else 0)
