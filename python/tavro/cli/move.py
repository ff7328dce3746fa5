"""tavro move IP PORT MAC DX DY: move the pointer by a number of pixels."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._mac import check_mac
from ..pointer.actions import PATHS, plan_move
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments, milliseconds
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("dx", metavar="DX", type=int, help="pixels to the right; negative to the left")
    parser.add_argument("dy", metavar="DY", type=int, help="pixels down; negative up")
    parser.add_argument(
        "--duration-ms", type=milliseconds, default=0, help="spread the move over this time (default: at once)"
    )
    parser.add_argument("--path", choices=PATHS, default="straight", help="straight (the default) or human")


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    checked(lambda: plan_move(options.dx, options.dy, options.duration_ms, options.path))
    with Session(options.ip, options.port, options.mac) as box:
        box.move(options.dx, options.dy, options.duration_ms, options.path)
    print(f"moved by {options.dx:+d},{options.dy:+d}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="move",
    summary="move the pointer by DX, DY pixels",
    description="Connect to the box and move the host's pointer by exactly (DX, DY): at once, or over "
    "--duration-ms in steps of about 8 ms, on a straight or a human --path. Every argument is checked before "
    "anything is sent. A negative DX or DY is written as it is: tavro move IP PORT MAC -40 10.",
    add_arguments=_add_arguments,
    run=_run,
)
