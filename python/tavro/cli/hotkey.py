"""tavro hotkey IP PORT MAC CHORD...: press key chords on the box's host."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._mac import check_mac
from ..keyboard.key_names import parse_keys
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument(
        "chords", metavar="CHORD", nargs="+", help='a key or chord such as "ctrl+alt+t", "enter" or "win+r"'
    )


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    for chord in options.chords:  # every name is checked before the box is
        checked(lambda: parse_keys(chord))
    with Session(options.ip, options.port, options.mac) as box:
        for chord in options.chords:
            box.hotkey(chord)
    print(f"pressed {len(options.chords)} chord{'s' if len(options.chords) > 1 else ''}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="hotkey",
    summary="press key chords such as ctrl+alt+t, one after another",
    description="Connect to the box and press each CHORD in turn: its keys go down in order, then come up in "
    "reverse order, one report per step. Keys are named as people write them (ctrl, shift, alt, win, enter, "
    "esc, f5, a, -, ...); every name is checked before anything is sent.",
    add_arguments=_add_arguments,
    run=_run,
)
