"""Interleaved sampling: every contestant runs one batch per round, in the
same order each round (A B C A B C ...), so that the machine's drift reaches
all of them alike. Figures are medians over rounds, and comparisons are
ratios and differences of those medians.

Each batch reports wall-clock time, the figure the targets are set on, and
the CPU time of the calling process, which other load on the machine hardly
changes."""

from __future__ import annotations

import itertools
import statistics
import time
from typing import Callable, Mapping, NamedTuple, Sequence


class Timing(NamedTuple):
    wall_ns: float
    cpu_ns: float

    def per_call(self, calls: int) -> Timing:
        return Timing(self.wall_ns / calls, self.cpu_ns / calls)


# One batch of calls; returns the time per call.
Batch = Callable[[], Timing]


class Medians(NamedTuple):
    wall_ns: float
    cpu_ns: float


def interleaved(batches: Mapping[str, Batch], rounds: int, budget_s: float) -> dict[str, Medians]:
    """`rounds` rounds of one batch per contestant after one warm-up round,
    stopping early (after at least three rounds) when `budget_s` runs out."""
    for batch in batches.values():
        batch()
    samples: dict[str, list[Timing]] = {name: [] for name in batches}
    deadline = time.monotonic() + budget_s
    for done in range(rounds):
        if done >= 3 and time.monotonic() > deadline:
            break
        for name, batch in batches.items():
            samples[name].append(batch())
    return {
        name: Medians(median([t.wall_ns for t in timings]), median([t.cpu_ns for t in timings]))
        for name, timings in samples.items()
    }


def timed(calls: int, loop: Callable[[], object]) -> Timing:
    """Runs `loop` (which makes `calls` calls) and times it per call."""
    wall, cpu = time.perf_counter_ns(), time.process_time_ns()
    loop()
    return Timing(time.perf_counter_ns() - wall, time.process_time_ns() - cpu).per_call(calls)


def python_batch(method: Callable[..., object], args: tuple[object, ...], calls: int) -> Batch:
    """Times `calls` calls of `method(*args)`, loop included."""

    def loop() -> None:
        for arguments in itertools.repeat(args, calls):
            method(*arguments)

    return lambda: timed(calls, loop)


def median(values: Sequence[float]) -> float:
    return statistics.median(values)
