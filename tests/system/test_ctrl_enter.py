"""CTRL+ENTER takes the console back every time, key calls fail after; alone: the longest module."""

import pytest

import images
from conftest import ROOT
from console import WHITE, Session
from test_apps import WAITING

REFUSED = "read_key -24, then read_line -24, ask_yes_no -24, give_console -24."


@pytest.fixture(scope="module")
def session(module_boot, release_image, tmp_path_factory):
    # In the root, where finding it costs no disk read, and a shorter path to type.
    program = (ROOT / "build" / "apps" / "disk" / "apps" / "keywait.kvx").read_bytes()
    image = images.variant(release_image, tmp_path_factory.mktemp("focus") / "kval.img", files={"KEYWAIT.KVX": program})
    return Session(module_boot(image))


def test_ctrl_enter_takes_the_console_back_every_time(session):
    for round_ in range(20):
        session.ldapp("a:\\keywait.kvx").prints(WHITE, WAITING).expect()
        session.key("ctrl", "ret").machine.wait_for_screen(
            lambda s: s.contains(REFUSED) and "KVAL >" in s.rows()[2:], 15, f"round {round_}: the refusals and the prompt")
        session.cls()  # the shell reads the keys again
