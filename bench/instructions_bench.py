"""User-space instructions per mouse_move call, counted by callgrind: the
difference between runs of different lengths, so interpreter start-up and
connection cancel out. Two differences are reported to show the figure is
stable from run to run."""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from pathlib import Path

from build import BUILD_DIR
from formatting import count
from memory_bench import PROBE, PROBE_TIMEOUT_S
from table import Row

TOTALS = re.compile(r"^(?:summary|totals):\s+(\d+)", re.MULTILINE)


def callgrind_output(contestant: str, calls: int) -> Path:
    return BUILD_DIR / f"callgrind.{contestant}.{calls}.out"


def _instructions(contestant: str, box_port: int, calls: int) -> int:
    output = callgrind_output(contestant, calls)
    subprocess.run(
        [
            "valgrind", "--tool=callgrind", f"--callgrind-out-file={output}",
            sys.executable, str(PROBE), "calls", contestant, str(box_port), str(calls),
        ],
        capture_output=True,
        timeout=PROBE_TIMEOUT_S,
        check=True,
    )
    found = TOTALS.search(output.read_text())
    if found is None:
        raise RuntimeError(f"no instruction total in {output}")
    return int(found.group(1))


def per_call(contestant: str, box_port: int, calls: tuple[int, ...]) -> list[float]:
    totals = [_instructions(contestant, box_port, n) for n in calls]
    return [(totals[i + 1] - totals[i]) / (calls[i + 1] - calls[i]) for i in range(len(calls) - 1)]


def measure_instructions(box_port: int, calls: tuple[int, ...]) -> list[Row]:
    label = "instructions per mouse_move (callgrind)"
    if shutil.which("valgrind") is None:
        return [Row(label, result="skipped: valgrind is not installed")]
    module = per_call("module", box_port, calls)
    peer = per_call("peer", box_port, calls[:2])
    return [
        Row(
            label,
            peer=count(peer[0]),
            module=count(module[0]),
            result="module runs: " + ", ".join(count(value) for value in module),
            target="tracked",
        )
    ]


def profile(calls: int) -> str:
    """callgrind_annotate's top entries for the module's longest run."""
    output = callgrind_output("module", calls)
    annotated = subprocess.run(
        ["callgrind_annotate", "--inclusive=no", str(output)], capture_output=True, text=True, timeout=60, check=True
    )
    return "\n".join(annotated.stdout.splitlines()[:40])
