"""tavro type IP PORT MAC TEXT: type text on the box's host."""

from __future__ import annotations

import argparse
import sys
from typing import TextIO

from .._mac import check_mac
from ..keyboard.layout import layouts
from ..keyboard.text import DEFAULT_ALTGR, altgr_keys, pause_seconds, strokes_for
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments, milliseconds
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("text", metavar="TEXT", help="the text to type; - reads it from standard input")
    parser.add_argument(
        "--interval-ms", type=milliseconds, default=0, help="pause between characters, in milliseconds (default: none)"
    )
    parser.add_argument(
        "--layout", default="us", help=f"the host's keyboard layout, one of {', '.join(layouts())} (default: us)"
    )
    parser.add_argument(
        "--altgr",
        default=DEFAULT_ALTGR,
        help="the keys held for AltGr: altgr (right alt, the default) or ctrl+alt, for hosts that take AltGr so",
    )


MAX_STDIN_CHARACTERS = 1_048_576  # typed at about 1,000 a second, this is over a quarter of an hour


def _standard_input() -> str:
    text = sys.stdin.read(MAX_STDIN_CHARACTERS + 1)
    if len(text) > MAX_STDIN_CHARACTERS:
        raise ValueError(f"standard input holds more than {MAX_STDIN_CHARACTERS} characters")
    return text


def _run(options: argparse.Namespace, out: TextIO) -> int:
    text = checked(_standard_input) if options.text == "-" else options.text  # undecodable input: a usage error
    checked(lambda: check_mac(options.mac))
    checked(lambda: strokes_for(text, options.layout))  # the whole text is checked before the box is
    checked(lambda: altgr_keys(options.altgr))
    checked(lambda: pause_seconds(options.interval_ms))
    with Session(options.ip, options.port, options.mac) as box:
        box.type_text(text, layout=options.layout, interval_ms=options.interval_ms, altgr=options.altgr)
    print(f"typed {len(text)} characters", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="type",
    summary="type TEXT on the host the box is plugged into",
    description="Connect to the box and type TEXT as a host set to --layout reads it: one report with each "
    "character's key and modifiers down, then one with nothing held (a dead key first where the character needs "
    "one). The whole text is checked against the layout first: a character it cannot "
    "type ends the command before anything is sent. Every key is released at the end, also after Ctrl+C.",
    add_arguments=_add_arguments,
    run=_run,
)
