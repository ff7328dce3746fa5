"""Benchmarks tavro_net against the native floor and a pure-Python peer, and
tavro's typing and pointer paths against raw exchanges; prints one table.

    python bench/run.py            # the full run, a few minutes
    python bench/run.py --quick    # a shorter run for CI, under a minute

Builds the native helpers (g++ -O2) into bench/build/, starts the echo box
that stands in for the box, and stops every helper it started by its PID.
All traffic stays on 127.0.0.1. The module itself must be installed first
(pip install .).
"""

from __future__ import annotations

import argparse
import sys
import time
from dataclasses import dataclass
from typing import Callable

from build import build_natives
from children import Child, caller_cpu, pin, sender_cpu
from commands_bench import measure_commands, measure_xxtea
from contestants import make_client, tavro_net
from floor import NativeFloor
from instructions_bench import measure_instructions, profile
from memory_bench import measure_memory, run_probe
from monitor_bench import MonitorSettings, measure_monitor
from stream_tools_bench import measure_recording, measure_replay
from table import Row, render
from typing_bench import measure_human_path, measure_typing

ECHO_BOX_LIFETIME_S = 1200


@dataclass(frozen=True)
class Settings:
    command_rounds: int
    command_budget_s: float
    xxtea_rounds: int
    monitor: MonitorSettings
    rss_commands: int
    rss_reports: int
    rss_report_rate_hz: int
    malloc_calls: int
    callgrind_calls: int
    callgrind_peer: bool
    typing_rounds: int
    typing_budget_s: float
    record_s: float
    replay_s: float


FULL = Settings(
    command_rounds=301,
    command_budget_s=40.0,
    xxtea_rounds=101,
    monitor=MonitorSettings(
        fixed_rounds=5,
        fixed_slice_s=2.0,
        keypress_rounds=5,
        keypress_slice_s=2.0,
        silent_rounds=2,
        flat_out_rounds=3,
        flat_out_slice_s=2.0,
        burst_rounds=10,
    ),
    rss_commands=1_000_000,
    rss_reports=1_000_000,
    rss_report_rate_hz=50_000,  # paced so that a listener sharing its CPU with the sender keeps up
    malloc_calls=10_000,
    callgrind_calls=20_000,
    callgrind_peer=True,
    typing_rounds=101,
    typing_budget_s=30.0,
    record_s=10.0,
    replay_s=60.0,
)
QUICK = Settings(
    command_rounds=61,
    command_budget_s=8.0,
    xxtea_rounds=21,
    monitor=MonitorSettings(
        fixed_rounds=1,
        fixed_slice_s=1.0,
        keypress_rounds=1,
        keypress_slice_s=1.0,
        silent_rounds=1,
        flat_out_rounds=1,
        flat_out_slice_s=1.0,
        burst_rounds=3,
    ),
    rss_commands=100_000,
    rss_reports=100_000,
    rss_report_rate_hz=50_000,  # paced so that a listener sharing its CPU with the sender keeps up
    malloc_calls=2_000,
    callgrind_calls=2_000,
    callgrind_peer=False,
    typing_rounds=9,
    typing_budget_s=6.0,
    record_s=2.0,
    replay_s=3.0,
)


class Sections:
    """Collects the rows of each section, how long it took, and the profile if asked for."""

    def __init__(self) -> None:
        self.rows: list[Row] = []
        self.seconds: dict[str, float] = {}
        self.profile = ""

    def add(self, name: str, measure: Callable[[], list[Row]]) -> None:
        started = time.monotonic()
        self.rows += measure()
        self.seconds[name] = time.monotonic() - started


def run(settings: Settings, with_profile: bool) -> Sections:
    sections = Sections()
    natives = build_natives()
    pin(0, caller_cpu())
    with Child([natives.echo_box, str(ECHO_BOX_LIFETIME_S)], caller_cpu()) as box:
        box_port = int(box.read_line(5))
        with NativeFloor(natives.floor, box_port) as floor:
            module, peer = make_client("module", box_port), make_client("peer", box_port)
            sections.add(
                "commands",
                lambda: measure_commands(floor, module, peer, settings.command_rounds, settings.command_budget_s),
            )
            sections.add("typing", lambda: measure_typing(module, settings.typing_rounds, settings.typing_budget_s))
            sections.add("replay", lambda: measure_replay(box_port, settings.replay_s))
            del module
            peer.close()
            sections.add(
                "xxtea", lambda: measure_xxtea(floor, settings.xxtea_rounds, settings.command_budget_s / 4)
            )
        sections.add("human path", measure_human_path)
        sections.add("monitor", lambda: measure_monitor(natives, box_port, settings.monitor, run_probe))
        sections.add("record", lambda: measure_recording(natives, settings.record_s))
        sections.add(
            "memory",
            lambda: measure_memory(
                natives,
                box_port,
                settings.rss_commands,
                settings.rss_reports,
                settings.rss_report_rate_hz,
                settings.malloc_calls,
            ),
        )
        sections.add(
            "instructions",
            lambda: measure_instructions(natives, box_port, settings.callgrind_calls, settings.callgrind_peer),
        )
        if with_profile:
            sections.profile = profile(natives, box_port, settings.callgrind_calls)
    return sections


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="shorter run, for CI")
    parser.add_argument("--profile", action="store_true", help="also print callgrind's top entries for mouse_move")
    parser.add_argument("--strict", action="store_true", help="exit with status 1 when a target is missed")
    args = parser.parse_args()
    try:
        tavro_net()
    except ImportError as error:
        print(f"tavro_net is not importable ({error}); install it first: pip install .", file=sys.stderr)
        return 2
    settings = QUICK if args.quick else FULL
    sections = run(settings, args.profile)
    print(render(sections.rows))
    durations = ", ".join(f"{name} {seconds:.0f} s" for name, seconds in sections.seconds.items())
    print(
        f"\n{'quick' if args.quick else 'full'} run: {durations}. Times are medians of interleaved batches;"
        f" callers, listeners and the echo box ran on CPU {caller_cpu()}, the flat-out sender on CPU"
        f" {sender_cpu(flat_out=True)}."
    )
    if sections.profile:
        print("\n" + sections.profile)
    missed = sum(row.verdict == "MISSED" for row in sections.rows)
    if missed:
        print(f"{missed} target(s) missed")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
