"""Recording the physical stream: the file reads back field for field, checks every line, survives a crash."""

from __future__ import annotations

import errno
import json
import os
import re
import signal
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Dict, List

import pytest
import tavro
import tavro.recording.file
import tavro.recording.recorder
from support.stream import Child, free_port, raw_lines, report_object, write_recording
from tavro import Key, Listener, Recorder, RecordingFormatError, read_recording, record
from tavro_sim import SimulatedBox
from support.sessions import report_datagram, send_reports, sim, started_on_free_port, wait_until  # noqa: F401

# What the software box's physical keyboard and mouse do, and each report as a Report's first six fields.
SEQUENCE = [
    dict(buttons=0x01, x=-3, y=2, wheel=0, kb_buttons=0, keys=[]),
    dict(buttons=0x01, x=32767, y=-32768, wheel=-1, kb_buttons=0x02, keys=[Key.A]),
    dict(buttons=0x03, x=0, y=0, wheel=1, kb_buttons=0x22, keys=[Key.A, Key.B, 0xF0]),
    dict(buttons=0x00, x=0, y=0, wheel=0, kb_buttons=0x00, keys=[]),
]
FIELDS = [(s["buttons"], s["x"], s["y"], s["wheel"], s["kb_buttons"], tuple(s["keys"])) for s in SEQUENCE]


def test_a_recording_reads_back_field_for_field(sim: SimulatedBox, tmp_path: Path) -> None:
    path = tmp_path / "input.jsonl"
    seen: List[tavro.Report] = []
    listener, port = started_on_free_port(lambda port: Listener(port, seen.append), Listener.start)
    listener.stop()  # only to find a free port
    began = time.monotonic()
    with Recorder(port, path) as recorder:
        for step in SEQUENCE:
            sim.physical(port=port, **step)  # type: ignore[arg-type]
        assert wait_until(lambda: recorder.written + len(recorder._pending) == len(SEQUENCE))
    took = time.monotonic() - began
    assert (recorder.written, recorder.dropped) == (len(SEQUENCE), 0)
    lines = raw_lines(path)
    assert lines[0]["format"] == "tavro-recording" and lines[0]["version"] == 1 and lines[0]["port"] == port
    assert [(line["buttons"], line["x"], line["y"], line["wheel"], line["modifiers"], tuple(line["keys"]))
            for line in lines[1:]] == FIELDS
    times = [line["t"] for line in lines[1:]]
    assert times == sorted(times) and 0 <= times[0] and times[-1] <= took
    recording = read_recording(path)
    assert (recording.dropped, recording.cut_short) == (0, False)
    assert [(r.buttons, r.x, r.y, r.wheel, r.modifiers, r.keys) for r in recording.reports] == FIELDS
    assert [r.time for r in recording.reports] == times
    # the changes are computed report to report, as a Listener computes them
    assert recording.reports[1].keys_pressed == (Key.LEFTSHIFT, Key.A)
    assert recording.reports[2].keys_pressed == (Key.RIGHTSHIFT, Key.B, 0xF0)
    assert recording.reports[3].keys_released == (Key.LEFTSHIFT, Key.RIGHTSHIFT, Key.A, Key.B, 0xF0)


def test_reports_carry_the_time_they_were_received(sim: SimulatedBox) -> None:
    seen: List[tavro.Report] = []
    listener, port = started_on_free_port(lambda port: Listener(port, seen.append), Listener.start)
    try:
        before = time.monotonic()
        sim.physical(x=1, port=port)
        assert wait_until(lambda: len(seen) == 1)
        after = time.monotonic()
    finally:
        listener.stop()
    assert before <= seen[0].time <= after


def test_record_for_a_duration(sim: SimulatedBox, tmp_path: Path) -> None:
    port = free_port()
    began = time.monotonic()
    recorder = record(port, tmp_path / "short.jsonl", duration=0.3)
    assert 0.3 <= time.monotonic() - began < 2
    assert not recorder.is_alive() and recorder.written == 0
    assert len(raw_lines(tmp_path / "short.jsonl")) == 1  # the format line alone
    with pytest.raises(ValueError, match="0 seconds or more"):
        record(port, tmp_path / "never.jsonl", duration=-1)
    assert not (tmp_path / "never.jsonl").exists()


def test_a_stalled_disk_costs_counted_reports_marked_in_the_file(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(tavro.recording.recorder, "MAX_PENDING", 3)
    monkeypatch.setattr(tavro.recording.recorder, "FLUSH_INTERVAL_S", 60.0)  # the writer waits until stop()
    path = tmp_path / "stalled.jsonl"
    recorder, port = started_on_free_port(lambda port: Recorder(port, path), Recorder.start)
    send_reports(port, [report_datagram(x=x) for x in range(1, 11)])
    assert wait_until(lambda: recorder.dropped == 7)
    recorder.stop()
    assert recorder.written == 3
    lines = raw_lines(path)[1:]
    assert lines[:3] == [report_object((line["t"], 0, x, 0, 0, 0, ())) for line, x in zip(lines, (1, 2, 3))]
    assert lines[3:] == [{"dropped": 7}]
    assert read_recording(path).dropped == 7


def test_a_file_that_cannot_be_written_fails_start_and_frees_the_port(tmp_path: Path) -> None:
    port = free_port()
    for path in (tmp_path, Path("/dev/full")):  # a directory; a disk with no room
        recorder = Recorder(port, path)
        with pytest.raises(OSError):
            recorder.start()
        assert not recorder.is_alive()
    with Listener(port):  # the port is free again
        pass


def test_a_recording_killed_midway_reads_up_to_its_last_whole_line(tmp_path: Path) -> None:
    path = tmp_path / "killed.jsonl"
    port = free_port()
    child = Child(
        "import sys, tavro\n"
        "recorder = tavro.Recorder(int(sys.argv[1]), sys.argv[2]); recorder.start()\n"
        "print('ready', flush=True)\n"
        "recorder.join(30)\n",
        str(port), str(path),
    )
    child.wait_ready()
    send_reports(port, [report_datagram(x=x) for x in range(1, 101)])
    assert wait_until(lambda: path.read_text().count("\n") == 101)
    with path.open("a") as cut:  # as if the kill had come in the middle of a line
        cut.write('{"t": 9.5, "buttons": 0, "x"')
    child.process.send_signal(signal.SIGKILL)
    child.finish()
    recording = read_recording(path)
    assert recording.cut_short and [report.x for report in recording.reports] == list(range(1, 101))


QUEUED = (
    "import sys, time, tavro, tavro.recording.recorder\n"
    "tavro.recording.recorder.FLUSH_INTERVAL_S = 60  # nothing reaches the file before the stop\n"
    "def queued(recorder):\n"
    "    print('ready', flush=True)\n"
    "    while len(recorder._pending) < 50: time.sleep(0.005)\n"
    "    print('queued', flush=True)\n"
)
PROGRAMS = {
    "interrupt": QUEUED + (
        "with tavro.Recorder(int(sys.argv[1]), sys.argv[2]) as recorder:\n"
        "    queued(recorder)\n"
        "    recorder.join(30)\n"
    ),
    "exit": QUEUED + (  # started, never stopped
        "recorder = tavro.Recorder(int(sys.argv[1]), sys.argv[2])\n"
        "recorder.start()\n"
        "queued(recorder)\n"
    ),
}


@pytest.mark.parametrize("how", ["interrupt", "exit"])
def test_ctrl_c_and_exit_write_what_is_queued(tmp_path: Path, how: str) -> None:
    path = tmp_path / "interrupted.jsonl"
    port = free_port()
    child = Child(PROGRAMS[how], str(port), str(path))
    child.wait_ready()
    send_reports(port, [report_datagram(x=x) for x in range(1, 51)])
    assert child.process.stdout is not None and child.process.stdout.readline() == "queued\n"
    if how == "interrupt":
        assert path.read_text().count("\n") == 1  # the format line alone so far
        child.interrupt()
    code, _, err = child.finish()
    assert (code, "KeyboardInterrupt" in err) == ((-signal.SIGINT, True) if how == "interrupt" else (0, False)), err
    assert [report.x for report in read_recording(path).reports] == list(range(1, 51))


def bad_file(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "bad.jsonl"
    path.write_text(text)
    return path


FIELDS_TEXT = "a report line has the fields t, buttons, x, y, wheel, modifiers and keys"
GOOD_HEADER = json.dumps({"format": "tavro-recording", "version": 1}) + "\n"
GOOD_LINE = json.dumps({"t": 0.5, "buttons": 0, "x": 1, "y": 0, "wheel": 0, "modifiers": 0, "keys": []}) + "\n"


def line(**changes: object) -> str:
    fields: Dict[str, object] = {"t": 1.0, "buttons": 0, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": []}
    fields.update(changes)
    return json.dumps({name: value for name, value in fields.items() if value is not ...}) + "\n"


@pytest.mark.parametrize(
    "text, line_number, message",
    [
        ("", 1, "the file is empty"),
        ('{"format": "other", "version": 1}\n', 1, "not a tavro recording"),
        ("[1, 2]\n", 1, "not a tavro recording"),
        ('{"format": "tavro-recording", "version": 2}\n', 1, "written in version 2 of the format; this tavro reads version 1"),
        ('{"format": "tavro-recording", "version": "1"}\n', 1, 'the format version must be a whole number from 1, not "1"'),
        ('{"format": "tavro-rec', 1, "the format line is cut short"),
        (GOOD_HEADER + "{oops\n" + GOOD_LINE, 2, "not a JSON line"),
        (GOOD_HEADER + GOOD_LINE + line(x=...), 3, f"{FIELDS_TEXT}: missing x"),
        (GOOD_HEADER + line(z=1, wheel=...), 2, f"{FIELDS_TEXT}: missing wheel; unknown z"),
        (GOOD_HEADER + line(x=32768), 2, "x must be from -32768 to 32767, not 32768"),
        (GOOD_HEADER + line(buttons=True), 2, "buttons must be a whole number, not true"),
        (GOOD_HEADER + line(modifiers=1.5), 2, "modifiers must be a whole number, not 1.5"),
        (GOOD_HEADER + line(keys=list(range(1, 12))), 2, "keys must be a list of at most 10"),
        (GOOD_HEADER + line(keys=[0]), 2, "each key must be from 1 to 255, not 0"),
        (GOOD_HEADER + line(t=-0.1), 2, "t must be a number of seconds from 0"),
        (GOOD_HEADER + line(t="NaN"), 2, 't must be a number of seconds from 0 to 10000000, not "NaN"'),
        # beyond the limits: each once ended in an error while sending, or in none at all
        (GOOD_HEADER + line(t=1e10), 2, "t must be a number of seconds from 0 to 10000000, not 10000000000.0"),
        (GOOD_HEADER + "[" * 100_000 + "]" * 100_000 + "\n", 2, "the line is longer than 4096 bytes"),
        (GOOD_HEADER + "[" * 2000 + "]" * 2000 + "\n", 2, "the line holds more than 16 objects and lists"),
        (GOOD_HEADER + line(keys=[[1]] * 15), 2, "the line holds more than 16 objects and lists"),
        (GOOD_HEADER + '{"t": 0.5, "pad": "' + "x" * 5000 + '"}\n', 2, "the line is longer than 4096 bytes"),
        (GOOD_HEADER + GOOD_LINE + "\n", 3, "the line is blank: each line holds one JSON object"),
        (GOOD_HEADER + "{\n", 2, "not a JSON line (Expecting property name enclosed in double quotes at the end of the line)"),
        (GOOD_HEADER + '{"t" 1}\n', 2, "not a JSON line (Expecting ':' delimiter at column 6)"),
        (GOOD_HEADER + line(t=2.0) + line(t=1.5), 3, "t goes back in time: 1.5 after 2.0"),
        (GOOD_HEADER + '{"dropped": 0}\n', 2, "dropped must be from 1"),
        (GOOD_HEADER + "7\n", 2, "a line must be a JSON object"),
    ],
    ids=["empty", "other_format", "not_an_object", "newer_version", "version_text", "cut_header", "bad_json",
         "missing_field", "unknown_field", "out_of_range", "bool", "float", "eleven_keys", "key_zero", "negative_t",
         "t_text", "t_too_late", "nested_brackets", "nested_within_the_length", "many_brackets", "long_line",
         "trailing_blank_line", "json_at_the_end", "json_column", "time_backwards", "dropped_zero", "number_line"],
)
def test_every_line_is_checked_and_errors_name_it(tmp_path: Path, text: str, line_number: int, message: str) -> None:
    path = bad_file(tmp_path, text)
    with pytest.raises(RecordingFormatError, match=re.escape(f"{path}, line {line_number}: {message}")) as raised:
        read_recording(path)
    assert raised.value.line == line_number and isinstance(raised.value, ValueError)


def test_a_hand_written_file_without_a_last_newline_is_whole(tmp_path: Path) -> None:
    path = write_recording(tmp_path / "by_hand.jsonl", [(0.0, 1, 2, 3, 4, 5, [6]), (0.25, 0, 0, 0, 0, 0, [])])
    path.write_text(path.read_text().rstrip("\n"))
    recording = read_recording(path)
    assert not recording.cut_short and [r.time for r in recording.reports] == [0.0, 0.25]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs")
def test_a_huge_line_is_refused_after_reading_its_limit_not_all_of_it(tmp_path: Path) -> None:
    path = tmp_path / "endless.jsonl"
    os.mkfifo(path)
    sent = [0]

    def write_one_long_line() -> None:  # 64 MB without a newline, unless the reader stops first
        with open(path, "wb", buffering=0) as fifo:
            try:
                fifo.write(GOOD_HEADER.encode())
                for _ in range(1024):
                    sent[0] += fifo.write(b"x" * 65536)
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=write_one_long_line, daemon=True)
    writer.start()
    with pytest.raises(RecordingFormatError, match=f"line 2: the line is longer than {tavro.recording.file.MAX_LINE_BYTES} bytes"):
        read_recording(path)
    writer.join(30)
    assert not writer.is_alive() and sent[0] < 4 * 2**20  # the pipe's buffer and the reader's, not 64 MB


@pytest.mark.parametrize("second", [Recorder.stop, Recorder.join])
def test_stop_or_join_from_a_second_thread_returns_once_the_file_is_complete(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, second: Callable[[Recorder], None]
) -> None:
    monkeypatch.setattr(tavro.recording.recorder, "FLUSH_INTERVAL_S", 60.0)  # everything waits for the stop
    line_of = tavro.recording.recorder.report_line

    def slow_line(*fields: object) -> str:  # 200 lines take 0.4 s: long enough to be caught midway
        time.sleep(0.002)
        return line_of(*fields)  # type: ignore[arg-type]

    monkeypatch.setattr(tavro.recording.recorder, "report_line", slow_line)
    path = tmp_path / "two_stops.jsonl"
    recorder, port = started_on_free_port(lambda port: Recorder(port, path), Recorder.start)
    send_reports(port, [report_datagram(x=x) for x in range(1, 201)])
    assert wait_until(lambda: len(recorder._pending) == 200)
    first = threading.Thread(target=recorder.stop)
    first.start()
    try:
        assert wait_until(lambda: not recorder.is_alive())  # the first stop has begun
        second(recorder)
        lines = len(raw_lines(path))  # at once: the second call returned, so the file is whole
    finally:
        first.join(10)
    assert (lines, recorder.written) == (201, 200)


@pytest.mark.skipif(sys.platform != "linux", reason="a file-size limit as on Linux")
def test_after_a_write_error_written_counts_the_reports_in_the_file(tmp_path: Path) -> None:
    path = tmp_path / "full.jsonl"
    port = free_port()
    child = Child(
        "import resource, signal, sys, time, tavro, tavro.recording.recorder\n"
        "tavro.recording.recorder.FLUSH_INTERVAL_S = 60  # one write of every report at the stop\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # past the limit a write fails instead\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))  # about 200 report lines\n"
        "recorder = tavro.Recorder(int(sys.argv[1]), sys.argv[2]); recorder.start()\n"
        "print('ready', flush=True)\n"
        "deadline = time.monotonic() + 10\n"
        "while len(recorder._pending) < 300 and time.monotonic() < deadline: time.sleep(0.005)\n"
        "try:\n"
        "    recorder.stop()\n"
        "except OSError as error:\n"
        "    print(error.errno, error.filename == sys.argv[2], recorder.written, flush=True)\n",
        str(port), str(path),
    )
    child.wait_ready()
    send_reports(port, [report_datagram(x=x) for x in range(1, 301)])
    code, out, err = child.finish()
    assert code == 0, err
    error_number, named, written = out.split()
    assert (int(error_number), named) == (errno.EFBIG, "True")
    recording = read_recording(path)
    assert len(recording.reports) == int(written) and 128 < int(written) < 300  # not a whole write of 128 short
    assert [report.x for report in recording.reports] == list(range(1, int(written) + 1))


@pytest.mark.parametrize("newline", ["\n", ""])
def test_a_line_of_exactly_the_limit_is_read_and_one_byte_more_is_not(tmp_path: Path, newline: str) -> None:
    report = GOOD_LINE.rstrip("\n")[:-1]  # without its closing brace
    longest = report + " " * (4096 - len(report) - 1) + "}"  # JSON allows the spaces
    path = bad_file(tmp_path, GOOD_HEADER + longest + newline)
    assert [r.x for r in read_recording(path).reports] == [1]
    path.write_text(GOOD_HEADER + longest.replace("}", " }") + newline)
    with pytest.raises(RecordingFormatError, match="line 2: the line is longer than 4096 bytes"):
        read_recording(path)
