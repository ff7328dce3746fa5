"""tavro hotkey IP PORT MAC CHORD...: press key chords on the box's host."""

from __future__ import annotations

import argparse
from typing import TextIO

from ..keyboard.key_names import parse_keys
from ..session import Session
from ._presses import press_each
from ._subcommand import Subcommand, add_box_arguments


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument(
        "chords", metavar="CHORD", nargs="+", help='a key or chord such as "ctrl+alt+t", "enter" or "win+r"'
    )


def _run(options: argparse.Namespace, out: TextIO) -> int:
    return press_each(options, options.chords, parse_keys, Session.hotkey, "chord", out)


COMMAND = Subcommand(
    name="hotkey",
    summary="press key chords such as ctrl+alt+t, one after another",
    description="Connect to the box and press each CHORD in turn: its keys go down in order, then come up in "
    "reverse order, one report per step. Keys are named as people write them (ctrl, shift, alt, win, enter, "
    "esc, f5, a, -, ...); every name is checked before anything is sent.",
    add_arguments=_add_arguments,
    run=_run,
)
