"""Playing a recording as physical input: every report, in order, on the box's own schedule."""

from __future__ import annotations

import json
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import List, Sequence, Tuple

import pytest
from support import sim_wire as w
from support.sim_wire import Wire, report_fields

from tavro_sim import SimulatedBox

pytest.importorskip("tavro_net")  # the file is read with tavro's reader

# (t, buttons, x, y, wheel, modifiers, keys)
REPORTS = [
    (0.0, 1, -5, 7, 0, 0x00, []),
    (0.1, 1, 32767, -32768, -1, 0x02, [0x04]),
    (0.2, 0, 0, 0, 1, 0x22, [0x04, 0x05, 0xF0]),
]


def recording(path: Path, reports: Sequence[tuple] = REPORTS) -> Path:
    names = ("t", "buttons", "x", "y", "wheel", "modifiers", "keys")
    lines = [{"format": "tavro-recording", "version": 1}] + [dict(zip(names, report)) for report in reports]
    path.write_text("".join(json.dumps(line) + "\n" for line in lines))
    return path


def expected(reports: Sequence[tuple] = REPORTS) -> List[tuple]:
    return [(b, x, y, wh, mods, bytes(keys) + bytes(10 - len(keys))) for _, b, x, y, wh, mods, keys in reports]


def received(receiver: socket.socket, count: int) -> Tuple[List[tuple], List[float]]:
    fields, times = [], []
    for _ in range(count):
        report, _ = receiver.recvfrom(2048)
        times.append(time.monotonic())
        fields.append(report_fields(report))
    return fields, times


def test_play_sends_every_report_in_order_on_its_schedule(
    box: SimulatedBox, listener: socket.socket, tmp_path: Path
) -> None:
    began = time.monotonic()
    assert box.play(recording(tmp_path / "input.jsonl"), listener.getsockname()[1]) == pytest.approx(0.2)
    fields, times = received(listener, 3)
    assert fields == expected()
    assert times[2] - began >= 0.19 and times[2] - times[0] >= 0.15  # never early; late only by the machine's load
    assert box.wait_played(2)


def test_play_follows_the_monitor_port(box: SimulatedBox, wire: Wire, listener: socket.socket,
                                       tmp_path: Path) -> None:
    path = recording(tmp_path / "input.jsonl")
    with pytest.raises(RuntimeError, match="monitoring is off"):
        box.play(path)
    wire.send(w.header(1, w.CMD_MONITOR, 0xAA550000 | listener.getsockname()[1]))
    box.play(path)
    with pytest.raises(RuntimeError, match="already playing"):
        box.play(path)
    assert received(listener, 3)[0] == expected()
    assert box.wait_played(2)


def test_a_bad_file_plays_nothing(box: SimulatedBox, listener: socket.socket, tmp_path: Path) -> None:
    path = recording(tmp_path / "bad.jsonl", REPORTS[:2] + [(0.05, 0, 0, 0, 0, 0, [])])
    with pytest.raises(ValueError, match="line 4: t goes back in time"):
        box.play(path, listener.getsockname()[1])
    listener.settimeout(0.2)
    with pytest.raises(socket.timeout):
        listener.recvfrom(2048)
    with pytest.raises(ValueError, match="port must be 1 to 65535"):
        box.play(path, 0)


@pytest.mark.parametrize("play_port", [False, True], ids=["on_monitor", "play_port"])
def test_the_command_line_plays_once_streaming_is_on_or_at_once(
    listener: socket.socket, tmp_path: Path, play_port: bool
) -> None:
    port = listener.getsockname()[1]
    options = ["--play-port", str(port)] if play_port else []
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro_sim", "--port", "0", "--play", str(recording(tmp_path / "in.jsonl")), *options],
        stdout=subprocess.PIPE, text=True,
    )
    try:
        assert process.stdout is not None
        first = process.stdout.readline()
        box_port = int(first.split("127.0.0.1:")[1].split(",")[0])
        if not play_port:
            wire = Wire(box_port)
            wire.send(w.connect())
            wire.send(w.header(1, w.CMD_MONITOR, 0xAA550000 | port))
            wire.close()
        assert received(listener, 3)[0] == expected()
        lines = [process.stdout.readline() for _ in range(4 if not play_port else 2)]
        assert any("playing" in line and "3 reports, 0.2 s" in line for line in lines), lines
    finally:
        process.kill()
        process.wait(5)


def test_the_command_line_refuses_a_bad_recording(tmp_path: Path) -> None:
    (tmp_path / "bad.jsonl").write_text('{"format": "other"}\n')
    done = subprocess.run([sys.executable, "-m", "tavro_sim", "--play", str(tmp_path / "bad.jsonl")],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and "bad.jsonl, line 1: not a tavro recording" in done.stderr


def test_the_sample_recording_in_examples_plays_whole(box: SimulatedBox, listener: socket.socket) -> None:
    path = Path(__file__).resolve().parents[2] / "examples" / "sample_recording.jsonl"
    lines = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()[1:]]
    names = ("t", "buttons", "x", "y", "wheel", "modifiers", "keys")
    reports = [tuple(line[name] for name in names) for line in lines]
    assert box.play(path, listener.getsockname()[1]) == pytest.approx(reports[-1][0])
    assert received(listener, len(reports))[0] == expected(reports)
    assert box.wait_played(5)
    assert {key for report in reports for key in report[6]} == {0x0B, 0x0C, 0x28}  # "Hi" and Enter, all released
    assert reports[-1][1:] == (0, 0, 0, 0, 0, [])
