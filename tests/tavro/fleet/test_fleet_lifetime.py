"""The workers end with the fleet and with its process, and Ctrl+C leaves no stale answer behind."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
from contextlib import ExitStack
from pathlib import Path
from typing import Dict, Iterator

import pytest
from support import fleet as calls
from support.stream import TESTS_DIR
from tavro.fleet import Fleet
from tavro_sim import SimulatedBox

# The controller: starts the workers, says their pids, then waits for the test's signal.
CONTROLLER = """
import json, os, signal, sys, time
from support import fleet as calls
from tavro.fleet import Fleet
fleet = Fleet(json.loads(sys.argv[1]))
pids = [pid for _, pid in fleet.run(calls.port_and_pid).values()]
print(json.dumps(pids), flush=True)
try:
    fleet.run(calls.sleep_after_marking, 60, sys.argv[2])
except KeyboardInterrupt:
    # the interrupted calls' late answers must not be taken for the next call's
    again = fleet.run(calls.port_and_pid)
    print(json.dumps([answer[1] for answer in again.values()]), flush=True)
    sys.stdin.readline()
"""


@pytest.fixture(scope="module")
def sims() -> Iterator[Dict[str, SimulatedBox]]:
    with ExitStack() as stack:
        yield calls.started_boxes(stack, 2)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_close_ends_every_worker(sims: Dict[str, SimulatedBox]) -> None:
    with Fleet(calls.inventory_of(sims)) as fleet:
        pids = [pid for _, pid in fleet.run(calls.port_and_pid).values()]  # type: ignore[misc]
    assert all(calls.gone(pid) for pid in pids)
    with pytest.raises(RuntimeError, match="closed"):
        fleet.run(calls.port_and_pid)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGINT])
def test_no_worker_outlives_its_controller(
    sims: Dict[str, SimulatedBox], signal_number: int, tmp_path: Path
) -> None:
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS_DIR), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen(
        [sys.executable, "-c", CONTROLLER, json.dumps(calls.inventory_of(sims)), str(tmp_path)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        env=environment,
    )
    try:
        assert child.stdout is not None and child.stdin is not None
        workers = json.loads(child.stdout.readline())
        assert len(workers) == 2
        # the signal comes while both workers are inside the long call
        assert calls.wait_until(lambda: len(list(tmp_path.iterdir())) == 2)
        child.send_signal(signal_number)
        if signal_number == signal.SIGINT:
            restarted = json.loads(child.stdout.readline())  # the fan-out was cut short, not sat through
            assert len(restarted) == 2 and not set(restarted) & set(workers)
            workers += restarted
            child.stdin.write("\n")
            child.stdin.flush()
        child.wait(timeout=30)
        assert calls.wait_until(lambda: all(calls.gone(pid) for pid in workers))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
