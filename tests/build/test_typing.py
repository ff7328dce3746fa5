"""The type stubs (python/tavro_net-stubs) against the module, and the examples and tavro under them."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

pytest.importorskip("mypy", reason="mypy comes with the test extra")

ROOT = Path(__file__).resolve().parents[2]


def run_mypy(arguments: List[str], cache: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", *arguments, "--cache-dir", str(cache)],
        cwd=ROOT, capture_output=True, text=True, timeout=300,
    )


def test_stubs_match_the_runtime_module() -> None:
    # Names, parameter names and kinds, the constants' values and __all__.
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tavro_net"], cwd=ROOT, capture_output=True, text=True, timeout=300
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_accept_good_calls_and_reject_misuse(tmp_path: Path) -> None:
    # mypy before 2.0 lets a bytearray pass for bytes unless told not to; the extension refuses one.
    result = run_mypy(["mypy", "--strict", "--disable-bytearray-promotion", "tests/build/stub_usage.py"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_and_tavro_pass_strict_checking(tmp_path: Path) -> None:
    # tavro_sim has its own check, in tests/sim.
    result = run_mypy(["mypy", "--strict", "examples", "python/tavro"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
