"""The quickstart runs end to end in a few seconds and leaves the picture it drew."""

from __future__ import annotations

import importlib.util
import os
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest
from support.sim_wire import read_png

QUICKSTART = Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"


def widen(pixel: int) -> tuple:
    red, green, blue = pixel >> 11, (pixel >> 5) & 63, pixel & 31
    return ((red * 255 + 15) // 31, (green * 255 + 31) // 63, (blue * 255 + 15) // 31)


def test_quickstart_runs_and_writes_the_picture_it_sent(tmp_path: Path) -> None:
    pytest.importorskip("tavro_net")
    png = tmp_path / "display.png"
    start = time.monotonic()
    done = subprocess.run(
        [sys.executable, str(QUICKSTART), str(png)], capture_output=True, text=True, timeout=60, cwd=tmp_path
    )
    elapsed = time.monotonic() - start
    assert done.returncode == 0, done.stderr
    for seen in ["#1 mouse_move x=10 y=-5", "mouse_move_beizer", "modifiers=0x02", "(enciphered)",
                 "40 display chunks", "monitor got: mouse buttons=0x01 x=5 y=-3 wheel=1"]:
        assert seen in done.stdout
    assert elapsed < 20, f"the quickstart took {elapsed:.1f} s"

    module_spec = importlib.util.spec_from_file_location("quickstart", QUICKSTART)
    assert module_spec is not None and module_spec.loader is not None
    quickstart = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(quickstart)
    picture = struct.unpack("<20480H", quickstart.draw_picture())
    width, height, rows = read_png(png.read_bytes())
    assert (width, height) == (128, 160)
    assert [pixel for row in rows for pixel in row] == [widen(pixel) for pixel in picture]
    assert len(set(picture)) > 10  # a picture, not a flat colour


def test_quickstart_by_default_writes_into_a_temporary_folder_only(tmp_path: Path) -> None:
    pytest.importorskip("tavro_net")
    (tmp_path / "work").mkdir()
    (tmp_path / "temp").mkdir()
    environment = {**os.environ, "TMPDIR": str(tmp_path / "temp"), "TEMP": str(tmp_path / "temp")}
    done = subprocess.run(
        [sys.executable, str(QUICKSTART)], capture_output=True, text=True, timeout=60, cwd=tmp_path / "work",
        env=environment,
    )
    assert done.returncode == 0, done.stderr
    assert list((tmp_path / "work").iterdir()) == []  # nothing in the working directory
    [written] = (tmp_path / "temp").glob("tavro_quickstart_*/tavro_display.png")
    assert written.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and f"display written to {written}" in done.stdout
