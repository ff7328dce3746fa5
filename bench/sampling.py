"""Interleaved sampling: every contestant runs one batch per round, in the
same order each round (A B C A B C ...), so that the machine's drift reaches
all of them alike. Figures are medians over rounds, and comparisons are
ratios and differences of those medians."""

from __future__ import annotations

import itertools
import statistics
import time
from typing import Callable, Mapping, Sequence

# One batch of calls; returns nanoseconds per call.
Batch = Callable[[], float]


def interleaved(batches: Mapping[str, Batch], rounds: int, budget_s: float) -> dict[str, list[float]]:
    """`rounds` rounds of one batch per contestant after one warm-up round,
    stopping early (after at least three rounds) when `budget_s` runs out."""
    for batch in batches.values():
        batch()
    samples: dict[str, list[float]] = {name: [] for name in batches}
    deadline = time.monotonic() + budget_s
    for done in range(rounds):
        if done >= 3 and time.monotonic() > deadline:
            break
        for name, batch in batches.items():
            samples[name].append(batch())
    return samples


def python_batch(method: Callable[..., object], args: tuple[object, ...], calls: int) -> Batch:
    """Times `calls` calls of `method(*args)`, loop included."""

    def run() -> float:
        repeated = itertools.repeat(args, calls)
        start = time.perf_counter_ns()
        for arguments in repeated:
            method(*arguments)
        return (time.perf_counter_ns() - start) / calls

    return run


def median(values: Sequence[float]) -> float:
    return statistics.median(values)
