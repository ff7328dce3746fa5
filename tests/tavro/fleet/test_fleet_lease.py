"""Leases exclude a second holder, in this process or another, and free on exit or death;
a fan-out leaves a box leased by someone else alone, and a lease waits for the fan-out's call."""

from __future__ import annotations

import subprocess
import sys
import threading
import time
from contextlib import ExitStack
from pathlib import Path
from typing import Dict, Iterator, List

import pytest
from support import fleet as calls
from tavro import BoxError
from tavro.fleet import Fleet, LeaseError
from tavro_sim import SimulatedBox

INVENTORY = {
    "box-07": {"ip": "127.0.0.1", "port": 8808, "mac": "12345678"},
    "box-08": {"ip": "127.0.0.1", "port": 8809, "mac": "12345678"},
}

HOLD_AND_DIE = """
import os, signal, sys
from tavro.fleet import Fleet
fleet = Fleet({inventory!r}, **{options!r})
with fleet.lease("box-07", holder="ci-job-12"):
    print("held", flush=True)
    sys.stdin.readline()
    os.kill(os.getpid(), signal.SIGKILL if sys.argv[1] == "kill" else signal.SIGTERM)
"""


def sharing(engine: str, folder: Path) -> Dict[str, str]:
    """A fleet's options for sharing its leases with the others made so: a folder, or the tests' cluster."""
    return {"lease_dir": str(folder)} if engine == "local" else {"engine": "ray"}


def two_controllers(stack: ExitStack, engine: str, inventory: Dict[str, Dict[str, object]], folder: Path) -> List[Fleet]:
    """Two fleets over the same boxes that share their leases, as two controllers would."""
    return [stack.enter_context(Fleet(inventory, **sharing(engine, folder))) for _ in range(2)]  # type: ignore[arg-type]


@pytest.fixture(scope="module")
def sims() -> Iterator[Dict[str, SimulatedBox]]:
    with ExitStack() as stack:
        yield calls.started_boxes(stack, 2)


def test_a_second_holder_waits_then_is_told_who_holds_it(tmp_path: Path, engine: str) -> None:
    with ExitStack() as stack:
        first, second = two_controllers(stack, engine, INVENTORY, tmp_path)
        with first.lease("box-07", holder="ci-job-12") as box:
            assert box.name == "box-07"
            with pytest.raises(LeaseError, match="'box-07' is leased by 'ci-job-12'") as raised:
                with second.lease("box-07", holder="ci-job-13", timeout=0.2):
                    pass
            assert (raised.value.box, raised.value.holder) == ("box-07", "ci-job-12")
            with second.lease("box-08", holder="ci-job-13"):  # another box is free
                pass
        with second.lease("box-07", holder="ci-job-13"):  # freed on exit
            pass


@pytest.mark.parametrize("how", ["kill", "term"])
def test_a_lease_is_freed_when_its_holder_dies(tmp_path: Path, how: str, engine: str, request: pytest.FixtureRequest) -> None:
    options = sharing(engine, tmp_path)
    if engine == "ray":  # the child joins the tests' cluster
        options["address"] = request.getfixturevalue("ray_cluster").address_info["address"]  # type: ignore[attr-defined]
    script = HOLD_AND_DIE.format(inventory=INVENTORY, options=options)
    child = subprocess.Popen(
        [sys.executable, "-c", script, how], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "held\n"
        with Fleet(INVENTORY, **sharing(engine, tmp_path)) as fleet:  # type: ignore[arg-type]
            with pytest.raises(LeaseError, match="ci-job-12"):
                with fleet.lease("box-07", holder="me"):
                    pass
            child.stdin.write("\n")
            child.stdin.flush()
            assert child.wait(timeout=60) != 0
            # freed with the process: by the system (a file's lock), by Ray (the actor it owned)
            with fleet.lease("box-07", holder="me", timeout=30):
                pass
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_a_lease_names_a_box_of_the_fleet_and_a_holder(tmp_path: Path) -> None:
    fleet = Fleet(INVENTORY, lease_dir=str(tmp_path))
    with pytest.raises(ValueError, match="box-99"):
        with fleet.lease("box-99", holder="me"):
            pass
    with pytest.raises(ValueError, match="holder"):
        with fleet.lease("box-07", holder=""):
            pass


def test_a_fan_out_leaves_a_box_leased_by_another_alone(
    tmp_path: Path, engine: str, sims: Dict[str, SimulatedBox]
) -> None:
    for sim in sims.values():
        sim.clear_log()
    with ExitStack() as stack:
        holder, other = two_controllers(stack, engine, calls.inventory_of(sims), tmp_path)
        with holder.lease("box-01", holder="ci-job-12"):
            results = other.type_text("a")
            refused = results["box-01"]
            assert isinstance(refused, LeaseError) and isinstance(refused, BoxError)
            assert refused.holder == "ci-job-12" and str(refused).startswith("box 'box-01' is leased by 'ci-job-12'")
            assert results["box-02"] is None
            assert holder.type_text("b") == {"box-01": None, "box-02": None}  # its own fan-outs drive it
            assert other.ping()["box-01"].reachable  # a health check disturbs no one
        assert other.type_text("c") == {"box-01": None, "box-02": None}  # free again
    assert (sims["box-01"].typed_text("us"), sims["box-02"].typed_text("us")) == ("bc", "abc")


def test_a_lease_waits_for_the_fan_out_call_on_its_box(tmp_path: Path, engine: str, sims: Dict[str, SimulatedBox]) -> None:
    with ExitStack() as stack:
        runner, taker = two_controllers(stack, engine, calls.inventory_of(sims), tmp_path)
        spans: Dict[str, object] = {}
        folder = tmp_path / "started"
        folder.mkdir()
        thread = threading.Thread(target=lambda: spans.update(runner.run(calls.marked_span, 2.0, str(folder), where="box-01")))
        thread.start()
        try:
            assert calls.wait_until(lambda: any(folder.iterdir()), timeout=60)  # the call runs on the box
            with pytest.raises(LeaseError):
                with taker.lease("box-01", holder="ci-job-13", timeout=0.1):
                    pass
            with taker.lease("box-01", holder="ci-job-13", timeout=30):
                taken = time.monotonic()
        finally:
            thread.join(timeout=60)
    _, ended = spans["box-01"]  # type: ignore[misc]
    assert taken >= ended
