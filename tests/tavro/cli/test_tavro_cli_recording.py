"""python -m tavro record and replay against the software box: files, progress, Ctrl+C, refusals."""

from __future__ import annotations

import os
import re
import select
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator, List

import pytest
from support.stream import free_port, write_recording
from tavro import read_recording
from tavro_sim import SimulatedBox
from support.sessions import LOOPBACK, MAC_TEXT, box_arguments, own_mac_sim  # noqa: F401 (fixtures)

USAGE, SOCKET, INTERRUPTED = 2, 5, 130
SUMMARY = (r"replayed (\d+) reports \((\d+) sent, (\d+) exchanges\) in \d+\.\d s of \d+\.\d s: lateness p50 "
           r"\d+\.\d\d ms, p99 \d+\.\d\d ms, max \d+\.\d\d ms, drift [-+]\d+\.\d\d ms")


def tavro(*arguments: str, stdout: object = subprocess.PIPE) -> "subprocess.Popen[str]":
    return subprocess.Popen([sys.executable, "-m", "tavro", *arguments], stdout=stdout,  # type: ignore[arg-type]
                            stderr=subprocess.PIPE, text=True)


def finish(process: "subprocess.Popen[str]", timeout: float = 30) -> List[str]:
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)
    return [str(process.returncode), out, err]



def nothing_held(sim: SimulatedBox) -> bool:
    state = sim.state()
    return (state.buttons, state.modifiers, state.keys) == (0, 0, ())


def test_record_for_a_duration_through_the_box(sim: SimulatedBox, box: List[str], tmp_path: Path) -> None:
    port, path = free_port(), tmp_path / "input.jsonl"
    process = tavro("record", str(port), str(path), "--duration", "1.5", "--box", *box)
    assert process.stderr is not None
    assert process.stderr.readline() == f"recording UDP port {port} to {path} for 1.5 s\n"
    sim.physical(buttons=1, x=-4)
    sim.physical(kb_buttons=0x02, keys=[0x04])
    code, out, err = finish(process)
    assert (code, out, err) == ("0", f"recorded 2 reports to {path}\n", "")
    assert [(r.buttons, r.x, r.modifiers, r.keys) for r in read_recording(path).reports] == [
        (1, -4, 0, ()), (0, 0, 0x02, (0x04,))]
    assert [entry.fields["port"] for entry in sim.log() if entry.name == "monitor"] == [port, 0]


def test_ctrl_c_ends_an_open_ended_recording_normally(sim: SimulatedBox, tmp_path: Path) -> None:
    port, path = free_port(), tmp_path / "open.jsonl"
    process = tavro("record", str(port), str(path))
    assert process.stderr is not None and process.stderr.readline().endswith("until Ctrl+C\n")
    sim.physical(x=7, port=port)
    deadline = time.monotonic() + 5
    while path.read_text().count("\n") < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    process.send_signal(2)
    assert finish(process) == ["0", f"recorded 1 reports to {path}\n", ""]
    assert [report.x for report in read_recording(path).reports] == [7]


def recording(tmp_path: Path, seconds: float) -> Path:
    steps = int(seconds * 100)
    lines = [(i / 100, 1 if 10 <= i < steps - 10 else 0, 1, -1, 0, 0x02 if i >= 20 else 0, [0x04] if i >= 30 else [])
             for i in range(steps)]
    return write_recording(tmp_path / "replay.jsonl", lines)


def test_replay_sums_up_in_one_line_and_shows_no_progress_in_a_pipe(
    sim: SimulatedBox, box: List[str], tmp_path: Path
) -> None:
    path = recording(tmp_path, 0.6)
    start = sim.state().position
    code, out, err = finish(tavro("replay", *box, str(path), "--speed", "2"))
    assert (code, err) == ("0", "")
    summary = re.fullmatch(SUMMARY + "\n", out)  # one line, no carriage returns
    assert summary is not None and summary.group(1, 2) == ("60", "60"), out
    end = sim.state().position
    assert (end[0] - start[0], end[1] - start[1]) == (60, -60)
    assert nothing_held(sim)


def test_replay_shows_a_progress_line_on_a_terminal(sim: SimulatedBox, box: List[str], tmp_path: Path) -> None:
    path = recording(tmp_path, 0.8)
    leader, follower = os.openpty()
    process = tavro("replay", *box, str(path), stdout=follower)
    os.close(follower)
    shown = b""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            break
    os.close(leader)
    code, _, err = finish(process)
    assert code == "0", err
    text = shown.decode()
    assert re.search(r"\r +\d+\.\d / 0\.8 s   lateness p50 \d+\.\d\d ms, p99 \d+\.\d\d ms", text), text
    assert re.search(SUMMARY, text.splitlines()[-1]), text


@pytest.mark.parametrize(
    "number, code, said",
    [(2, INTERRUPTED, "interrupted"), (15, 128 + 15, "ended by SIGTERM"), (1, 128 + 1, "ended by SIGHUP")],
    ids=["ctrl_c", "sigterm", "sighup"],
)
def test_a_signal_during_replay_leaves_nothing_held(
    sim: SimulatedBox, box: List[str], tmp_path: Path, number: int, code: int, said: str
) -> None:
    path = recording(tmp_path, 5.0)
    process = tavro("replay", *box, str(path))
    deadline = time.monotonic() + 10
    while not (sim.state().buttons and sim.state().keys) and time.monotonic() < deadline:  # a key and button held
        time.sleep(0.02)
    process.send_signal(number)
    assert finish(process) == [str(code), "", f"tavro replay: {said}\n"]
    assert nothing_held(sim)


@pytest.mark.parametrize(
    "arguments, code, needle",
    [
        (["replay", "BOX", "BAD"], USAGE, "bad.jsonl, line 3: t goes back in time: 0.1 after 0.2"),
        (["replay", "BOX", "MISSING"], USAGE, "No such file or directory"),
        (["replay", "BOX", "BAD", "--speed", "0"], USAGE, "is not a speed above 0"),
        # a good file, but at this speed its 0.2 s would last 2e+299 s: it once failed only after connecting
        (["replay", "BOX", "GOOD", "--speed", "1e-300"], USAGE, "would last 2e+299 s, more than 10000000 s"),
        (["replay", "BOX", "LATE"], USAGE, "line 2: t must be a number of seconds from 0 to 10000000"),
        (["record", "0", "FILE"], USAGE, "port 0 is outside 1 to 65535"),
        (["record", "PORT", "DIRECTORY"], USAGE, "Is a directory"),
        (["record", "PORT", "FILE", "--duration", "-1"], USAGE, "is not 0 seconds or more"),
    ],
    ids=["bad_file", "missing_file", "speed", "tiny_speed", "late_report", "port", "directory", "duration"],
)
def test_refusals_end_with_one_line_before_anything_is_sent(
    sim: SimulatedBox, box: List[str], tmp_path: Path, arguments: List[str], code: int, needle: str
) -> None:
    bad = write_recording(tmp_path / "bad.jsonl", [(0.2, 0, 0, 0, 0, 0, []), (0.1, 0, 0, 0, 0, 0, [])])
    good = write_recording(tmp_path / "good.jsonl", [(0.0, 0, 1, 0, 0, 0, []), (0.2, 0, 1, 0, 0, 0, [])])
    late = write_recording(tmp_path / "late.jsonl", [(1e10, 0, 1, 0, 0, 0, [])])
    names = {"BOX": box, "BAD": [str(bad)], "GOOD": [str(good)], "LATE": [str(late)],
             "MISSING": [str(tmp_path / "missing.jsonl")], "PORT": [str(free_port())],
             "FILE": [str(tmp_path / "new.jsonl")], "DIRECTORY": [str(tmp_path)]}
    argv = [part for argument in arguments for part in names.get(argument, [argument])]
    returned, _, err = finish(tavro(*argv))
    assert returned == str(code) and needle in err and "Traceback" not in err, err
    assert sim.log() == []


FILE_ERROR = 7
# Runs python -m tavro with a file-size limit of LIMIT bytes, as on a disk that takes no more (the signal
# the kernel sends past the limit is ignored, so a write fails with EFBIG instead of killing the process).
LIMITED = (
    "import resource, runpy, signal, sys\n"
    "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
    "limit = int(sys.argv.pop(1))\n"
    "resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n"
    "sys.argv[0] = 'tavro'\n"
    "runpy.run_module('tavro', run_name='__main__')\n"
)


@pytest.mark.skipif(sys.platform != "linux", reason="file-size limits and /dev/full as on Linux")
@pytest.mark.parametrize("disk", ["size_limit", "dev_full"])
def test_record_on_a_full_disk_ends_with_code_7_naming_the_file(tmp_path: Path, disk: str) -> None:
    path = tmp_path / "new.jsonl" if disk == "size_limit" else Path("/dev/full")
    command = [sys.executable, "-c", LIMITED, "10"] if disk == "size_limit" else [sys.executable, "-m", "tavro"]
    process = subprocess.Popen([*command, "record", str(free_port()), str(path), "--duration", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    code, out, err = finish(process)
    reason = "File too large" if disk == "size_limit" else "No space left on device"
    assert (code, out, err) == (str(FILE_ERROR), "", f"tavro record: could not write {path}: {reason}\n")
    assert not path.exists() if disk == "size_limit" else path.is_char_device()  # no file of its own left
