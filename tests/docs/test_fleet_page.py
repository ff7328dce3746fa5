"""The fleet page's blocks run as written: its inventory reads, its example drives three software boxes."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

from tavro.fleet._inventory import read_inventory

PAGE = Path(__file__).resolve().parents[2] / "docs" / "fleet.md"


def blocks(language: str) -> list:
    return re.findall(rf"```{language}\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)


def test_the_inventory_block_reads(tmp_path: Path) -> None:
    (inventory,) = blocks("toml")
    path = tmp_path / "boxes.toml"
    path.write_text(inventory, encoding="utf-8")
    assert [(box.name, box.tags) for box in read_inventory(path)] == [
        ("lab-01", ("lab", "row-a")), ("lab-02", ("lab", "row-b"))
    ]


def test_the_worked_example_runs(tmp_path: Path) -> None:
    (example,) = blocks("python")
    script = tmp_path / "fleet_example.py"  # a file: the workers import the example's function from it
    script.write_text(example, encoding="utf-8")
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, done.stderr
    assert "box 'lab-03'" in done.stdout and "leased by 'ci-job-12'" in done.stdout
