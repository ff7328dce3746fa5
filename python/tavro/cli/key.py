"""tavro key IP PORT MAC KEY...: press single keys by name, one after another."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._mac import check_mac
from ..keyboard.key_names import parse_key
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, UsageError, add_box_arguments
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("keys", metavar="KEY", nargs="+", help='a key such as "enter", "tab", "f5", "esc" or "a"')


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    for key in options.keys:  # every name is checked before the box is
        if "+" in key and len(key) > 1:
            raise UsageError(f"{key!r} is a chord: press it with tavro hotkey")
        checked(lambda: parse_key(key))
    with Session(options.ip, options.port, options.mac) as box:
        for key in options.keys:
            box.press(key)
    print(f"pressed {len(options.keys)} key{'s' if len(options.keys) > 1 else ''}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="key",
    summary="press single keys by name, one after another",
    description="Connect to the box and press and release each KEY in turn, one report each: enter, tab, esc, "
    "f5, up, a, -, ... (tavro.key_names() lists them; return is Enter). For chords such as ctrl+c, use tavro "
    "hotkey. Every name is checked before anything is sent.",
    add_arguments=_add_arguments,
    run=_run,
)
