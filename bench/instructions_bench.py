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
from table import Row, count
from memory_bench import PROBE, PROBE_TIMEOUT_S

TOTALS = re.compile(r"^(?:summary|totals):\s+(\d+)", re.MULTILINE)
LABEL = "instructions per mouse_move (callgrind)"


def callgrind_output(contestant: str, calls: int) -> Path:
    return BUILD_DIR / f"callgrind.{contestant}.{calls}.out"


def _instructions(marks: Path, contestant: str, box_port: int, calls: int, output: Path) -> int:
    """Runs the probe under callgrind and returns the instructions counted."""
    environment = {**os.environ, "PYTHONHASHSEED": "0"}
    subprocess.run(
        [
            "valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={output}",
            sys.executable, str(PROBE), "calls", contestant, str(box_port), str(calls), str(marks),
        ],
        capture_output=True,
        timeout=PROBE_TIMEOUT_S,
        check=True,
        # A fixed hash seed keeps the interpreter's own work identical between runs.
        env=environment,
    )
    found = TOTALS.search(output.read_text())
    if found is None:
        raise RuntimeError(f"no instruction total in {output}")
    return int(found.group(1))


def _per_call(marks: Path, contestant: str, box_port: int, calls: int, runs: int) -> list[float]:
    """`runs` estimates, from loops of calls, 2 x calls, ... against an empty loop."""
    def counted(loop_calls: int) -> int:
        return _instructions(marks, contestant, box_port, loop_calls, callgrind_output(contestant, loop_calls))

    empty = counted(0)
    return [(counted(n * calls) - empty) / (n * calls) for n in range(1, runs + 1)]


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


def profile(natives: Natives, box_port: int, calls: int) -> str:
    """callgrind_annotate's top entries (self cost) for a loop of mouse_move."""
    if shutil.which("valgrind") is None or natives.callgrind_marks is None:
        return "no profile: valgrind is not installed"
    output = BUILD_DIR / "callgrind.profile.out"
    _instructions(natives.callgrind_marks, "module", box_port, calls, output)
    annotated = subprocess.run(
        ["callgrind_annotate", "--inclusive=no", str(output)],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    )
    lines = annotated.stdout.splitlines()
    table = lines[next(i for i, line in enumerate(lines) if "PROGRAM TOTALS" in line) :]
    return "\n".join([f"callgrind, {calls:,} mouse_move calls:", *table[:30]])
