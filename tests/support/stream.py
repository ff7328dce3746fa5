"""Shared pieces of the hotkey, recording, replay and asyncio tests.

Recording files are written here with ``json.dumps``, independently of the
writer under test, and the child programs run against the software box in
their own interpreter.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from support.own_sockets import free_udp_port as free_port  # noqa: F401 (the stream tests' name for it)

TESTS_DIR = Path(__file__).resolve().parents[1]
HEADER = {"format": "tavro-recording", "version": 1}

# (t, buttons, x, y, wheel, modifiers, keys)
Line = Tuple[float, int, int, int, int, int, Sequence[int]]


def report_object(line: Line) -> Dict[str, object]:
    t, buttons, x, y, wheel, modifiers, keys = line
    return {"t": t, "buttons": buttons, "x": x, "y": y, "wheel": wheel, "modifiers": modifiers, "keys": list(keys)}


def write_recording(path: Path, lines: Iterable[Line], header: Optional[Dict[str, object]] = None) -> Path:
    """A recording file written by hand: the format line, then one JSON object per report."""
    objects = [header or HEADER] + [report_object(line) for line in lines]
    path.write_text("".join(json.dumps(item) + "\n" for item in objects))
    return path


def raw_lines(path: Path) -> List[Dict[str, object]]:
    """Every line of a recording, parsed with json alone."""
    return [json.loads(line) for line in path.read_text().splitlines()]


class Child:
    """A Python program in its own interpreter that says "ready" on a line when it is."""

    def __init__(self, program: str, *arguments: str) -> None:
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS_DIR), os.environ.get("PYTHONPATH", "")]))
        self.process = subprocess.Popen(
            [sys.executable, "-X", "faulthandler", "-c", program, *arguments],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=environment,
        )

    def wait_ready(self) -> None:
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if line != "ready\n":
            self.process.kill()
            _, err = self.process.communicate(timeout=10)
            raise AssertionError(f"the child did not get ready: {line!r}\n{err}")

    def interrupt(self) -> None:
        self.process.send_signal(signal.SIGINT)

    def finish(self, timeout: float = 15) -> Tuple[int, str, str]:
        """The exit status and output. A child still running after `timeout` gets
        SIGABRT, whose fault handler prints every thread's stack into the failure."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            out, err = stacks_then_end(self.process)
            output = f"--- stdout\n{out}\n--- stderr\n{err}"
            raise AssertionError(f"child still running after {timeout} s\n{output}") from None
        return self.process.returncode, out, err


def stacks_then_end(process: "subprocess.Popen[str]") -> Tuple[str, str]:
    """Ends a child that outstayed its time: SIGABRT first, whose fault handler (-X faulthandler)
    prints every thread's stack, then SIGKILL if that did not end it; what it wrote."""
    process.send_signal(signal.SIGABRT)
    try:
        return process.communicate(timeout=3)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()
