"""tavro monitor PORT: print the physical mouse and keyboard reports a box streams to PORT."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Optional, TextIO

from ..physical.listener import Listener
from ..physical.report import Report
from . import exit_codes
from ._box_stream import add_box_option, box_streaming, checked_box
from ._subcommand import CommandFailed, Subcommand, count, port_number

_WAIT_STEP = 0.2  # how often the main thread looks up from its wait (Ctrl+C is seen at once anyway)


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("port", metavar="PORT", type=port_number, help="the UDP port to listen on")
    parser.add_argument("-n", "--count", type=count, help="stop after this many reports (default: run until Ctrl+C)")
    add_box_option(parser)


def cannot_listen(port: int, error: RuntimeError) -> str:
    return f"cannot listen on UDP port {port}: it is in use, or this user may not bind it ({error})"


def report_line(report: Report) -> str:
    """The time, then the report's own line (``Report.describe``)."""
    now = time.time()
    return time.strftime("%H:%M:%S", time.localtime(now)) + f".{int(now % 1 * 1000):03d} " + report.describe()


class _Printer:
    """The listener's callback: prints each report, stops after ``limit`` or when the output closes."""

    def __init__(self, out: TextIO, limit: Optional[int]) -> None:
        self._out = out
        self._limit = limit
        self.printed = 0
        self.output_closed = False

    def __call__(self, report: Report) -> Optional[bool]:
        try:
            print(report_line(report), file=self._out, flush=True)
        except BrokenPipeError:
            self.output_closed = True
            return False
        self.printed += 1
        return False if self._limit is not None and self.printed >= self._limit else None


def _run(options: argparse.Namespace, out: TextIO) -> int:
    box = checked_box(options.box)
    printer = _Printer(out, options.count)
    listener = Listener(options.port, printer)
    try:
        listener.start()
    except RuntimeError as error:
        raise CommandFailed(cannot_listen(options.port, error), exit_codes.SOCKET) from None
    interrupted = False
    try:
        with box_streaming(box, options.port):
            print(f"listening on UDP port {options.port} (Ctrl+C stops)", file=sys.stderr, flush=True)
            while listener.is_alive():
                listener.join(_WAIT_STEP)
    except KeyboardInterrupt:
        interrupted = True  # the normal end without --count, as for tavro record
    finally:
        listener.stop()
    if printer.output_closed:
        raise BrokenPipeError
    if interrupted and options.count is not None:
        raise KeyboardInterrupt  # cut short of the reports asked for
    return exit_codes.OK


COMMAND = Subcommand(
    name="monitor",
    summary="print the physical mouse and keyboard reports streamed to PORT",
    description="Listen on UDP PORT and print one line per physical report: the time, the buttons held, the "
    "movement (dx, dy) and wheel, the keys held, and what was pressed and released since the report before, "
    "until Ctrl+C (the normal end: exit code 0) or --count reports (Ctrl+C before them: 130). "
    "The box streams only once asked to: pass --box, or call monitor(PORT) on a client.",
    add_arguments=_add_arguments,
    run=_run,
)
