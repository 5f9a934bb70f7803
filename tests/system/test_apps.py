"""The sample applications: what each shows, the console and keys they get, faults ending only
them, what they leave (CTRL+ENTER: test_ctrl_enter)."""

import pytest

import console as cm

WAITING = "\nPress keys, Esc to end, or CTRL+ENTER to take the console back."


@pytest.fixture(scope="module")
def session(module_boot, release_image):
    return cm.Session(module_boot(release_image))


@pytest.fixture(scope="module")
def memory_at_start(session):
    return session.mem()


def ldapp(session, name):
    return session.ldapp(f"a:\\apps\\{name}.kvx")


def test_hellos_and_regcheck_print_their_lines_and_faults_end_only_the_application(session, memory_at_start):
    ldapp(session, "hello").prints(cm.LIGHT_GREEN, "\nHello from a KVAL application!")
    session.prints(cm.WHITE, "\nKVAL version code 703.").prompt().expect()
    ldapp(session, "helloasm").prints(cm.LIGHT_CYAN, "\nHello from KVAL, in assembly!").prompt().expect()
    for name, message in (("divzero", "Division By Zero"), ("pgfault", "Page Fault"), ("badop", "Invalid Opcode"),
                          ("gpfault", "General Protection Fault")):
        ldapp(session, name).fault_report(f"{name.upper()}.KVX", message).prompt().expect()
    session.procs()
    ldapp(session, "regcheck").console.color(cm.WHITE).clear()  # it clears the screen first
    session.prints(cm.WHITE, ".\nEvery one of 25 calls kept EBX, ESI, EDI, EBP, ESP and the flags.").prompt().expect()


def test_the_console_goes_to_the_application_and_comes_back(session):
    ldapp(session, "ask").prints(cm.WHITE, "\nWhat is your name ? ").expect()
    session.type("kestrel").enter()
    session.prints(cm.WHITE, '\nShall I greet you in colour ?\nPress "Enter" for yes or "ESC" for no.').expect()
    session.key("y").enter().prints(cm.LIGHT_MAGENTA, "\nHello, kestrel!").prompt().expect()


def test_system_data_outlives_the_application_that_wrote_it(session):
    ldapp(session, "dataget").prints(cm.WHITE, "\nSCORE is not set: run dataput.kvx first.").prompt().expect()
    ldapp(session, "dataput").prints(cm.WHITE, "\nSCORE is now 1234.").prompt().expect()
    ldapp(session, "dataget").prints(cm.WHITE, "\nSCORE is 1234.").prompt().expect()


def test_counters_are_listed_and_killed_and_a_fourth_application_does_not_fit(session):
    for _ in range(3):
        ldapp(session, "counter").prompt().expect()
    session.procs((2, "COUNTER.KVX"), (3, "COUNTER.KVX"), (4, "COUNTER.KVX"))
    ldapp(session, "hello").prints(cm.LIGHT_RED, "\nInsufficient Memory.").prompt().expect()
    for pid in (3, 2, 4):
        session.ask("kill", cm.PID_QUESTION, str(pid)).prints(
            cm.LIGHT_CYAN, f"\nThe application (COUNTER.KVX) with PID ({pid}) had been killed.").prompt().expect()
    session.procs()


def test_a_waiting_application_gets_every_key_ctrl_included(session):
    ldapp(session, "keywait").prints(cm.WHITE, WAITING).expect()
    # Through the real keyboard controller: Shift alone is a key of its own,
    # keypad 5 has no code (nothing is offered), Insert's code is 0.
    for qcode, shown in (("a", "0x61"), ("shift", "0xE05"), ("kp_5", None), ("insert", "0x00"), ("ret", "0xE0C"),
                         ("f10", "0xF10"), ("ctrl", "0xE06")):
        session.key(qcode)
        if shown:
            session.prints(cm.WHITE, f"\nKey code {shown}.").expect()
    session.key("esc").prints(cm.WHITE, "\nKey code 0xE0B.").prompt().expect()  # and the program ends


def test_nothing_an_application_held_stays_behind(session, memory_at_start):
    assert session.mem() == memory_at_start
