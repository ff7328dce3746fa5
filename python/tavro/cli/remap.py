"""tavro remap CONFIG --box IP PORT MAC --monitor-port P: a remapping config running on a box, until Ctrl+C
or the panic chord. tavro remap check CONFIG and tavro remap simulate CONFIG RECORDING: a config checked, or
run over a recording of the physical keyboard, without a box."""

from __future__ import annotations

import argparse
import signal
import sys
from pathlib import Path
from typing import Iterator, List, Optional, TextIO, Tuple

from ..errors import add_failure
from ..recording.file import read_recording
from ..remap import Config, Remapper, load, simulate
from ..remap._output import held_names
from ..session import Session
from . import exit_codes
from ._box_stream import box_streaming, checked_box
from ._box_variable import box_from_environment
from ._subcommand import CommandFailed, Subcommand, UsageError, port_number
from ._usage_errors import checked
from .monitor import cannot_listen

_ACTIONS = {"check": ["CONFIG"], "simulate": ["CONFIG", "RECORDING"]}
_USAGE = ("tavro remap CONFIG --box IP PORT MAC --monitor-port P, tavro remap check CONFIG, "
          "or tavro remap simulate CONFIG RECORDING")
_WAIT_STEP = 0.2  # how often the main thread looks up from its wait (Ctrl+C is seen at once anyway)


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "words", metavar="[ACTION] CONFIG [RECORDING]", nargs="+",
        help="CONFIG alone runs it on the box; check CONFIG checks it; simulate CONFIG RECORDING runs it over a "
        "recording made with tavro record",
    )
    parser.add_argument("--box", nargs=3, metavar=("IP", "BOXPORT", "MAC"),
                        help="the box to remap on (or TAVRO_BOX=IP:PORT:MAC); it is asked to stream to --monitor-port")
    parser.add_argument("--monitor-port", type=port_number, metavar="P",
                        help="the UDP port the box streams the physical keyboard and mouse to")
    parser.add_argument("--dry-run", action="store_true",
                        help="print each command the remapper would send (masks included) instead of sending it")


def _summary(config: Config) -> str:
    layers = ", ".join(config.layers)
    counts = [f"{len(config.layers)} layer{'s' * (len(config.layers) != 1)} ({layers})",
              f"{len(config.combos)} combo{'s' * (len(config.combos) != 1)}",
              f"{len(config.leader.sequences)} leader sequence{'s' * (len(config.leader.sequences) != 1)}"]
    return f"ok: {config.source}: " + ", ".join(counts)


def _key_events(recording: Path) -> Iterator[Tuple[float, int, bool]]:
    for report in read_recording(recording).reports:
        time_ms = report.time * 1000
        # within one report, keys let go before keys pressed: the gentler reading of a roll
        for key in report.keys_released:
            yield time_ms, key, False
        for key in report.keys_pressed:
            yield time_ms, key, True


def _run(options: argparse.Namespace, out: TextIO) -> int:
    words: List[str] = options.words
    action = words[0] if words[0] in _ACTIONS and len(words) > 1 else None
    if action is None:
        if len(words) != 1:
            raise UsageError(f"too many arguments: {_USAGE}")
        return _remap(options, words[0], out)
    if len(words) != 1 + len(_ACTIONS[action]):
        raise UsageError(f"{action} takes {' '.join(_ACTIONS[action])}: {_USAGE}")
    if options.box or options.monitor_port is not None or options.dry_run:
        raise UsageError(f"{action} needs no box: --box, --monitor-port and --dry-run are for running a config")
    config = checked(lambda: load(Path(words[1])))
    if action == "check":
        print(_summary(config), file=out)
        return exit_codes.OK
    events: List[Tuple[float, int, bool]] = checked(lambda: list(_key_events(Path(words[2]))))
    result = checked(lambda: simulate(config, events))
    for report in result.reports:
        print(f"{report.time_ms:12.3f} ms  {held_names(report.modifiers, report.keys)}", file=out)
    if result.stopped_at is not None:
        print(f"the panic chord stopped remapping at {result.stopped_at:.3f} ms", file=out)
    print(f"host text: {result.text!r}", file=out)
    return exit_codes.OK


def _remap(options: argparse.Namespace, path: str, out: TextIO) -> int:
    if options.monitor_port is None:
        raise UsageError(f"running a config needs --monitor-port P: {_USAGE}")
    box = checked_box(options.box or box_from_environment())
    if box is None and not options.dry_run:
        raise UsageError(f"running a config needs the box: --box IP PORT MAC, or TAVRO_BOX=IP:PORT:MAC: {_USAGE}")
    config = checked(lambda: load(Path(path)))
    # SIGHUP reads the config again; set before anything else can make it end the program
    remapper: List[Remapper] = []
    previous = None
    if hasattr(signal, "SIGHUP"):
        try:
            previous = signal.signal(signal.SIGHUP, lambda number, frame: remapper[0].reload() if remapper else None)
        except ValueError:  # not the main thread (main() called from another): the file is still watched
            pass
    try:
        if options.dry_run:  # nothing is sent but the stream's switch, on and off (with a box)
            made = Remapper(config, None, options.monitor_port, dry_run=out)
            with box_streaming(box, options.monitor_port):
                return _run_remapper(made, remapper, None, True)
        assert box is not None  # checked above: only a dry run goes without
        with Session(*box) as session:
            return _run_remapper(Remapper(config, session, options.monitor_port), remapper, session, False)
    finally:
        if previous is not None:
            signal.signal(signal.SIGHUP, previous)


def _run_remapper(made: Remapper, holder: List[Remapper], session: Optional[Session], dry_run: bool) -> int:
    holder.append(made)
    try:
        made.start()
    except RuntimeError as error:
        if str(error) != "Failed to create socket":
            raise
        raise CommandFailed(cannot_listen(made.port, error), exit_codes.SOCKET) from None
    try:
        if session is not None:
            with session.box_errors():
                session.client.monitor(made.port)
        _say(f"{'dry run: ' if dry_run else ''}remapping with {made.config.source}: {len(made.masked_keys)} keys "
             f"masked, physical input on UDP port {made.port} (Ctrl+C or the panic chord stops)")
        while made.is_alive():
            made.join(_WAIT_STEP)
        made.join()  # raises what ended it, if anything did
    except KeyboardInterrupt:
        pass  # Ctrl+C is how it is meant to end
    except BaseException as error:  # the clean-up still runs; what fails in it is attached, not raised
        try:
            _finish(made, session)
        except BaseException as later:
            add_failure(error, later)
        raise
    _finish(made, session)
    if made.stopped_by_panic:
        _say("stopped by the panic chord")
    return exit_codes.OK


def _finish(made: Remapper, session: Optional[Session]) -> None:
    """Stops remapping (everything released and unmasked), then the stream."""
    try:
        made.stop()
    finally:
        if session is not None:
            with session.box_errors():
                session.client.monitor(0)


def _say(line: str) -> None:
    print(f"tavro remap: {line}", file=sys.stderr, flush=True)


COMMAND = Subcommand(
    name="remap",
    summary="run a remapping config on a box, check one, or show what a host would get for a recording through it",
    description="CONFIG --box IP PORT MAC --monitor-port P runs a remapping config (docs/remap.md) on the box "
    "until Ctrl+C (exit 0) or the panic chord: keys the config touches are masked and restated, the others pass "
    "through. The file is read again when it changes or on SIGHUP; a bad new file keeps the old one running. "
    "--dry-run prints each command instead of sending it. check CONFIG reads a config and says what it holds, or "
    "names the file, line, table and key of its first problem (exit 2). simulate CONFIG RECORDING runs the config "
    "over the keyboard of a recording made with tavro record and prints each keyboard report the host would get, "
    "then the text it would show. Neither needs a box.",
    add_arguments=_add_arguments,
    run=_run,
)
