"""python -m tavro remap check and simulate: a config checked, and run over a recording, without a box."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from support.remap_configs import EXAMPLE
from support.stream import write_recording

USAGE = 2
F, I = 0x09, 0x0C


def tavro(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tavro", "remap", *arguments], capture_output=True, text=True,
                          timeout=60)


def test_check_summarises_a_good_config(tmp_path: Path) -> None:
    (tmp_path / "remap.toml").write_text(EXAMPLE, encoding="utf-8")
    done = tavro("check", str(tmp_path / "remap.toml"))
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"ok: {tmp_path / 'remap.toml'}: 2 layers (main, nav), 1 combo, 1 leader sequence\n"


def test_check_names_the_line_of_a_bad_config_and_exits_2(tmp_path: Path) -> None:
    (tmp_path / "bad.toml").write_text('[main]\ncapslock = "esc"\nj = "layer:nope"\n', encoding="utf-8")
    done = tavro("check", str(tmp_path / "bad.toml"))
    assert done.returncode == USAGE
    assert done.stderr == f"tavro remap: {tmp_path / 'bad.toml'}, line 3: [main] j: no layer 'nope'; the layers are none\n"
    assert done.stdout == ""


def test_simulate_prints_the_host_reports_and_text_for_a_recording(tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\nf = { tap = "f", hold = "lshift", mode = "permissive" }\n', encoding="utf-8")
    recording = write_recording(tmp_path / "typed.jsonl", [
        (0.000, 0, 0, 0, 0, 0, [F]),
        (0.030, 0, 5, 0, 0, 0, [F, I]),  # the mouse moving in the same report changes nothing here
        (0.060, 0, 0, 0, 0, 0, [I]),
        (0.090, 0, 0, 0, 0, 0, []),
        (0.300, 0, 0, 0, 0, 0, [F]),
        (0.330, 0, 0, 0, 0, 0, [F, I]),
        (0.360, 0, 0, 0, 0, 0, [F]),
        (0.390, 0, 0, 0, 0, 0, []),
    ])
    done = tavro("simulate", str(config), str(recording))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:4] == [
        "      60.000 ms  f", "      60.000 ms  f+i", "      60.000 ms  i", "      90.000 ms  (nothing held)",
    ]
    assert lines[4:7] == ["     360.000 ms  leftshift", "     360.000 ms  leftshift+i", "     360.000 ms  leftshift"]
    assert lines[-1] == "host text: 'fiI'"


def test_simulate_refuses_a_bad_recording_and_a_missing_argument(tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text("[main]\n", encoding="utf-8")
    (tmp_path / "broken.jsonl").write_text("not json\n")
    done = tavro("simulate", str(config), str(tmp_path / "broken.jsonl"))
    assert done.returncode == USAGE and done.stderr.startswith(f"tavro remap: {tmp_path / 'broken.jsonl'}, line 1")
    done = tavro("simulate", str(config))
    assert done.returncode == USAGE and "simulate takes CONFIG RECORDING" in done.stderr
    done = tavro("check", str(config), str(tmp_path / "broken.jsonl"))
    assert done.returncode == USAGE and "check takes CONFIG" in done.stderr
