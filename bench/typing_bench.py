"""What tavro adds on top of the exchanges: typing 1,000 characters of US text
against the same number of raw keydown/keyup pairs, and the time to compute
a human pointer path of 1,000 steps."""

from __future__ import annotations

import itertools
import random
import statistics
import time
from typing import Any

import targets
from table import Row, microseconds, verdict
from sampling import interleaved, timed

# Ordinary US prose: mostly lower case, some capitals, digits and punctuation (shifted and not).
PARAGRAPH = (
    "Dear team, the quarterly report (version 2.3) is ready: 98% of the figures are in; "
    "see the notes on page 14 and send questions to ops@example.com before Friday. Thanks!\n"
)
CHARACTERS = 1000
TEXT = (PARAGRAPH * (CHARACTERS // len(PARAGRAPH) + 1))[:CHARACTERS]
PATH_STEPS = 1000
PATH_RUNS = 200


def measure_typing(module: Any, rounds: int, budget_s: float) -> list[Row]:
    """type_text of TEXT against a loop of one keydown and one keyup per character, on one client."""
    import tavro

    keys = [int(stroke.key) for stroke in tavro.strokes_for(TEXT)]
    down, up = module.keydown, module.keyup

    def raw_loop() -> None:
        for key in keys:
            down(key)
            up(key)

    batches = {
        "raw": lambda: timed(len(keys), raw_loop),
        "type_text": lambda: timed(len(keys), lambda: tavro.type_text(module, TEXT)),
    }
    medians = interleaved(batches, rounds, budget_s)
    raw, typed = medians["raw"].wall_ns, medians["type_text"].wall_ns
    ratio = typed / raw
    cpu_ratio = medians["type_text"].cpu_ns / medians["raw"].cpu_ns
    return [
        Row(
            f"type_text, {CHARACTERS} US characters, per character (floor: keydown+keyup)",
            microseconds(raw),
            "",
            microseconds(typed),
            f"type_text/raw {ratio:.3f} (by CPU time {cpu_ratio:.3f}; was 1.09)",
            f"<= {targets.TYPING_RATIO:.2f}",
            verdict(ratio <= targets.TYPING_RATIO),
        )
    ]


def measure_human_path(runs: int = PATH_RUNS) -> list[Row]:
    """The median time to compute a human path of PATH_STEPS steps."""
    from tavro.pointer._steps import human

    times: list[float] = []
    for seed in itertools.islice(itertools.count(), runs):
        rng = random.Random(seed)
        started = time.perf_counter_ns()
        human(1500, -800, PATH_STEPS, rng)
        times.append(time.perf_counter_ns() - started)
    median_ms = statistics.median(times) / 1e6
    return [
        Row(
            f"human pointer path of {PATH_STEPS} steps, computed",
            module=f"{median_ms:.3f} ms",
            result=f"fastest {min(times) / 1e6:.3f} ms",
            target=f"< {targets.HUMAN_PATH_MS:.0f} ms",
            verdict=verdict(median_ms < targets.HUMAN_PATH_MS),
        )
    ]
