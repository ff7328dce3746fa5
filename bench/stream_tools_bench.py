"""The physical stream as a tool: tavro.Recorder writing the native sender's 8 kHz
stream to a file (every report must be written), and tavro.replay sending a
synthetic 1 kHz recording through the module to the echo box on its
absolute schedule (lateness p50/p99, and drift: the median lateness of the
last 1,000 reports minus that of the first 1,000)."""

from __future__ import annotations

import json
import sys
import tempfile
import time
from pathlib import Path

import targets
from build import Natives
from children import Child, caller_cpu
from contestants import free_udp_port, make_client
from table import Row, share, verdict
from monitor_bench import DRAIN_S, Sender, counting_callback, report_sender

SLEEP_FLOOR = Path(__file__).resolve().parent / "sleep_floor.py"
RECORD_RATE_HZ = 8000
REPLAY_RATE_HZ = 1000
# What the native sender sends in every report, as a recording line has it.
SENT_FIELDS = {"buttons": 1, "x": -1, "y": 2, "wheel": 0, "modifiers": 2, "keys": [4]}


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.2f} ms"


def _bare_monitor_share(send: Sender, seconds: float) -> float:
    """The share a TavroNetMonitor with a trivial callback gets of the same stream: what the
    monitor itself delivers on this machine right now, the floor for the recorder."""
    from contestants import tavro_net

    port = free_udp_port()
    on_report, received = counting_callback()
    monitor = tavro_net().TavroNetMonitor(port, on_report)
    sent, _ = send(port, RECORD_RATE_HZ, seconds)
    time.sleep(DRAIN_S)
    monitor.shutdown()
    return received[0] / sent


def measure_recording(natives: Natives, seconds: float) -> list[Row]:
    """A recorder on the native sender's stream for ``seconds``, then, as the floor, the bare
    monitor on the same stream for as long."""
    import tavro

    send = report_sender(natives.report_sender)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "stream.jsonl"
        port = free_udp_port()
        with tavro.Recorder(port, path) as recorder:
            sent, _ = send(port, RECORD_RATE_HZ, seconds)
            time.sleep(DRAIN_S)
        lines = path.read_text().splitlines()[1:]
        faithful = all({k: v for k, v in json.loads(line).items() if k != "t"} == SENT_FIELDS for line in lines)
    written = len(lines) if faithful else 0
    floor = _bare_monitor_share(send, seconds)
    return [
        Row(
            f"record at {RECORD_RATE_HZ // 1000} kHz for {seconds:g} s, reports written "
            "(floor: the bare monitor, the next seconds)",
            floor=share(floor),
            module=share(written / sent),
            result=f"{written:,} of {sent:,} (dropped {recorder.dropped})",
            target=share(targets.RECORDED_SHARE),
            verdict=verdict(written / sent >= targets.RECORDED_SHARE),
        )
    ]


def _synthetic_recording(path: Path, seconds: float) -> None:
    """A hand at 1 kHz: a move every report, a click every half second, a key every second."""
    lines = [json.dumps({"format": "tavro-recording", "version": 1})]
    for index in range(int(seconds * REPLAY_RATE_HZ)):
        buttons = 1 if index % 500 < 50 else 0
        keys = [4] if index % 1000 < 100 else []
        line = {"t": index / REPLAY_RATE_HZ, "buttons": buttons, "x": 1 + index % 3, "y": -1, "wheel": 0,
                "modifiers": 0, "keys": keys}
        lines.append(json.dumps(line))
    path.write_text("\n".join(lines) + "\n")


def measure_replay(box_port: int, seconds: float) -> list[Row]:
    """The replay, with a process beside it that only sleeps to the same schedule: the floor
    shows what lateness the machine imposes on anything that sleeps, over the same seconds."""
    import tavro

    client = make_client("module", box_port)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "hand.jsonl"
        _synthetic_recording(path, seconds)
        argv: list[str | Path] = [sys.executable, SLEEP_FLOOR, str(REPLAY_RATE_HZ), str(seconds)]
        with Child(argv, caller_cpu()) as floor:
            floor.read_line(10)
            result = tavro.replay(client, path)
            floor_p50, floor_p99, floor_max = (float(value) for value in floor.read_line(seconds + 10).split())
    p99_met = result.lateness_p99 < targets.REPLAY_P99_S
    return [
        Row(
            f"replay of a {seconds:g} s recording at {REPLAY_RATE_HZ // 1000} kHz, lateness p99 "
            "(floor: a process that only sleeps to the same schedule, meanwhile)",
            floor=_milliseconds(floor_p99),
            module=_milliseconds(result.lateness_p99),
            result=f"p50 {_milliseconds(result.lateness_p50)} (floor {_milliseconds(floor_p50)}), max "
            f"{_milliseconds(result.lateness_max)} (floor {_milliseconds(floor_max)}); "
            f"{result.exchanges:,} exchanges for {result.sent:,} reports",
            target=f"< {_milliseconds(targets.REPLAY_P99_S)}",
            verdict=verdict(p99_met),
        ),
        Row(
            "  drift: median lateness, last 1,000 reports minus first 1,000",
            module=_milliseconds(result.drift),
            result=f"ended {_milliseconds(result.elapsed - result.duration)} after the schedule",
            target=f"within ±{_milliseconds(targets.REPLAY_DRIFT_S)}",
            verdict=verdict(abs(result.drift) <= targets.REPLAY_DRIFT_S),
        ),
    ]
