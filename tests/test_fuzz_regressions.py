"""Replays the fuzz targets' seeds and every saved failing input.

`make fuzz` copies an input that made a target fail into
tests/fuzz_regressions/<target>/; once fixed, it stays here as a regression
test. The seeds are made afresh (fuzz/make_seeds.py), which also keeps the
harness itself working between fuzz runs.
"""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "fuzz"))
import harness  # noqa: E402

REGRESSIONS = ROOT / "tests" / "fuzz_regressions"


def saved_inputs():
    return sorted(p for p in REGRESSIONS.glob("*/*") if p.is_file())


@pytest.mark.parametrize("path", saved_inputs(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_saved_failing_inputs(path):
    harness.TARGETS[path.parent.name](path.read_bytes())


def test_every_saved_input_names_a_target():
    assert {p.parent.name for p in saved_inputs()} <= set(harness.TARGETS)


@pytest.fixture(scope="module")
def seeds(tmp_path_factory):
    folder = tmp_path_factory.mktemp("seeds")
    subprocess.run([sys.executable, str(ROOT / "fuzz" / "make_seeds.py"), str(folder)], check=True)
    return folder


@pytest.mark.parametrize("target", sorted(harness.TARGETS))
def test_seeds_pass_their_target(seeds, target):
    files = sorted((seeds / target).iterdir())
    assert files
    for path in files:
        harness.TARGETS[target](path.read_bytes())
