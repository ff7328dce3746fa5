"""tavro record PORT FILE: write the physical reports a box streams to PORT into a recording file."""

from __future__ import annotations

import argparse
import sys
from typing import TextIO

from ..recording.recorder import Recorder
from . import exit_codes
from ._box_stream import add_box_option, box_streaming, checked_box
from ._subcommand import CommandFailed, Subcommand, UsageError, port_number, seconds
from .monitor import cannot_listen

_NO_SUCH_FILE = (FileNotFoundError, IsADirectoryError, NotADirectoryError, PermissionError)


def _cannot_write(path: str, error: OSError) -> CommandFailed:
    return CommandFailed(f"could not write {path}: {error.strerror or error}", exit_codes.FILE)


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("port", metavar="PORT", type=port_number, help="the UDP port to listen on")
    parser.add_argument("file", metavar="FILE", help="the recording to write (JSON Lines; an existing file is replaced)")
    parser.add_argument(
        "--duration", type=seconds, metavar="S", help="stop after S seconds (default: record until Ctrl+C)"
    )
    add_box_option(parser)


def _run(options: argparse.Namespace, out: TextIO) -> int:
    box = checked_box(options.box)
    recorder = Recorder(options.port, options.file)
    try:
        recorder.start()
    except RuntimeError as error:
        raise CommandFailed(cannot_listen(options.port, error), exit_codes.SOCKET) from None
    except _NO_SUCH_FILE as error:  # a path that names no file it may create: a usage error, nothing recorded
        raise UsageError(f"{options.file}: {error.strerror or error}") from None
    except OSError as error:  # created, but not even the format line fits: a full disk
        raise _cannot_write(options.file, error) from None
    interrupted = False
    try:
        with box_streaming(box, options.port):
            until = f"for {options.duration:g} s" if options.duration is not None else "until Ctrl+C"
            print(f"recording UDP port {options.port} to {options.file} {until}", file=sys.stderr, flush=True)
            recorder.join(options.duration)
    except KeyboardInterrupt:
        interrupted = True  # the normal end without --duration; the file is completed below either way
    finally:
        try:
            recorder.stop()
        except OSError as error:
            raise _cannot_write(options.file, error) from None
    lost = f" ({recorder.dropped} lost: the disk fell behind)" if recorder.dropped else ""
    print(f"recorded {recorder.written} reports to {options.file}{lost}", file=out, flush=True)
    if interrupted and options.duration is not None:
        raise KeyboardInterrupt
    return exit_codes.OK


COMMAND = Subcommand(
    name="record",
    summary="record the physical mouse and keyboard reports streamed to PORT into FILE",
    description="Listen on UDP PORT and write every physical report into FILE, one JSON line each with its time "
    "from the start, for --duration seconds or until Ctrl+C (which ends the recording normally and keeps "
    "everything received). Replay it with tavro replay. The box streams only once asked to: pass --box, or call "
    "monitor(PORT) on a client.",
    add_arguments=_add_arguments,
    run=_run,
)
