"""Processor exceptions in applications (stack overflow via the double-fault task, null pointer):
each ends only its application with its message; each process keeps its registers and FPU."""

import pytest

import console as cm
import images


@pytest.fixture(scope="module")
def session(module_boot, release_image, tmp_path_factory):
    return cm.Session(module_boot(images.faults(release_image, tmp_path_factory.mktemp("faults") / "faults.img")))


def test_faults_end_only_their_applications_and_leave_nothing_behind(session):
    before = session.mem()
    for _ in range(2):  # twice: the second overflow needs the double-fault task armed again
        session.ldapp("a:\\apps\\recurse.kvx").prints(cm.WHITE, "\nGoing down...")
        session.fault_report("RECURSE.KVX", "Page Fault").prompt().expect()
    low_page = session.machine.pmemsave(0, 4096)
    # vec16: a real x87 error, unmasked; null: address 0; then the vectors that return.
    for name in ("stkedge", "vec08", "vec01", "vec03", "vec07", "vec16", "null", "vec15", "vec34", "vec40", "vec50"):
        session.ldapp(f"a:\\{name}.kvx")
        if images.FAULT_MESSAGES[name]:
            session.fault_report(f"{name.upper()}.KVX", images.FAULT_MESSAGES[name])
        session.prompt().expect()
    assert session.machine.pmemsave(0, 4096) == low_page, "a null pointer wrote into the firmware's page"
    session.procs()
    assert session.mem() == before  # the timer still ticks and the keys still come after the stray vectors


def keep_twice(session, timeout):
    """Two copies of keep.kvx at once, each adding 1.0 twenty million times with EBP = 0."""
    for _ in range(2):
        session.ldapp("a:\\keep.kvx").prompt().expect(timeout=timeout / 5)
    session.prints(cm.YELLOW, "\nSum 20000000; EBX, ESI, EDI, EBP and XMM1 kept." * 2).expect(timeout=timeout)


def test_each_process_gets_back_its_registers_and_floating_point_unit(session):
    before = session.mem()
    keep_twice(session, 120)
    session.procs()
    assert session.mem() == before
