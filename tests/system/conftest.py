"""Fixtures of the system tests: the built images, and machines always stopped."""

import os
from pathlib import Path

import pytest

from kval import Machine

ROOT = Path(__file__).resolve().parents[2]


def _image(path):
    if not (ROOT / path).is_file():
        pytest.skip(f"{path} is missing: run 'make {path}'")
    return str(ROOT / path)


@pytest.fixture(scope="session")
def release_image():
    return _image("build/kval.img")


@pytest.fixture(scope="session")
def test_image():
    return _image("build/test/kval.img")


@pytest.fixture(scope="module")
def module_boot():
    """module_boot(image, memory=32, test=None, no_reboot=False, audio=False) -> a started
    Machine, stopped at the end of the module."""
    machines = []
    yield lambda image, **options: machines.append(Machine(image, **options)) or machines[-1].start()
    for machine in machines:
        machine.close()


def pytest_report_header(config):
    return f"KVAL images: {ROOT / 'build'}, time-outs x{os.environ.get('KVAL_TIMEOUT_SCALE', '1')}"
