"""Fixtures of the system tests: the built images, and machines always stopped."""

from pathlib import Path

import pytest

from kval import Machine

ROOT = Path(__file__).resolve().parents[2]


def _image(path):
    if not (ROOT / path).is_file():
        pytest.skip(f"{path} is missing: run 'make {path}'")
    return str(ROOT / path)


release_image = pytest.fixture(scope="session")(lambda: _image("build/kval.img"))
test_image = pytest.fixture(scope="session")(lambda: _image("build/test/kval.img"))


@pytest.fixture(scope="module")
def module_boot():
    """module_boot(image, memory=32, test=None, no_reboot=False, audio=False) -> a started
    Machine, stopped at the end of the module."""
    machines = []
    yield lambda image, **options: machines.append(Machine(image, **options)) or machines[-1].start()
    for machine in machines:
        machine.close()
