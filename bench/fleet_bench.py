"""What a fleet costs and saves: a fan-out to twenty software boxes with one silent, and the
per-call overhead of a local worker and of a Ray actor beside a direct call in this process.

    python bench/fleet_bench.py [--boxes N] [--calls N] [--engines local,ray]

The fan-out types "hello" on every box; its wall time is set beside the slowest healthy box's
own time (each worker measures its call) plus the silent box's read time-out, and beside
the sum a single process would pay. The overhead compares one call that does nothing on
the box through each engine with the same call made here. The Ray engine starts a local
cluster of its own (two CPUs, no dashboard) and is skipped where Ray is not installed. Every loop is bounded; every box
and worker started here ends with the run.
"""

from __future__ import annotations

import argparse
import importlib.util
import statistics
import time
from contextlib import ExitStack

from typing import Callable, Dict, List, Tuple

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


FUNCTIONS = [("nothing sent", nothing), ("one exchange", exchange)]


def fan_out(fleet: Fleet, sims: List[SimulatedBox]) -> None:
    """One silent box among the rest: the fan-out's wall time beside each box's own."""
    sims[-1].set_fault("silent")
    try:
        started = time.perf_counter()
        results = fleet.run(timed_hello)
        wall = time.perf_counter() - started
        healthy = [own for own, failed in results.values() if not failed]  # type: ignore[misc]
        (silent,) = [own for own, failed in results.values() if failed]  # type: ignore[misc]
        print(f"  fan-out of type_text('hello') to {len(sims)} boxes, one silent: {wall * 1000:.1f} ms wall")
        print(f"    slowest healthy box {max(healthy) * 1000:.1f} ms, median {statistics.median(healthy) * 1000:.1f} ms")
        print(f"    the silent box's own time (its read time-outs) {silent * 1000:.1f} ms")
        print(f"    one process, one box after another: at least {(sum(healthy) + silent) * 1000:.1f} ms")
        started = time.perf_counter()
        results = fleet.run(timed_hello, timeout=READ_TIMEOUT_S)
        wall = time.perf_counter() - started
        slowest = max(value[0] for value in results.values() if isinstance(value, tuple))  # type: ignore[index]
        bound = 1.2 * slowest + READ_TIMEOUT_S
        print(f"  the same with timeout={READ_TIMEOUT_S} (the silent box's worker is stopped then): {wall * 1000:.1f} ms wall")
        print(
            f"    bound 1.2 x slowest healthy ({slowest * 1000:.1f} ms) + the {READ_TIMEOUT_S} s time-out = "
            f"{bound * 1000:.1f} ms: {'met' if wall <= bound else 'MISSED'}"
        )
    finally:
        sims[-1].set_replies()


def per_call(label: str, call: Callable[[], object], count: int) -> float:
    """The median time of ``count`` calls, in microseconds."""
    times = []
    for _ in range(count):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return statistics.median(times) * 1e6


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boxes", type=int, default=20)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--engines", default="local,ray", help="comma-separated: local, ray")
    options = parser.parse_args()
    engines = [name for name in options.engines.split(",") if name]
    with ExitStack() as stack:
        sims = [stack.enter_context(SimulatedBox("127.0.0.1", 0, mac=MAC)) for _ in range(options.boxes)]
        inventory = {f"box-{n:02d}": {"ip": "127.0.0.1", "port": sim.port, "mac": MAC} for n, sim in enumerate(sims)}
        overhead: Dict[str, Dict[str, float]] = {}
        with Session("127.0.0.1", sims[0].port, MAC, guard=False) as session:
            overhead["direct"] = {
                label: per_call(label, lambda: function(session), options.calls) for label, function in FUNCTIONS
            }
        for engine in engines:
            if engine == "ray" and importlib.util.find_spec("ray") is None:
                print("ray: not installed (pip install '.[fleet]'): skipped")
                continue
            print(f"engine {engine!r}:")
            with Fleet(inventory, engine=engine) as fleet:
                fleet.run(nothing)  # every worker started and its session open
                fan_out(fleet, sims)
                overhead[engine] = {
                    label: per_call(label, lambda: fleet.run(function, where="box-00"), options.calls)
                    for label, function in FUNCTIONS
                }
                # the same without the fan-out's lease note: what the engine alone costs
                overhead[f"{engine}, bare"] = {
                    label: per_call(
                        label, lambda: fleet._run(function, (), "box-00", None, None, leases=False), options.calls
                    )
                    for label, function in FUNCTIONS
                }
        print(f"per call, median of {options.calls} (µs):")
        print(f"  {'':14}" + "".join(f"{where:>13}" for where in overhead))
        for label, _ in FUNCTIONS:
            print(f"  {label:14}" + "".join(f"{figures[label]:13.0f}" for figures in overhead.values()))
        print("  ('bare': the engine's call alone, without the lease note every fan-out makes)")


if __name__ == "__main__":
    main()
