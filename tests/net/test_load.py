"""Many calls, many reports and many monitor cycles, at CI size: resident
memory grows by less than 1 MiB and open descriptors and threads do not grow.
The long runs (a million calls and reports, ten thousand cycles) are
tools/reliability/load.py."""

from __future__ import annotations

from typing import Callable

import pytest

from support.tools import load_tool

load = load_tool("reliability/load.py")
Measurement = load.Measurement


@pytest.mark.parametrize(
    "run, count",
    [(load.client_calls, 20_000), (load.monitor_reports, 100_000), (load.monitor_cycles, 300)],
    ids=["client-calls", "monitor-reports", "monitor-cycles"],
)
def test_load_leaves_no_trace(run: Callable[[int], Measurement], count: int) -> None:
    measurement = run(count)
    assert measurement.count >= count * 0.99
    assert measurement.within_limits(), str(measurement)
