"""tavro fleet ping INVENTORY: which boxes of an inventory answer, and how fast."""

from __future__ import annotations

import argparse
import time
from typing import TYPE_CHECKING, Dict, List, Optional, TextIO

from . import exit_codes
from ._subcommand import Subcommand, UsageError, argparse_type

if TYPE_CHECKING:
    from ..fleet import BoxHealth

MAX_WATCH_S = 3600.0


def _positive_seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        raise ValueError(f"{text!r} is not a number of seconds") from None
    if not 0.1 <= seconds <= MAX_WATCH_S:
        raise ValueError(f"{seconds:g} s is outside 0.1 to {MAX_WATCH_S:g} s")
    return seconds


def _rounds(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise ValueError(f"{text!r} is not a whole number of at least 1")
    return int(text)


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("action", choices=["ping"], help="ping: the health of every box")
    parser.add_argument("inventory", metavar="INVENTORY", help="the fleet's TOML file ([box.NAME] tables)")
    parser.add_argument("--where", default="*", help="a box's name or a tag (default: every box)")
    parser.add_argument(
        "--engine", choices=["local", "ray"], default="local",
        help="local: a process per box on this machine (default); ray: an actor per box on a Ray cluster",
    )
    parser.add_argument(
        "--address", help="with --engine ray, the cluster to join (default: a local one, started for the run)"
    )
    parser.add_argument(
        "--watch", metavar="SECONDS", type=argparse_type(_positive_seconds), help="print the table again every SECONDS"
    )
    parser.add_argument(
        "--rounds", type=argparse_type(_rounds), help="with --watch, stop after this many tables (default: Ctrl+C)"
    )


def table(health: Dict[str, "BoxHealth"]) -> List[str]:
    """The health of each box, one line each under a header."""
    rows = [("BOX", "REACHABLE", "RTT (ms)", "ERROR")] + [
        (name, "yes" if record.reachable else "no", "-" if record.rtt_ms is None else f"{record.rtt_ms:.3f}",
         record.error or "")
        for name, record in health.items()
    ]
    widths = [max(len(row[column]) for row in rows) for column in range(3)]
    return ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[3] for row in rows]


def _run(options: argparse.Namespace, out: TextIO) -> int:
    from ..fleet import Fleet  # multiprocessing and the rest: only for this subcommand

    try:
        fleet = Fleet(options.inventory, engine=options.engine, address=options.address)
    except (OSError, ValueError, ImportError) as error:  # ImportError: --engine ray without Ray installed
        raise UsageError(str(error)) from None
    with fleet:
        try:
            fleet.select(options.where)
        except ValueError as error:
            raise UsageError(str(error)) from None
        rounds: Optional[int] = options.rounds if options.watch is not None else 1
        done = 0
        while True:
            started = time.monotonic()
            health = fleet.ping(where=options.where)
            for line in table(health):
                print(line.rstrip(), file=out)
            out.flush()
            done += 1
            if rounds is not None and done >= rounds:
                break
            print(file=out)
            time.sleep(max(0.0, options.watch - (time.monotonic() - started)))
    return exit_codes.OK if all(record.reachable for record in health.values()) else exit_codes.TIMEOUT


COMMAND = Subcommand(
    name="fleet",
    summary="the boxes of an inventory: ping prints each one's health",
    description="fleet ping INVENTORY: ping every box of a fleet's TOML inventory at once, each from its own "
    "worker process, and print a table: whether it answered, the median round trip of five exchanges, and "
    "the error for a box that did not. --engine ray pings from a Ray actor per box. --watch SECONDS prints it again every SECONDS. "
    "Exit code 0 when every box answered, 3 when any did not.",
    add_arguments=_add_arguments,
    run=_run,
)
