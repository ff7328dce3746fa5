"""tavro replay IP PORT MAC FILE: send a recording back through the box, on its schedule."""

from __future__ import annotations

import argparse
from typing import Optional, TextIO

from .._mac import check_mac
from ..recording.replayer import ReplayResult, check_replay, replay
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments, speed
from ._usage_errors import checked

_MS = 1000


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("file", metavar="FILE", help="a recording made with tavro record")
    parser.add_argument(
        "--speed", type=speed, default=1.0, help="how many times as fast as recorded (default: %(default)s)"
    )


class _ProgressLine:
    """One line on a terminal, rewritten in place: elapsed / total and the lateness so far."""

    def __init__(self, out: TextIO) -> None:
        self._out = out
        self.shown = False

    def __call__(self, so_far: ReplayResult) -> None:
        line = (
            f"{so_far.elapsed:7.1f} / {so_far.duration:.1f} s   lateness p50 {so_far.lateness_p50 * _MS:.2f} ms, "
            f"p99 {so_far.lateness_p99 * _MS:.2f} ms"
        )
        self._out.write(f"\r{line}\033[K")
        self._out.flush()
        self.shown = True

    def end(self) -> None:
        if self.shown:
            self._out.write("\n")
            self._out.flush()


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    checked(lambda: check_replay(options.file, options.speed))  # a bad file is refused before the box is contacted
    progress: Optional[_ProgressLine] = _ProgressLine(out) if out.isatty() else None
    try:
        with Session(options.ip, options.port, options.mac) as box:
            result = replay(box, options.file, options.speed, progress=progress)
    finally:
        if progress is not None:
            progress.end()
    print(result.describe(), file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="replay",
    summary="send a recording back through the box, at its recorded times",
    description="Check FILE (a recording from tavro record) whole, then connect to the box and send each report "
    "at its recorded time from the start, divided by --speed, so the host sees the same buttons, movements, "
    "wheel and keys. Starts and ends with nothing held, also after Ctrl+C or a box that stops answering. On a "
    "terminal a progress line shows the time and the lateness; the last line sums them up.",
    add_arguments=_add_arguments,
    run=_run,
)
