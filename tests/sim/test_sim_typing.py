"""The software box and the quickstart pass mypy --strict, so users' type checkers trust them."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def test_package_and_quickstart_are_strictly_typed(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    pytest.importorskip("tavro_net")  # the quickstart's imports are checked against the module's stubs
    checked = [str(ROOT / "python" / "tavro_sim"), str(ROOT / "examples" / "quickstart.py")]
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path), *checked],
        capture_output=True, text=True, timeout=110,
    )
    assert done.returncode == 0, done.stdout + done.stderr
