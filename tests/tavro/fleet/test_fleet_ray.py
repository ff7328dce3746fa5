"""What only the Ray engine does: it places each box's actor by a resource its nodes declare."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from contextlib import ExitStack
from typing import Dict, Iterator

import pytest
from support import fleet as calls
from support.stream import TESTS_DIR
from tavro.fleet import Fleet, LeaseError
from tavro_sim import SimulatedBox


@pytest.fixture(scope="module")
def sim() -> Iterator[SimulatedBox]:
    with ExitStack() as stack:
        (box,) = calls.started_boxes(stack, 1).values()
        yield box


def one_box(sim: SimulatedBox, name: str, **more: object) -> Dict[str, Dict[str, object]]:
    return {name: dict(calls.inventory_of({name: sim})[name], **more)}


def test_a_box_no_node_reaches_is_refused_naming_it_and_its_resource(ray_cluster: object, sim: SimulatedBox) -> None:
    with pytest.raises(ValueError, match=r"lab-99 \(tavro_box:lab-99\).*ray start --resources"):
        Fleet(one_box(sim, "lab-99"), engine="ray")
    with pytest.raises(ValueError, match=r"lab-99 \(row-z\)"):
        Fleet(one_box(sim, "lab-99", resource="row-z"), engine="ray")


def test_the_inventory_resource_places_the_actor(ray_cluster: object, sim: SimulatedBox) -> None:
    # this box's own name is declared by no node; the resource it names is
    with Fleet(one_box(sim, "lab-99", resource="tavro_box:box-01"), engine="ray") as fleet:
        assert fleet.run(calls.port_and_pid)["lab-99"][0] == sim.port  # type: ignore[index]


def test_leases_outlive_a_restart_of_their_keeper(ray_cluster: object, sim: SimulatedBox) -> None:
    import ray
    from tavro.fleet import _ray

    inventory = one_box(sim, "box-01")
    with Fleet(inventory, engine="ray") as first, Fleet(inventory, engine="ray") as second:
        keeper = ray.get_actor(_ray.KEEPER, namespace=_ray.NAMESPACE)
        before = ray.get(keeper.__ray_call__.remote(calls.actor_pid))
        ray.kill(keeper, no_restart=False)  # it forgets everything
        # a kill takes effect a little later: the lease below must reach the keeper started again
        assert calls.wait_until(lambda: ray.get(keeper.__ray_call__.remote(calls.actor_pid)) != before, timeout=60)
        with first.lease("box-01", holder="ci-job-12", timeout=30):
            # the keeper must know the holder lives: a lease it cannot check is not taken from it
            with pytest.raises(LeaseError, match="'ci-job-12'"):
                with second.lease("box-01", holder="ci-job-13", timeout=0.3):
                    pass
        with second.lease("box-01", holder="ci-job-13"):
            pass


def test_without_ray_the_engine_says_how_to_get_it(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "ray", None)  # what an interpreter without Ray finds
    monkeypatch.delitem(sys.modules, "tavro.fleet._ray", raising=False)
    with pytest.raises(ImportError, match=r"pip install 'tavro_net\[fleet\]'"):
        Fleet({"b1": {"ip": "127.0.0.1", "port": 1, "mac": "1"}}, engine="ray")


def test_options_of_the_other_engine_are_refused() -> None:
    good = {"b1": {"ip": "127.0.0.1", "port": 1, "mac": "1"}}
    with pytest.raises(ValueError, match="lease_dir"):
        Fleet(good, engine="ray", lease_dir="/tmp")
    with pytest.raises(ValueError, match="address"):
        Fleet(good, address="10.0.0.1:6379")
    with pytest.raises(ValueError, match="engine"):
        Fleet(good, engine="remote")


# Two fleets of one program on the cluster the first started: closing the first must not stop it under
# the second; closing the last stops it.
TWO_FLEETS = """
import json, sys
import ray
from support import fleet as calls
from tavro.fleet import Fleet, LeaseError
inventory = json.loads(sys.argv[1])
first = Fleet(inventory, engine="ray")
second = Fleet(inventory, engine="ray")
first.run(calls.port_and_pid)
first.close()
answers = second.run(calls.port_and_pid)
print(json.dumps({name: answer[0] for name, answer in answers.items()}), ray.is_initialized(), flush=True)
second.close()
print(ray.is_initialized(), flush=True)
"""


def test_the_cluster_a_fleet_started_ends_with_the_last_fleet_on_it(sim: SimulatedBox) -> None:
    pytest.importorskip("ray", reason=calls.NO_RAY)
    inventory = one_box(sim, "lab-01")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(TESTS_DIR), os.environ.get("PYTHONPATH")])))
    done = subprocess.run(
        [sys.executable, "-c", TWO_FLEETS, json.dumps(inventory)], capture_output=True, text=True, timeout=100, env=environment
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [json.dumps({"lab-01": sim.port}) + " True", "False"]
