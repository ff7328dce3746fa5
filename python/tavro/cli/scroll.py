"""tavro scroll IP PORT MAC AMOUNT: turn the mouse wheel."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._checks import whole_in_range
from .._mac import check_mac
from ..pointer._steps import FIELD
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("amount", metavar="AMOUNT", type=int, help="notches: positive up (away from the user), negative down")


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    checked(lambda: whole_in_range("amount", options.amount, -FIELD, FIELD))  # as tavro.scroll checks it
    with Session(options.ip, options.port, options.mac) as box:
        box.scroll(options.amount)
    print(f"scrolled {options.amount:+d}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="scroll",
    summary="turn the mouse wheel by AMOUNT notches",
    description="Connect to the box and turn the wheel by AMOUNT notches in one report: positive away from the "
    "user (up), negative towards them (down).",
    add_arguments=_add_arguments,
    run=_run,
)
