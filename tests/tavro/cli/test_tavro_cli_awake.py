"""tavro awake: nudges on an idle host until Ctrl+C, which is its normal end."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
from typing import List

import pytest
from tavro_sim import SimulatedBox
from support.own_sockets import free_udp_port
from support.sessions import box_arguments, own_mac_sim  # noqa: F401 (fixtures)

ENVIRONMENT = {k: v for k, v in os.environ.items() if k != "TAVRO_BOX"}


def first_line(stream: object, timeout: float) -> str:
    """The first line the program writes, or "" when none comes within ``timeout`` seconds."""
    fd = stream.fileno()  # type: ignore[attr-defined]
    ready, _, _ = select.select([fd], [], [], timeout)
    return stream.readline() if ready else ""  # type: ignore[attr-defined]


def test_it_nudges_then_ctrl_c_ends_it_with_0_and_the_pointer_back(sim: SimulatedBox, box: List[str]) -> None:
    port = free_udp_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro", "awake", *box, "--every", "0.2", "--monitor-port", str(port)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=ENVIRONMENT,
    )
    try:
        line = first_line(process.stdout, timeout=15)
        assert line.endswith("nudged the pointer (net zero)\n"), line
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=15)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=5)
    assert process.returncode == 0, err
    assert "Ctrl+C stops" in err and "Traceback" not in err
    moved = [entry.fields["x"] for entry in sim.log() if entry.name.startswith("mouse")]
    assert moved[:2] == [1, -1] and sum(moved) == 0
    assert sim.state().position == (0, 0) and sim.state().monitor_port is None


@pytest.mark.parametrize(
    "options, words",
    [
        (["--every", "0", "--monitor-port", "9000"], "--every: '0' is not from 0.05 to 86400 seconds"),
        (["--every", "soon", "--monitor-port", "9000"], "'soon' is not a number of seconds"),
        (["--every", "1"], "--monitor-port"),
    ],
)
def test_refused_options_are_usage_errors(sim: SimulatedBox, box: List[str], options: List[str], words: str) -> None:
    done = subprocess.run(
        [sys.executable, "-m", "tavro", "awake", *box, *options],
        capture_output=True, text=True, timeout=30, env=ENVIRONMENT,
    )
    assert done.returncode == 2 and words in done.stderr, done.stderr
    assert sim.log() == []
