"""tavro remap check CONFIG, tavro remap simulate CONFIG RECORDING: a remapping config checked, or run over a
recording of the physical keyboard, without a box."""

from __future__ import annotations

import argparse
from pathlib import Path
from typing import Iterator, List, TextIO, Tuple

from ..keyboard.keys import FIRST_MODIFIER, modifier_bit
from ..physical.report import _key_name
from ..recording.file import read_recording
from ..remap import Config, load, simulate
from . import exit_codes
from ._subcommand import Subcommand, UsageError
from ._usage_errors import checked

_ACTIONS = {"check": ["CONFIG"], "simulate": ["CONFIG", "RECORDING"]}
_USAGE = "tavro remap check CONFIG, or tavro remap simulate CONFIG RECORDING"


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("action", metavar="ACTION", choices=sorted(_ACTIONS), help="check or simulate")
    parser.add_argument("config", metavar="CONFIG", help="the remapping config, a TOML file (docs/remap.md)")
    parser.add_argument("recording", metavar="RECORDING", nargs="?", help="for simulate: a file made with tavro record")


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


def _held(modifiers: int, keys: Tuple[int, ...]) -> str:
    names = [_key_name(FIRST_MODIFIER + bit) for bit in range(8) if modifiers & modifier_bit(FIRST_MODIFIER + bit)]
    names += [_key_name(key) for key in keys]
    return "+".join(names) or "(nothing held)"


def _run(options: argparse.Namespace, out: TextIO) -> int:
    if (options.recording is None) != (options.action == "check"):
        raise UsageError(f"{options.action} takes {' '.join(_ACTIONS[options.action])}: {_USAGE}")
    config = checked(lambda: load(Path(options.config)))
    if options.action == "check":
        print(_summary(config), file=out)
        return exit_codes.OK
    events: List[Tuple[float, int, bool]] = checked(lambda: list(_key_events(Path(options.recording))))
    result = checked(lambda: simulate(config, events))
    for report in result.reports:
        print(f"{report.time_ms:12.3f} ms  {_held(report.modifiers, report.keys)}", file=out)
    if result.stopped_at is not None:
        print(f"the panic chord stopped remapping at {result.stopped_at:.3f} ms", file=out)
    print(f"host text: {result.text!r}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="remap",
    summary="check a remapping config, or show what a host would get for a recording through it",
    description="check CONFIG reads a remapping config (docs/remap.md) and says what it holds, or names the "
    "file, line, table and key of its first problem (exit 2). simulate CONFIG RECORDING runs the config over the "
    "keyboard of a recording made with tavro record and prints each keyboard report the host would get, then "
    "the text it would show. Neither needs a box.",
    add_arguments=_add_arguments,
    run=_run,
)
