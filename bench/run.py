"""Benchmarks tavro_net against the native floor and a pure-Python peer, and
prints one table.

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

from build import build_natives
from children import Child, box_cpu, client_cpu, pin
from commands_bench import measure_commands, measure_xxtea
from contestants import make_client, tavro_net
from floor import NativeFloor
from instructions_bench import measure_instructions, profile
from memory_bench import measure_memory
from monitor_bench import measure_monitor
from table import Row, render

ECHO_BOX_LIFETIME_S = 600


@dataclass(frozen=True)
class Settings:
    command_rounds: int
    command_budget_s: float
    xxtea_rounds: int
    monitor_rounds: int
    monitor_slice_s: float
    flat_out_rounds: int
    flat_out_slice_s: float
    rss_commands: int
    rss_reports: int
    rss_report_rate_hz: int
    malloc_calls: int
    callgrind_calls: tuple[int, ...]


FULL = Settings(
    command_rounds=101,
    command_budget_s=40.0,
    xxtea_rounds=101,
    monitor_rounds=5,
    monitor_slice_s=2.0,
    flat_out_rounds=3,
    flat_out_slice_s=2.0,
    rss_commands=1_000_000,
    rss_reports=1_000_000,
    rss_report_rate_hz=200_000,
    malloc_calls=10_000,
    callgrind_calls=(1000, 3000, 5000),
)
QUICK = Settings(
    command_rounds=21,
    command_budget_s=8.0,
    xxtea_rounds=21,
    monitor_rounds=1,
    monitor_slice_s=1.0,
    flat_out_rounds=1,
    flat_out_slice_s=1.0,
    rss_commands=100_000,
    rss_reports=100_000,
    rss_report_rate_hz=200_000,
    malloc_calls=2_000,
    callgrind_calls=(200, 600, 1000),
)


def run(settings: Settings) -> list[Row]:
    natives = build_natives()
    pin(0, client_cpu())
    with Child([natives.echo_box, str(ECHO_BOX_LIFETIME_S)], box_cpu()) as box:
        box_port = int(box.read_line(5))
        with NativeFloor(natives.floor, box_port) as floor:
            module, peer = make_client("module", box_port), make_client("peer", box_port)
            rows = measure_commands(floor, module, peer, settings.command_rounds, settings.command_budget_s)
            del module
            peer.close()
            rows += measure_xxtea(floor, settings.xxtea_rounds, settings.command_budget_s / 4)
        rows += measure_monitor(
            natives,
            settings.monitor_rounds,
            settings.monitor_slice_s,
            settings.flat_out_rounds,
            settings.flat_out_slice_s,
        )
        rows += measure_memory(
            natives,
            box_port,
            settings.rss_commands,
            settings.rss_reports,
            settings.rss_report_rate_hz,
            settings.malloc_calls,
        )
        rows += measure_instructions(box_port, settings.callgrind_calls)
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="shorter run, for CI")
    parser.add_argument("--profile", action="store_true", help="also print callgrind's top entries for mouse_move")
    args = parser.parse_args()
    try:
        tavro_net()
    except ImportError as error:
        print(f"tavro_net is not importable ({error}); install it first: pip install .", file=sys.stderr)
        return 2
    settings = QUICK if args.quick else FULL
    started = time.monotonic()
    rows = run(settings)
    print(render(rows))
    print(f"\n{'quick' if args.quick else 'full'} run, {time.monotonic() - started:.0f} s; "
          "times are medians of interleaved batches, ratios medians of per-round ratios")
    if args.profile:
        print("\n" + profile(settings.callgrind_calls[-1]))
    missed = sum(row.verdict == "MISSED" for row in rows)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
