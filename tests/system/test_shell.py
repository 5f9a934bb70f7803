"""The shell in QEMU, each command's whole screen: help, cpuven and mem,
the exact matching of command lines, the restart and shutdown questions,
procs, kill's and ldapp's refusals, and beep and restart on the real speaker
and reset line."""

import pytest

import console as cm
import images

HELP = "".join(f"\n   {word:10} : {text}" for word, text in (
    ("about", "Shows some information about KVAL."), ("beep", "Sends a sound (beep) from the PC speaker."),
    ("cls", "Clears the screen."), ("cpuven", "Shows the vendor of the CPU."),
    ("dir", "Prints the contents of a sepecific directory."), ("help", "Shows this message."),
    ("kill", "Kills a process."), ("ldapp", "Loads an application."), ("ldbmp", "Renders a bitmap to the screen."),
    ("mem", "Shows some information about the memory."), ("procs", "Shows a list of the running processes."),
    ("restart", "Restarts the computer."), ("shutdown", "Prepares your computer to be turned off."),
    ("rdfile", "Reads a file from the floppy disk."), ("rdsec", "Reads a sector from the floppy disk and show it in hex."),
    ("rdsecascii", "Reads a sector fron the floppy disk and show it in ASCII."),
    ("upflpy", "Updates the saved data of the floppy.")))
HELP = (f"\n{cm.VERSION} Help :{HELP}\n               You must use this command when you change the floppy disk."
        "\nNote that the command will be accepted only if you entered it in the lower case."
        "\nPressing CTRL + ENTER at any time will force the CLI to appear, you can use that\n"
        "feature when you need to perform terminating or fixing to any application at any\n"
        "time when you lose the access to the CLI.")
QUESTION = '\nAre you sure that you want to {} the computer ?\nPress "Enter" for yes or "ESC" for no.'
PID_QUESTION = "\nPlease enter the process's PID > "


@pytest.fixture(scope="module")
def session(module_boot, release_image, tmp_path_factory):
    image = images.variant(release_image, tmp_path_factory.mktemp("shell") / "kval.img", folders=["FOLDER.KVX"],
                           files={"EMPTY.KVX": b"", "BAD.KVX": b"KVALME1 A \xe9\x05\x01\x00\x00" + b"\x90" * 64})
    return cm.Session(module_boot(image))


def unknown(line):
    return f"\n'{line}' is unknown command "


def test_help_cpuven_and_mem(session):
    session.command("help").prints(cm.LIGHT_CYAN, HELP).prompt().expect()
    # QEMU's default processor names its vendor in CPUID leaf 0.
    screen = session.command("cpuven").machine.wait_for_screen(lambda s: s.last_row() == "KVAL >", 15, "cpuven")
    vendor = [r for r in screen.rows() if r.startswith("The vendor of the CPU is : ")][-1]
    assert vendor.split(" : ")[-1] in ("GenuineIntel", "AuthenticAMD"), vendor
    session.prints(cm.LIGHT_CYAN, "\n" + vendor).prompt().expect()
    memory, free, used = session.mem()
    assert memory == 32768 and free + used == memory and 0 < used < memory // 2


def test_lines_match_only_whole_lower_case_words(session):
    session.cls()
    session.enter().prompt().expect()  # an empty line does nothing
    for line in ("HELP", "rdsecasci", " help", "help "):
        session.command(line).prints(cm.LIGHT_RED, unknown(line)).prompt().expect()
    # A full line: the 101st key beeps and is not stored; the whole line is compared.
    session.type("x" * 100).key("y")
    session.enter().prints(cm.LIGHT_RED, unknown("x" * 100)).prompt().expect(timeout=60)
    session.type("clsx").key("backspace").console.putc(8)  # Backspace takes back what it echoed.
    session.expect()
    session.enter().console.color(cm.YELLOW).clear()
    session.prompt().expect()
    for word in ("restart", "shutdown"):  # answered with Esc: nothing happens
        session.command(word).prints(cm.WHITE, QUESTION.format(word)).expect()
        session.key("y").key("esc").prompt().expect()  # y is no answer: a beep, nothing printed


def test_procs_kill_and_ldapp_refuse_what_they_cannot_do(session):
    session.procs()
    for answer, message in (("0", "You cannot kill a system process."), ("1", "You cannot kill a system process."),
                            ("7", "Invalid PID."), ("x", "You cannot kill a system process."), ("4", "Invalid PID.")):
        session.ask("kill", PID_QUESTION, answer).prints(cm.LIGHT_RED, "\n" + message).prompt().expect()
    session.ask("kill", PID_QUESTION, "").prints(cm.LIGHT_CYAN, cm.CANCELED).prompt().expect()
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
