"""User-space instructions per mouse_move call, counted by callgrind around
the measured loop alone. The loop's fixed cost (the switching itself) is
removed with a run of zero calls, and the module is counted twice, at two
loop lengths, to show that the figure is stable from run to run."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from build import BUILD_DIR, Natives
from formatting import count
from memory_bench import PROBE, PROBE_TIMEOUT_S
from table import Row

TOTALS = re.compile(r"^(?:summary|totals):\s+(\d+)", re.MULTILINE)
LABEL = "instructions per mouse_move (callgrind)"


def callgrind_output(contestant: str, calls: int) -> Path:
    return BUILD_DIR / f"callgrind.{contestant}.{calls}.out"


def _instructions(marks: Path, contestant: str, box_port: int, calls: int) -> int:
    output = callgrind_output(contestant, calls)
    subprocess.run(
        [
            "valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={output}",
            sys.executable, str(PROBE), "calls", contestant, str(box_port), str(calls), str(marks),
        ],
        capture_output=True,
        timeout=PROBE_TIMEOUT_S,
        check=True,
        # A fixed hash seed keeps the interpreter's own work identical between runs.
        env={**os.environ, "PYTHONHASHSEED": "0"},
    )
    found = TOTALS.search(output.read_text())
    if found is None:
        raise RuntimeError(f"no instruction total in {output}")
    return int(found.group(1))


def _per_call(marks: Path, contestant: str, box_port: int, calls: int, runs: int) -> list[float]:
    """`runs` estimates, from loops of calls, 2 x calls, ... against an empty loop."""
    empty = _instructions(marks, contestant, box_port, 0)
    return [
        (_instructions(marks, contestant, box_port, n * calls) - empty) / (n * calls) for n in range(1, runs + 1)
    ]


def measure_instructions(natives: Natives, box_port: int, calls: int, with_peer: bool) -> list[Row]:
    if shutil.which("valgrind") is None or natives.callgrind_marks is None:
        return [Row(LABEL, result="skipped: valgrind is not installed")]
    module = _per_call(natives.callgrind_marks, "module", box_port, calls, runs=2)
    peer = _per_call(natives.callgrind_marks, "peer", box_port, calls, runs=1) if with_peer else None
    return [
        Row(
            LABEL,
            peer=count(peer[0]) if peer else "-",
            module=count(module[0]),
            result="module runs: " + ", ".join(count(value) for value in module),
            target="tracked",
        )
    ]


def profile(calls: int) -> str:
    """callgrind_annotate's top entries for the module's longest loop."""
    output = callgrind_output("module", 2 * calls)
    annotated = subprocess.run(
        ["callgrind_annotate", "--inclusive=no", str(output)],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    )
    return "\n".join(annotated.stdout.splitlines()[:40])
