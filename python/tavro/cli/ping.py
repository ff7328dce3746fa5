"""tavro ping IP PORT MAC: does the box answer, and how fast?"""

from __future__ import annotations

import argparse
import math
import statistics
import time
from typing import List, TextIO

from .._connection import connect
from .._mac import check_mac
from ..errors import READ_TIMEOUT_S, Box, BoxError
from . import exit_codes
from ._subcommand import CommandFailed, Subcommand, add_box_arguments, count
from ._usage_errors import checked

DEFAULT_COUNT = 100


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument(
        "-n", "--count", type=count, default=DEFAULT_COUNT, help="exchanges after the handshake (default: %(default)s)"
    )


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.3f} ms"


def _summary(round_trips: List[float], lost: int, out: TextIO) -> None:
    sent = len(round_trips) + lost
    print(f"{sent} exchanges: {len(round_trips)} answered, {lost} lost ({100 * lost / max(sent, 1):.1f}%)", file=out)
    if round_trips:
        ordered = sorted(round_trips)
        p99 = ordered[math.ceil(0.99 * len(ordered)) - 1]  # nearest rank
        print(
            f"round trip: min {_milliseconds(ordered[0])}, median {_milliseconds(statistics.median(ordered))}, "
            f"p99 {_milliseconds(p99)}",
            file=out,
        )


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    print(f"ping {Box(options.ip, options.port, options.mac).address} mac {options.mac}", file=out, flush=True)
    start = time.perf_counter()
    client, box_errors = connect(options.ip, options.port, options.mac)
    print(f"handshake: {_milliseconds(time.perf_counter() - start)} (socket and connect exchange)", file=out)
    round_trips: List[float] = []
    lost = 0
    try:
        for _ in range(options.count):
            start = time.perf_counter()
            try:
                with box_errors:
                    client.mouse_move(0, 0)  # a report with no movement and no button down
            except BoxError:
                lost += 1
                continue
            round_trips.append(time.perf_counter() - start)
    finally:  # on Ctrl+C too: what was measured is shown
        _summary(round_trips, lost, out)
    if not round_trips:
        raise CommandFailed(
            f"the box at {box_errors.box.address} answered the handshake but none of the {lost} exchanges",
            exit_codes.TIMEOUT,
        )
    return exit_codes.OK


COMMAND = Subcommand(
    name="ping",
    summary="connect to a box, then time N exchanges with it",
    description="Connect to the box (the handshake), then run --count exchanges one after another and print "
    "the round trip (min, median, p99) and how many were lost. Each exchange sends a mouse report with no "
    "movement and no button down, which also releases an emulated button another program holds. A lost "
    f"exchange costs the {READ_TIMEOUT_S} s the client waits for a reply. "
    "Exit code 0 when any exchange was answered.",
    add_arguments=_add_arguments,
    run=_run,
)
