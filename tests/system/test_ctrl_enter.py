"""CTRL+ENTER takes the console back from an application that waits for a
key, every time, and the application's key calls fail from then on. (Until
then it gets every key, Ctrl included: test_apps.)"""

import pytest

import images
from conftest import ROOT
from console import Session

WAITING = "Press keys, Esc to end, or CTRL+ENTER to take the console back."
REFUSED = "read_key -24, then read_line -24, ask_yes_no -24, give_console -24."


@pytest.fixture(scope="module")
def machine(module_boot, release_image, tmp_path_factory):
    # In the root, where finding it costs no disk read, and a shorter path to type.
    program = (ROOT / "build" / "apps" / "disk" / "apps" / "keywait.kvx").read_bytes()
    machine = module_boot(images.variant(release_image, tmp_path_factory.mktemp("focus") / "kval.img",
                                         files={"KEYWAIT.KVX": program}))
    Session(machine)
    return machine


def test_ctrl_enter_takes_the_console_back_every_time(machine):
    for round_ in range(20):
        machine.type_text("ldapp\n")
        machine.wait_for_text("Please enter the application path >", 15)
        machine.type_text("a:\\keywait.kvx\n")
        machine.wait_for_text(WAITING, 15)
        machine.send_key("ctrl", "ret")
        machine.wait_for_screen(lambda s: s.contains(REFUSED) and "KVAL >" in s.rows()[2:], 15,
                                f"round {round_}: the refusals and the prompt")
        # The shell reads the keys again: cls leaves only its prompt.
        machine.type_text("cls\n")
        machine.wait_for_screen(lambda s: s.row(1) == "KVAL >" and not s.row(2), 15, f"round {round_}: cls")
