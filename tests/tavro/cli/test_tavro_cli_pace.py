"""tavro type --pace, and the progress line long text shows on a terminal (and only there)."""

from __future__ import annotations

import os
import pty
import select
import subprocess
import sys
import time
from typing import List

import pytest
from tavro_sim import SimulatedBox
from support.own_sockets import free_udp_port
from support.sessions import box_arguments, keyboard_reports, own_mac_sim, wait_until  # noqa: F401 (fixtures)
from support.stream import write_recording

LSHIFT, B = 0x02, 0x05


def tavro_type(*arguments: str, **run: object) -> subprocess.CompletedProcess:
    environment = {k: v for k, v in os.environ.items() if k != "TAVRO_BOX"}
    return subprocess.run(  # type: ignore[call-overload]
        [sys.executable, "-m", "tavro", "type", *arguments], text=True, timeout=60, env=environment, **run
    )


def test_pace_sends_a_modifier_in_a_report_of_its_own(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro_type(*box, "B", "--pace", "bios", capture_output=True)
    assert done.returncode == 0, done.stderr
    assert keyboard_reports(sim.log())[:4] == [(LSHIFT, ()), (LSHIFT, (B,)), (LSHIFT, ()), (0, ())]


def test_an_unknown_pace_is_a_usage_error_naming_the_paces(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro_type(*box, "B", "--pace", "warp", capture_output=True)
    assert done.returncode == 2
    error = done.stderr.splitlines()[-1]  # argparse's wording and quotes differ between versions of Python
    assert "'warp'" in error and all(name in error for name in ("fast", "steady", "remote", "bios"))
    assert sim.log() == []


def read_terminal(fd: int, process: subprocess.Popen, timeout: float = 30) -> str:
    """Everything written to the terminal until the program ends (bounded in time)."""
    chunks: List[bytes] = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        elif process.poll() is not None:
            break
    return b"".join(chunks).decode()


@pytest.mark.parametrize("on_terminal", [True, False], ids=["terminal", "pipe"])
def test_long_text_shows_progress_only_on_a_terminal(sim: SimulatedBox, box: List[str], on_terminal: bool) -> None:
    text = "x" * 300
    environment = {k: v for k, v in os.environ.items() if k != "TAVRO_BOX"}
    command = [sys.executable, "-m", "tavro", "type", *box, text]
    if on_terminal:
        controller, terminal = pty.openpty()
        try:
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=terminal, env=environment)
            os.close(terminal)
            shown = read_terminal(controller, process)
            assert process.wait(timeout=30) == 0
        finally:
            os.close(controller)
    else:
        done = tavro_type(*box, text, capture_output=True)
        assert done.returncode == 0
        shown = done.stderr
    assert sim.typed_text("us") == text
    if on_terminal:
        assert "\rtyped 300 of 300 characters (100%)" in shown and shown.endswith("\n")
    else:
        assert "typed" not in shown


def test_short_text_shows_no_progress_on_a_terminal(sim: SimulatedBox, box: List[str]) -> None:
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen(
            [sys.executable, "-m", "tavro", "type", *box, "short"], stdout=subprocess.DEVNULL, stderr=terminal,
            env={k: v for k, v in os.environ.items() if k != "TAVRO_BOX"},
        )
        os.close(terminal)
        shown = read_terminal(controller, process)
        assert process.wait(timeout=30) == 0
    finally:
        os.close(controller)
    assert shown == ""


def test_the_stop_chord_ends_typing_with_130_and_nothing_held(sim: SimulatedBox, box: List[str], tmp_path) -> None:
    text = "slowly " * 40  # half a minute at the bios pace
    port = free_udp_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro", "type", *box, text, "--pace", "bios", "--stop-chord", "ctrl+alt+esc",
         "--monitor-port", str(port)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env={k: v for k, v in os.environ.items() if k != "TAVRO_BOX"},
    )
    try:
        assert wait_until(lambda: sim.state().monitor_port == port, timeout=15)
        chord = [(0.05, 0, 0, 0, 0, 0x05, [0x29]), (0.1, 0, 0, 0, 0, 0, [])]  # ctrl+alt+esc, then let go
        sim.play(write_recording(tmp_path / "chord.jsonl", chord))
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=5)
    assert sim.wait_played(5)
    assert process.returncode == 130, err
    assert err.strip().endswith("tavro type: stopped by the chord ctrl+alt+esc on the physical keyboard")
    typed = sim.typed_text("us")
    assert len(typed) < len(text) and text.startswith(typed)
    state = sim.state()
    assert (state.modifiers, state.keys, state.masked_keys, state.monitor_port) == (0, (), frozenset(), None)


@pytest.mark.parametrize(
    "options, words",
    [
        (["--stop-chord", "ctrl+alt+esc"], "--stop-chord needs --monitor-port"),
        (["--monitor-port", "9000"], "--monitor-port is for --stop-chord"),
        (["--stop-chord", "ctrl+alt+nokey", "--monitor-port", "9000"], "stop chord 'ctrl+alt+nokey'"),
    ],
)
def test_a_stop_chord_is_checked_before_anything_is_sent(
    sim: SimulatedBox, box: List[str], options: List[str], words: str
) -> None:
    done = tavro_type(*box, "text", *options, capture_output=True)
    assert done.returncode == 2 and words in done.stderr, done.stderr
    assert sim.log() == []
