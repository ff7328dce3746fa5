"""tavro click IP PORT MAC [BUTTON]: click a mouse button, where the pointer is or at a pixel."""

from __future__ import annotations

import argparse
from typing import Optional, TextIO, Tuple

from .._checks import whole_in_range
from .._mac import check_mac
from ..keyboard.key_names import parse_button
from ..pointer._steps import FIELD
from ..pointer.actions import MAX_CLICKS, Pointer
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, UsageError, add_box_arguments, count
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument(
        "button", metavar="BUTTON", nargs="?", default="left",
        help="left (the default), right, middle, back or forward",
    )
    parser.add_argument("-n", "--count", type=count, default=1, help="clicks, 2 for a double-click (default: 1)")
    parser.add_argument("--at", nargs=2, type=int, metavar=("X", "Y"), help="click at this pixel (needs --screen)")
    parser.add_argument(
        "--screen", metavar="WIDTHxHEIGHT", help="the host's screen in pointer pixels, e.g. 1920x1080; the pointer "
        "is first driven into the top-left corner (pointer acceleration must be off)",
    )


def _screen(text: str) -> Tuple[int, int]:
    width, _, height = text.lower().partition("x")
    if not (width.isdigit() and height.isdigit()):
        raise ValueError(f"--screen is WIDTHxHEIGHT, such as 1920x1080, not {text!r}")
    return int(width), int(height)


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    checked(lambda: parse_button(options.button))
    checked(lambda: whole_in_range("count", options.count, 1, MAX_CLICKS))
    screen: Optional[Tuple[int, int]] = None
    at: Optional[Tuple[int, int]] = None
    if options.at is not None or options.screen is not None:
        if options.at is None or options.screen is None:
            raise UsageError("--at X Y and --screen WIDTHxHEIGHT go together")
        width, height = screen = checked(lambda: _screen(options.screen))
        checked(lambda: whole_in_range("width", width, 1, FIELD // 2))  # as Pointer checks them
        checked(lambda: whole_in_range("height", height, 1, FIELD // 2))
        checked(lambda: whole_in_range("x", options.at[0], 0, width - 1))
        checked(lambda: whole_in_range("y", options.at[1], 0, height - 1))
        at = options.at[0], options.at[1]
    with Session(options.ip, options.port, options.mac) as box:
        if screen is None or at is None:
            box.click(options.button, options.count)
            where = ""
        else:
            x, y = at
            pointer = Pointer(box, *screen)
            pointer.home()
            pointer.click(x, y, options.button, options.count)
            where = f" at {x},{y}"
    print(f"clicked {options.button} {options.count} time{'s' if options.count > 1 else ''}{where}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="click",
    summary="click a mouse button where the pointer is, or at a pixel with --at and --screen",
    description="Connect to the box and press and release BUTTON --count times, one report each. With --at X Y "
    "and --screen WIDTHxHEIGHT the pointer is first driven into the top-left corner, then moved to (X, Y), as "
    "tavro.Pointer does; that needs the host's pointer acceleration off. Every argument is checked before "
    "anything is sent, and the button is released however the command ends.",
    add_arguments=_add_arguments,
    run=_run,
)
