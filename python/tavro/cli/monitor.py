"""tavro monitor PORT: print the physical mouse and keyboard reports a box streams to PORT."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Optional, TextIO, Tuple

from tavro_net import TavroNetClient

from ..connection import connect
from ..errors import BoxErrors
from ..listener import Listener
from ..mac import check_mac
from ..reports import Report
from . import exit_codes
from .checks import checked
from .subcommand import CommandFailed, Subcommand, count, parse_host, parse_port, port_number

_WAIT_STEP = 0.2  # how often the main thread looks up from its wait (Ctrl+C is seen at once anyway)


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("port", metavar="PORT", type=port_number, help="the UDP port to listen on")
    parser.add_argument("-n", "--count", type=count, help="stop after this many reports (default: run until Ctrl+C)")
    parser.add_argument(
        "--box",
        nargs=3,
        metavar=("IP", "BOXPORT", "MAC"),
        help="first ask this box to stream to PORT (and to stop again at the end); without it, switch the "
        "stream on yourself with the client's monitor(PORT)",
    )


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
    box: Optional[Tuple[TavroNetClient, BoxErrors]] = None
    if options.box is not None:
        ip, box_port, mac = options.box
        checked(lambda: check_mac(mac))
        box = connect(checked(lambda: parse_host(ip)), checked(lambda: parse_port(box_port)), mac)
    printer = _Printer(out, options.count)
    listener = Listener(options.port, printer)
    try:
        listener.start()
    except RuntimeError as error:
        raise CommandFailed(
            f"cannot listen on UDP port {options.port}: it is in use, or this user may not bind it ({error})",
            exit_codes.SOCKET,
        ) from None
    streaming = False
    try:
        if box is not None:
            client, box_errors = box
            with box_errors:
                client.monitor(options.port)
            streaming = True
        print(f"listening on UDP port {options.port} (Ctrl+C stops)", file=sys.stderr, flush=True)
        while listener.is_alive():
            listener.join(_WAIT_STEP)
    finally:
        listener.stop()
        if box is not None and streaming:
            client, box_errors = box
            with box_errors:
                client.monitor(0)
    if printer.output_closed:
        raise BrokenPipeError
    return exit_codes.OK


COMMAND = Subcommand(
    name="monitor",
    summary="print the physical mouse and keyboard reports streamed to PORT",
    description="Listen on UDP PORT and print one line per physical report: the time, the buttons held, the "
    "movement (dx, dy) and wheel, the keys held, and what was pressed and released since the report before. "
    "The box streams only once asked to: pass --box, or call monitor(PORT) on a client.",
    add_arguments=_add_arguments,
    run=_run,
)
