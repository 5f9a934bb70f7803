"""The shell, whole screens: help, cpuven, exact command matching, questions, procs, kill and
ldapp refusals, beep and restart on the real speaker and reset line."""

import re

import pytest

import console as cm
import images
from conftest import ROOT

# The help text is the shell's own table; what is checked is how it shows.
HELP_LINES = re.search(r"HELP_LINES\[\] = \{(.*?)\};", (ROOT / "shell" / "shell.cpp").read_text(), re.S).group(1)
HELP = f"\n{cm.VERSION} Help :" + "".join(re.findall(r'"((?:\\.|[^"])*)"', HELP_LINES)).replace("\\n", "\n")
QUESTION = '\nAre you sure that you want to {} the computer ?\nPress "Enter" for yes or "ESC" for no.'


@pytest.fixture(scope="module")
def session(module_boot, release_image, tmp_path_factory):
    image = images.variant(release_image, tmp_path_factory.mktemp("shell") / "kval.img", folders=["FOLDER.KVX"],
                           files={"EMPTY.KVX": b"", "BAD.KVX": b"KVALME1 A \xe9\x05\x01\x00\x00" + b"\x90" * 64})
    return cm.Session(module_boot(image))


def unknown(line):
    return f"\n'{line}' is unknown command "


def test_help_and_cpuven(session):
    session.command("help").prints(cm.LIGHT_CYAN, HELP).prompt().expect()
    # QEMU's default processor names its vendor in CPUID leaf 0.
    screen = session.command("cpuven").machine.wait_for_screen(lambda s: s.last_row() == "KVAL >", 15, "cpuven")
    vendor = [r for r in screen.rows() if r.startswith("The vendor of the CPU is : ")][-1]
    assert vendor.split(" : ")[-1] in ("GenuineIntel", "AuthenticAMD"), vendor
    session.prints(cm.LIGHT_CYAN, "\n" + vendor).prompt().expect()  # mem: test_boot


def test_lines_match_only_whole_lower_case_words(session):
    session.cls()
    session.enter().prompt().expect()  # an empty line does nothing
    for line in ("HELP", "rdsecasci", " help", "help "):  # editing and a full line: the unit tests
        session.command(line).prints(cm.LIGHT_RED, unknown(line)).prompt().expect()
    for word in ("restart", "shutdown"):  # answered with Esc: nothing happens
        session.command(word).prints(cm.WHITE, QUESTION.format(word)).expect()
        session.key("y").key("esc").prompt().expect()  # y is no answer: a beep, nothing printed


def test_procs_kill_and_ldapp_refuse_what_they_cannot_do(session):
    session.procs()
    for answer, message in (("0", "You cannot kill a system process."), ("1", "You cannot kill a system process."),
                            ("7", "Invalid PID."), ("x", "You cannot kill a system process."), ("4", "Invalid PID.")):
        session.ask("kill", cm.PID_QUESTION, answer).prints(cm.LIGHT_RED, "\n" + message).prompt().expect()
    session.ask("kill", cm.PID_QUESTION, "").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()
    for answer, message in (("missing.kvx", "Cannot find the executable."), ("a:\\readme.txt", "Invalid Executable."),
                            ("folder.kvx", "Cannot find the executable."), ("empty.kvx", "Internal Error."),
                            ("bad.kvx", "Invalid Executable.")):
        session.ldapp(answer).prints(cm.LIGHT_RED, "\n" + message).prompt().expect()
    session.ldapp("").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()
    session.procs()  # the failed starts were reaped


def test_beep_an_unknown_command_and_restart(module_boot, release_image):
    # Each beep sounds about 500 Hz for about 200 ms (QEMU records no silence
    # between them); restart resets the machine, which ends QEMU under -no-reboot.
    session = cm.Session(module_boot(release_image, audio=True, no_reboot=True))
    session.command("beep").prompt().expect()
    session.command("bogus").prints(cm.LIGHT_RED, unknown("bogus")).prompt().expect()
    session.command("restart").prints(cm.WHITE, QUESTION.format("restart")).expect()
    session.enter().prints(cm.LIGHT_CYAN, "\n\n\nKVAL is restarting...").expect()
    session.machine.wait_exit(timeout=20)
    frequency, duration = session.machine.speaker_tone()
    assert 450 <= frequency <= 550 and 0.3 <= duration <= 0.8, (frequency, duration)
