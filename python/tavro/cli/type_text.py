"""tavro type IP PORT MAC TEXT: type text on the box's host."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Optional, TextIO

from .._mac import check_mac
from ..keyboard.layout import layouts
from ..keyboard.pace import DEFAULT_PACE, pace_names
from ..physical.stop import check_chord
from ..keyboard.text import DEFAULT_ALTGR, altgr_keys, pause_seconds, strokes_for
from ..session import Session
from . import exit_codes
from ._subcommand import Subcommand, UsageError, add_box_arguments, milliseconds, port_number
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
        "--pace",
        default=DEFAULT_PACE,
        choices=pace_names(),
        help=f"how fast: {', '.join(pace_names())} (default: {DEFAULT_PACE}); the slower paces hold each key and "
        "wait between keys, for firmware setup screens and remote consoles that drop keys at full speed",
    )
    parser.add_argument(
        "--stop-chord", metavar="CHORD",
        help="stop typing when this chord (such as ctrl+alt+esc) is pressed on the box's physical keyboard; "
        "needs --monitor-port",
    )
    parser.add_argument(
        "--monitor-port", type=port_number, metavar="P",
        help="the UDP port on this machine the box streams its physical keyboard to, for --stop-chord",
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


PROGRESS_FROM = 200  # characters: shorter text is typed before progress would be worth showing
_PROGRESS_EVERY_S = 0.1


class _ProgressLine:
    """``typed N of M characters`` on one line of a terminal, rewritten at most ten times a second."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream
        self._shown_at = -_PROGRESS_EVERY_S
        self.shown = False

    def __call__(self, typed: int, total: int) -> None:
        now = time.monotonic()
        if typed < total and now - self._shown_at < _PROGRESS_EVERY_S:
            return
        self._shown_at = now
        self._stream.write(f"\rtyped {typed} of {total} characters ({typed * 100 // total}%)")
        self._stream.flush()
        self.shown = True

    def end(self) -> None:
        if self.shown:
            self._stream.write("\n")  # whatever comes next starts on a line of its own
            self._stream.flush()


def _progress_line(text: str) -> Optional[_ProgressLine]:
    """A progress line for long text when standard error is a terminal; None otherwise."""
    stream = sys.stderr
    if len(text) < PROGRESS_FROM or stream is None or not stream.isatty():
        return None
    return _ProgressLine(stream)


def _run(options: argparse.Namespace, out: TextIO) -> int:
    text = checked(_standard_input) if options.text == "-" else options.text  # undecodable input: a usage error
    checked(lambda: check_mac(options.mac))
    checked(lambda: strokes_for(text, options.layout))  # the whole text is checked before the box is
    checked(lambda: altgr_keys(options.altgr))
    checked(lambda: pause_seconds(options.interval_ms))
    if options.stop_chord is not None:
        checked(lambda: check_chord(options.stop_chord))
        if options.monitor_port is None:
            raise UsageError("--stop-chord needs --monitor-port: the port the box streams its physical keyboard to")
    elif options.monitor_port is not None:
        raise UsageError("--monitor-port is for --stop-chord: give both")
    progress = _progress_line(text)
    try:
        with Session(
            options.ip, options.port, options.mac, stop_chord=options.stop_chord, monitor_port=options.monitor_port
        ) as box:
            box.type_text(
                text, layout=options.layout, interval_ms=options.interval_ms, altgr=options.altgr,
                pace=options.pace, progress=progress,
            )
    finally:
        if progress is not None:
            progress.end()
    print(f"typed {len(text)} characters", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="type",
    summary="type TEXT on the host the box is plugged into",
    description="Connect to the box and type TEXT as a host set to --layout reads it: one report with each "
    "character's key and modifiers down, then one with nothing held (a dead key first where the character needs "
    "one). The whole text is checked against the layout first: a character it cannot "
    "type ends the command before anything is sent. --pace slows typing down for firmware setup screens "
    "and remote consoles, which drop keys at full speed. Long text shows its progress on standard error "
    "when that is a terminal. Every key is released at the end, also after Ctrl+C or the --stop-chord "
    "(both exit with 130).",
    add_arguments=_add_arguments,
    run=_run,
)
