"""Many calls, many reports and many monitor cycles, at CI size: resident
memory grows by less than 1 MiB and open descriptors and threads do not grow.
The long runs (a million calls and reports, ten thousand cycles) are
tools/reliability/load.py."""

from __future__ import annotations

import sys
from typing import Callable
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "reliability"))

from load import Measurement, client_calls, monitor_cycles, monitor_reports  # noqa: E402


@pytest.mark.parametrize(
    "run, count",
    [(client_calls, 20_000), (monitor_reports, 100_000), (monitor_cycles, 300)],
    ids=["client-calls", "monitor-reports", "monitor-cycles"],
)
def test_load_leaves_no_trace(run: Callable[[int], Measurement], count: int) -> None:
    measurement = run(count)
    assert measurement.count >= count * 0.99
    assert measurement.within_limits(), str(measurement)
