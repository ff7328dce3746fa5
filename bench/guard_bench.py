"""What the guard costs: the start a program pays for (the first session's, once per
process), a change told to it (a mask), and the guard's own time from start to
standing by, measured as the time until a guard whose program is already gone exits.

    python bench/guard_bench.py [--runs N]

Each start is measured in a fresh interpreter (the first start of a process is
the one that pays for it). Nothing goes to a box: the boxes named are never
reached. Every loop is bounded; every guard started here exits by itself.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import time

TARGET_START_MS = 50.0

# In a fresh interpreter: the first change starts the guard; the second only writes a line.
ONE_START = r"""
import json, os, time
import tavro
from tavro import _guard
from tavro.errors import Box
box = Box("192.0.2.1", 9, "1")
started = time.perf_counter()
_guard.GUARD.session_opened(box)
start = time.perf_counter() - started
started = time.perf_counter()
for key in range(100):
    _guard.GUARD.masks_changed(box, range(key + 1))
change = (time.perf_counter() - started) / 100
_guard.GUARD.session_closed(box)
_guard.GUARD.masks_changed(box, ())  # nothing left to undo: the guard sends nothing when this ends
print(json.dumps({"start": start, "change": change}))
"""

# The guard alone, its program already gone: from spawn to its exit.
ALONE = r"""
import os, subprocess, sys, time
import tavro_net
from tavro import _guard
read_end, write_end = os.pipe()
started = time.perf_counter()
guard = subprocess.Popen([sys.executable, "-I", "-S", _guard._SCRIPT, _guard.import_folder(tavro_net)], stdin=read_end)
os.close(read_end)
os.close(write_end)
guard.wait(10)
print(time.perf_counter() - started)
"""


def run(program: str) -> str:
    return subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    runs = max(1, min(parser.parse_args().runs, 200))
    starts, changes, alone = [], [], []
    for _ in range(runs):
        figures = json.loads(run(ONE_START))
        starts.append(figures["start"] * 1e3)
        changes.append(figures["change"] * 1e6)
        alone.append(float(run(ALONE)) * 1e3)
    start = statistics.median(starts)
    print(f"guard start, paid by the program once (median of {runs}): {start:.1f} ms "
          f"(max {max(starts):.1f} ms; target < {TARGET_START_MS:.0f} ms)")
    print(f"a change told to the guard (a mask, a session opened or closed): {statistics.median(changes):.1f} us")
    print(f"the guard on its own, spawn to standing by and exiting: {statistics.median(alone):.1f} ms "
          "(runs beside the program, which does not wait for it)")
    print("per key press, move or click: nothing (only changes of masks and sessions are told)")
    return 0 if start < TARGET_START_MS else 1


if __name__ == "__main__":
    sys.exit(main())
