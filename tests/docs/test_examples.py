"""Each example runs against the software box and does what it says (the quickstart: tests/sim/test_sim_demo.py)."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional

from support.picture_files import BLACK, BLUE, CYAN, GREEN, RED, WHITE, YELLOW, ppm_file, read_rgb_png

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run_example(name: str, arguments: List[str], cwd: Path, environment: Optional[Dict[str, str]] = None) -> List[str]:
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / name), *arguments], capture_output=True, text=True, timeout=60, cwd=cwd,
        env={**os.environ, **(environment or {})},
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    return done.stdout.splitlines()


def test_typing_and_hotkeys(tmp_path: Path) -> None:
    lines = run_example("typing_and_hotkeys.py", [], tmp_path)
    assert lines[0] == "typed 99 characters in 198 keyboard reports: keys down, then all up, for each"
    chords = [line.split(maxsplit=1)[1] for line in lines[2:16]]  # without their sequence numbers
    assert chords == [
        "keyboard modifiers=0x01", "keyboard modifiers=0x01 keys=0x04('a')", "keyboard modifiers=0x01",
        "keyboard (nothing held)",
        "keyboard modifiers=0x01", "keyboard modifiers=0x03", "keyboard modifiers=0x03 keys=0x29",
        "keyboard modifiers=0x03", "keyboard modifiers=0x01", "keyboard (nothing held)",
        "keyboard modifiers=0x02", "keyboard modifiers=0x02 keys=0x2B('\\t')", "keyboard modifiers=0x02",
        "keyboard (nothing held)",
    ]
    assert lines[16] == (
        "refused: cannot type '\u00fc' (U+00FC) at position 2: it is not in 'us'"
        " (it is in 'de', 'dk', 'es', 'fr', 'no', 'se', 'us-intl')"
    )
    assert lines[17] == "a host set to German shows: 'Grüße à Köln'"
    assert lines[18] == "held at the end: modifiers 0x00, keys []"


def test_display_picture_draws_scales_and_saves(tmp_path: Path) -> None:
    lines = run_example("display_picture.py", ["--out", "shown.png"], tmp_path)
    assert lines[1:] == ["shown a banner on the bottom half", "the display as the box shows it: shown.png"]
    rows = read_rgb_png((tmp_path / "shown.png").read_bytes())
    # the 100 x 100 landscape is scaled to 128 x 128, rows 16 to 143, then the banner covers rows 80 on
    assert all(row == [BLACK] * 128 for row in rows[:16])
    assert rows[20][2] == BLUE and rows[48][90] == YELLOW
    assert rows[80] == rows[81] == [RED] * 128 and rows[82] == rows[87] == [WHITE] * 128 and rows[88] == [RED] * 128


def test_display_picture_shows_a_given_file_and_saves_into_a_temporary_folder(tmp_path: Path) -> None:
    (tmp_path / "mine.ppm").write_bytes(ppm_file([[CYAN] * 64 for _ in range(40)] + [[GREEN] * 64 for _ in range(40)]))
    (tmp_path / "temp").mkdir()
    lines = run_example("display_picture.py", ["mine.ppm"], tmp_path, {"TMPDIR": str(tmp_path / "temp")})
    assert sorted(path.name for path in tmp_path.iterdir()) == ["mine.ppm", "temp"]  # the working folder untouched
    [saved] = (tmp_path / "temp").glob("tavro_picture_*/tavro_picture.png")
    assert lines[-1] == f"the display as the box shows it: {saved}"
    rows = read_rgb_png(saved.read_bytes())
    assert all(row == [CYAN] * 128 for row in rows[:80])  # 64 x 80 scaled twice fills the display


def test_monitor_physical_input(tmp_path: Path) -> None:
    assert run_example("monitor_physical_input.py", [], tmp_path) == [
        "buttons=left dx=+0 dy=+0 wheel=+0 keys=none pressed=left",
        "buttons=left dx=+12 dy=-4 wheel=+0 keys=none",
        "buttons=none dx=+0 dy=+0 wheel=-1 keys=none released=left",
        "buttons=none dx=+0 dy=+0 wheel=+0 keys=leftshift+a pressed=leftshift,a",
        "buttons=none dx=+0 dy=+0 wheel=+0 keys=none released=leftshift,a",
    ]


def test_pointer_positions(tmp_path: Path) -> None:
    assert run_example("pointer_positions.py", [], tmp_path) == [
        "before home(): the box has it at (640, 400), Pointer knows None",
        "home(): (0, 0)",
        "move_to(640, 400) along a straight path: (640, 400)",
        "move_to(1279, 0) along a human path: (1279, 0)",
        "move_to(25, 780) along a human path: (25, 780)",
        "drag(300, -200): 10 steps adding up to (300, -200), button held in each: True",
        "the pointer is at (325, 580); the wheel turned -3 notches",
    ]
