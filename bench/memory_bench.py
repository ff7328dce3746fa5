"""Memory: resident size across long runs of commands and reports, and the
heap allocations of a successful exchange, counted by a preloaded allocator."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import targets
from build import Natives
from table import Row, count, kibibytes, verdict

PROBE = Path(__file__).resolve().parent / "probe.py"
PROBE_TIMEOUT_S = 240.0


def run_probe(arguments: list[str], environment: dict[str, str] | None = None) -> dict[str, int]:
    """Runs probe.py in a child interpreter and returns its JSON answer."""
    completed = subprocess.run(
        [sys.executable, str(PROBE), *arguments],
        capture_output=True,
        text=True,
        timeout=PROBE_TIMEOUT_S,
        env={**os.environ, **(environment or {})},
        check=False,
    )
    if completed.returncode != 0:
        raise RuntimeError(f"probe {arguments[0]} failed:\n{completed.stderr}")
    answer: dict[str, int] = json.loads(completed.stdout.strip().splitlines()[-1])
    return answer


def _rss_row(label: str, answer: dict[str, int], detail: str = "", complete: bool = True) -> Row:
    growth = answer["after_kib"] - answer["before_kib"]
    return Row(
        label,
        module=kibibytes(growth),
        result=detail,
        target=f"< {targets.RSS_GROWTH_KIB} KiB",
        verdict=verdict(growth < targets.RSS_GROWTH_KIB and complete),
    )


def _rss_rows(natives: Natives, box_port: int, commands: int, reports: int, report_rate_hz: int) -> list[Row]:
    by_commands = run_probe(["rss-commands", str(box_port), str(commands)])
    by_reports = run_probe(["rss-reports", str(natives.report_sender), str(reports), str(report_rate_hz)])
    delivered = by_reports["delivered"]
    return [
        _rss_row(f"RSS growth over {commands:,} mouse_move", by_commands),
        # The figure covers the reports that reached the callback; it only
        # counts as met when (nearly) all of them did.
        _rss_row(
            f"RSS growth over {reports:,} reports",
            by_reports,
            f"{delivered:,} delivered, sent at {report_rate_hz // 1000} kHz",
            complete=delivered >= targets.RSS_REPORTS_DELIVERED * by_reports["sent"],
        ),
    ]


def _allocation_rows(natives: Natives, box_port: int, calls: int) -> list[Row]:
    rows = []
    for label, environment in (
        (f"heap allocations in {calls:,} mouse_move", {}),
        ("  with PYTHONMALLOC=malloc", {"PYTHONMALLOC": "malloc"}),
    ):
        environment = {**environment, "LD_PRELOAD": str(natives.malloc_counter)}
        found = {
            contestant: run_probe(
                ["mallocs", contestant, str(box_port), str(calls), str(natives.malloc_counter)], environment
            )
            for contestant in ("peer", "module")
        }
        module = found["module"]["allocations"]
        # A zero counts only if the counter saw the control's allocations.
        rows.append(
            Row(
                label,
                peer=count(found["peer"]["allocations"]),
                module=count(module),
                result=f"{module / calls:.3f} per call; {found['module']['control']} in TavroNetMonitor()",
                target=str(targets.ALLOCATIONS_PER_CALL),
                verdict=verdict(module <= targets.ALLOCATIONS_PER_CALL and found["module"]["control"] > 0),
            )
        )
    return rows


def measure_memory(
    natives: Natives, box_port: int, commands: int, reports: int, report_rate_hz: int, malloc_calls: int
) -> list[Row]:
    return _allocation_rows(natives, box_port, malloc_calls) + _rss_rows(
        natives, box_port, commands, reports, report_rate_hz
    )
