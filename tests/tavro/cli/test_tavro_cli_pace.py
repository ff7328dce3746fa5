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
from support.sessions import box_arguments, keyboard_reports, own_mac_sim  # noqa: F401 (fixtures)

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
