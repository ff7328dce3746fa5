"""tavro awake IP PORT MAC --monitor-port P: keep the host awake while nobody uses it."""

from __future__ import annotations

import argparse
import sys
import time
from typing import TextIO

from .._mac import check_mac
from ..physical.awake import MAX_EVERY_S, MIN_EVERY_S, KeepAwake
from ..session import Session
from . import exit_codes
from ._subcommand import CommandFailed, Subcommand, add_box_arguments, argparse_type, port_number
from ._usage_errors import checked
from .monitor import cannot_listen

_WAIT_STEP = 0.2  # how often the main thread looks up from its wait (Ctrl+C is seen at once anyway)


def _every(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"{text!r} is not a number of seconds") from None
    if not MIN_EVERY_S <= value <= MAX_EVERY_S:  # NaN fails this too
        raise ValueError(f"{text!r} is not from {MIN_EVERY_S:g} to {MAX_EVERY_S:g} seconds")
    return value


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument(
        "--monitor-port", type=port_number, required=True, metavar="P",
        help="the UDP port on this machine the box streams its physical mouse and keyboard to",
    )
    parser.add_argument(
        "--every", type=argparse_type(_every), default=60.0, metavar="S",
        help="nudge after this many seconds without physical input (default: 60)",
    )


class _Printer:
    """One line per nudge on the output, with the time it was sent."""

    def __init__(self, out: TextIO, awake: KeepAwake) -> None:
        self._out = out
        self._awake = awake
        self._said = 0

    def catch_up(self) -> None:
        while self._said < self._awake.nudges:
            self._said += 1
            print(f"{time.strftime('%H:%M:%S')} nudged the pointer (net zero)", file=self._out, flush=True)


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    with Session(options.ip, options.port, options.mac) as box:
        awake = KeepAwake(box, options.every, monitor_port=options.monitor_port)
        try:
            awake.start()
        except RuntimeError as error:  # the port is taken (the box's own failures are BoxErrors)
            raise CommandFailed(cannot_listen(options.monitor_port, error), exit_codes.SOCKET) from None
        printer = _Printer(out, awake)
        print(
            f"nudging the pointer after {options.every:g} s without physical input (Ctrl+C stops)",
            file=sys.stderr, flush=True,
        )
        try:
            while awake.is_alive():
                awake.join(_WAIT_STEP)
                printer.catch_up()
            awake.join()  # a failed nudge: its BoxError ends the command with its exit code
        except KeyboardInterrupt:
            pass  # the normal end, as for tavro monitor and tavro record
        finally:
            awake.stop()
            printer.catch_up()
    return exit_codes.OK


COMMAND = Subcommand(
    name="awake",
    summary="keep the host awake, only while its mouse and keyboard are idle",
    description="Connect to the box, ask it to stream its physical input to --monitor-port, and nudge the "
    "pointer one pixel and back (a net-zero move) each time the physical mouse and keyboard have been idle for "
    "--every seconds. Any physical input starts the wait over, so it never fights the person at the host. "
    "Runs until Ctrl+C (the normal end: exit code 0).",
    add_arguments=_add_arguments,
    run=_run,
)
