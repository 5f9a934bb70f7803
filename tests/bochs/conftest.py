"""Machines in Bochs; an error or panic Bochs logged about the guest fails the module."""

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]  # the system tests' modules import it from here
sys.path.insert(0, str(ROOT / "tests" / "system"))

from bochs import BochsMachine  # noqa: E402


release_image = pytest.fixture(scope="session")(lambda: str(ROOT / "build" / "kval.img"))  # make test-bochs builds it


@pytest.fixture(scope="module")
def module_boot():
    """module_boot(image, memory=32) -> a started BochsMachine, shared by a test module."""
    machines = []
    yield lambda image, **options: machines.append(BochsMachine(image, **options)) or machines[-1].start()
    complaints = []
    for machine in machines:
        machine.stop()
        complaints += [f"megs {machine.memory}: {c}" for c in machine.complaints()]
        machine.close()
    assert not complaints, "Bochs complained:\n" + "\n".join(complaints)
