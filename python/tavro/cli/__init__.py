"""``python -m tavro`` and the ``tavro`` console script: a box on the network from a terminal.

Each subcommand lives in a module of its own and is listed in ``SUBCOMMANDS``;
adding one is adding a module and a line there. Whatever goes wrong ends in
one line on standard error and an exit code from ``exit_codes``, never in a
traceback.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Dict, List, NoReturn, Optional, TextIO, Tuple

from .. import __version__
from .._exit_signals import SignalExit
from ..errors import BoxError
from ..physical.stop import StopChord
from . import (
    awake, click, exit_codes, fleet, hotkey, key, monitor, move, ping, record, release, remap, replay, scroll, show, type_text,
)
from ._box_variable import box_from_environment, with_box
from ._subcommand import BOX_FIRST, CommandFailed, Subcommand

SUBCOMMANDS: Tuple[Subcommand, ...] = (
    ping.COMMAND,
    monitor.COMMAND,
    type_text.COMMAND,
    hotkey.COMMAND,
    key.COMMAND,
    click.COMMAND,
    move.COMMAND,
    scroll.COMMAND,
    show.COMMAND,
    record.COMMAND,
    replay.COMMAND,
    release.COMMAND,
    remap.COMMAND,
    fleet.COMMAND,
    awake.COMMAND,
)

PROG = "tavro"


def _exit_code_help() -> str:
    lines = ["exit codes:"] + [f"  {code:<4} {meaning}" for code, meaning in exit_codes.TABLE]
    return "\n".join(lines)


class _Refused(Exception):
    """A command line argparse refused, kept until it is known whether TAVRO_BOX completes it."""

    def __init__(self, parser: argparse.ArgumentParser, message: str) -> None:
        super().__init__(message)
        self.parser = parser

    def end(self) -> NoReturn:
        argparse.ArgumentParser.error(self.parser, str(self))  # usage and message on stderr, exit 2
        raise AssertionError("argparse's error() returns")


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise _Refused(self, message)


def parser() -> argparse.ArgumentParser:
    return _parsers(argparse.ArgumentParser)[0]


def _parsers(kind: type) -> Tuple[argparse.ArgumentParser, Dict[str, argparse.ArgumentParser]]:
    """The command line's parser, and each subcommand's."""
    top = kind(
        prog=PROG,
        description="Drive a network-attached input-emulation box: check that it answers, watch, record and "
        "replay its physical input, type, press keys and chords, click, move, scroll, show pictures, and let go "
        "of everything. The box's IP, PORT and MAC are usually shown on its display when it starts (or set "
        "TAVRO_BOX=IP:PORT:MAC once). Try it without hardware against python -m tavro_sim.",
        epilog=_exit_code_help(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    subparsers = {}
    for subcommand in SUBCOMMANDS:
        sub = commands.add_parser(
            subcommand.name,
            help=subcommand.summary,
            description=subcommand.description,
            epilog=_exit_code_help(),
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        subcommand.add_arguments(sub)
        sub.set_defaults(run=subcommand.run)
        subparsers[subcommand.name] = sub
    return top, subparsers


def _parse(argv: List[str]) -> argparse.Namespace:
    """The options of ``argv``; when it leaves out IP PORT MAC and TAVRO_BOX is set, that box's.
    An address on the command line wins; a refused command line ends with argparse's usage (2)."""
    top, subparsers = _parsers(_Parser)
    try:
        return top.parse_args(argv)
    except _Refused as refused:
        first = refused
    name = next((word for word in argv if not word.startswith("-")), None)
    box = box_from_environment() if name in subparsers and subparsers[name].get_default(BOX_FIRST) else None
    if box is None:
        first.end()
    try:
        return top.parse_args(with_box(argv, box))
    except _Refused as refused:
        refused.end()


def main(argv: Optional[List[str]] = None, out: Optional[TextIO] = None) -> int:
    """Runs one subcommand; returns its exit code (argparse exits with 2 on a usage error)."""
    words = sys.argv[1:] if argv is None else list(argv)
    try:
        options = _parse(words)
    except CommandFailed as error:  # TAVRO_BOX is set but malformed
        _say(f"{PROG}: {error}")
        return error.code
    prefix = f"{PROG} {options.command}"
    try:
        code: int = options.run(options, out or sys.stdout)
        return code
    except CommandFailed as error:
        _say(f"{prefix}: {error}")
        return error.code
    except BoxError as error:
        _say(f"{prefix}: {error}")
        return exit_codes.BY_ERROR[type(error)]
    except StopChord as stopped:  # the physical stop chord: as Ctrl+C, said as what it was
        _say(f"{prefix}: {stopped}")
        return exit_codes.INTERRUPTED
    except KeyboardInterrupt:
        _say(f"{prefix}: interrupted")
        return exit_codes.INTERRUPTED
    except MemoryError:
        _say(f"{prefix}: out of memory")
        return exit_codes.MEMORY
    except SignalExit as ended:  # SIGTERM or SIGHUP, after the clean-up that Ctrl+C also runs
        _say(f"{prefix}: ended by {ended.signal_name}")
        return int(ended.code)  # type: ignore[arg-type]
    except BrokenPipeError:
        # the reader went away (e.g. | head): stop quietly, and keep the exit-time flush from complaining
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return exit_codes.OK


def _say(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


def run() -> None:
    """The console script's entry point."""
    sys.exit(main())
