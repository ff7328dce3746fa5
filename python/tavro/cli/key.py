"""tavro key IP PORT MAC KEY...: press single keys by name, one after another."""

from __future__ import annotations

import argparse
from typing import TextIO

from ..keyboard.key_names import parse_key
from ..session import Session
from ._presses import press_each
from ._subcommand import Subcommand, UsageError, add_box_arguments


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("keys", metavar="KEY", nargs="+", help='a key such as "enter", "tab", "f5", "esc" or "a"')


def _single_key(name: str) -> object:
    if "+" in name and len(name) > 1:
        raise UsageError(f"{name!r} is a chord: press it with tavro hotkey")
    return parse_key(name)


def _run(options: argparse.Namespace, out: TextIO) -> int:
    return press_each(options, options.keys, _single_key, Session.press, "key", out)


COMMAND = Subcommand(
    name="key",
    summary="press single keys by name, one after another",
    description="Connect to the box and press and release each KEY in turn, one report each: enter, tab, esc, "
    "f5, up, a, -, ... (tavro.key_names() lists them; return is Enter). For chords such as ctrl+c, use tavro "
    "hotkey. Every name is checked before anything is sent.",
    add_arguments=_add_arguments,
    run=_run,
)
