"""What a fleet costs and saves: a fan-out to twenty software boxes with one silent, and the
per-call overhead of a local worker beside a direct call in this process.

    python bench/fleet_bench.py [--boxes N] [--calls N]

The fan-out types "hello" on every box; its wall time is set beside the slowest healthy box's
own time (each worker measures its call) plus the silent box's read time-out, and beside
the sum a single process would pay. The overhead compares one call that does nothing on
the box through the fleet with the same call made here. Every loop is bounded; every box
and worker started here ends with the run.
"""

from __future__ import annotations

import argparse
import statistics
import time
from contextlib import ExitStack

from typing import Tuple

from tavro import BoxError, Session
from tavro.errors import READ_TIMEOUT_S
from tavro.fleet import Fleet
from tavro_sim import SimulatedBox

MAC = "12345678"


def timed_hello(session: Session) -> Tuple[float, bool]:
    """Types "hello"; its own time in seconds, measured in the worker, and whether it failed
    (a silent box's own time is its read time-outs: the press and the release that follows)."""
    started = time.perf_counter()
    try:
        session.type_text("hello")
    except BoxError:
        return time.perf_counter() - started, True
    return time.perf_counter() - started, False


def nothing(session: Session) -> None:
    """A call that sends nothing: what remains is the trip to the worker and back."""


def exchange(session: Session) -> None:
    session.client.mouse_move(0, 0)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boxes", type=int, default=20)
    parser.add_argument("--calls", type=int, default=200)
    options = parser.parse_args()
    with ExitStack() as stack:
        sims = [stack.enter_context(SimulatedBox("127.0.0.1", 0, mac=MAC)) for _ in range(options.boxes)]
        inventory = {f"box-{n:02d}": {"ip": "127.0.0.1", "port": sim.port, "mac": MAC} for n, sim in enumerate(sims)}
        fleet = stack.enter_context(Fleet(inventory))
        fleet.run(nothing)  # every worker started and its session open
        sims[-1].set_fault("silent")
        started = time.perf_counter()
        results = fleet.run(timed_hello)
        wall = time.perf_counter() - started
        healthy = [own for own, failed in results.values() if not failed]  # type: ignore[misc]
        (silent,) = [own for own, failed in results.values() if failed]  # type: ignore[misc]
        print(f"fan-out of type_text('hello') to {options.boxes} boxes, one silent: {wall * 1000:.1f} ms wall")
        print(f"  slowest healthy box {max(healthy) * 1000:.1f} ms, median {statistics.median(healthy) * 1000:.1f} ms")
        print(f"  the silent box's own time (its read time-outs) {silent * 1000:.1f} ms")
        print(f"  one process, one box after another: at least {(sum(healthy) + silent) * 1000:.1f} ms")
        started = time.perf_counter()
        results = fleet.run(timed_hello, timeout=READ_TIMEOUT_S)
        wall = time.perf_counter() - started
        slowest = max(value[0] for value in results.values() if isinstance(value, tuple))  # type: ignore[index]
        bound = 1.2 * slowest + READ_TIMEOUT_S
        print(f"the same with timeout={READ_TIMEOUT_S} (the silent box's worker is stopped then): {wall * 1000:.1f} ms wall")
        print(
            f"  bound 1.2 x slowest healthy ({slowest * 1000:.1f} ms) + the {READ_TIMEOUT_S} s time-out = "
            f"{bound * 1000:.1f} ms: {'met' if wall <= bound else 'MISSED'}"
        )
        sims[-1].set_replies()

        name = "box-00"
        for label, function in (("nothing sent", nothing), ("one exchange", exchange)):
            through = []
            for _ in range(options.calls):
                call_started = time.perf_counter()
                fleet.run(function, where=name)
                through.append(time.perf_counter() - call_started)
            with Session("127.0.0.1", sims[0].port, MAC, guard=False) as session:
                direct = []
                for _ in range(options.calls):
                    call_started = time.perf_counter()
                    function(session)
                    direct.append(time.perf_counter() - call_started)
            print(
                f"{label}: through a local worker median {statistics.median(through) * 1e6:.0f} µs, "
                f"direct {statistics.median(direct) * 1e6:.0f} µs ({options.calls} calls each)"
            )


if __name__ == "__main__":
    main()
