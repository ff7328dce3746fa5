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
from typing import List, Optional, TextIO, Tuple

from .. import __version__
from .._exit_signals import SignalExit
from ..errors import BoxError
from . import exit_codes, hotkey, monitor, ping, record, release, remap, replay, show, type_text
from ._subcommand import CommandFailed, Subcommand

SUBCOMMANDS: Tuple[Subcommand, ...] = (
    ping.COMMAND,
    monitor.COMMAND,
    type_text.COMMAND,
    hotkey.COMMAND,
    show.COMMAND,
    record.COMMAND,
    replay.COMMAND,
    release.COMMAND,
    remap.COMMAND,
)

PROG = "tavro"


def _exit_code_help() -> str:
    lines = ["exit codes:"] + [f"  {code:<4} {meaning}" for code, meaning in exit_codes.TABLE]
    return "\n".join(lines)


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROG,
        description="Drive a network-attached input-emulation box: check that it answers, watch, record and "
        "replay its physical input, type, press chords and show pictures. The box's IP, PORT and MAC are usually "
        "shown on its display when it starts. Try it without hardware against python -m tavro_sim.",
        epilog=_exit_code_help(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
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
    return top


def main(argv: Optional[List[str]] = None, out: Optional[TextIO] = None) -> int:
    """Runs one subcommand; returns its exit code (argparse exits with 2 on a usage error)."""
    options = parser().parse_args(argv)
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
