"""What only the Ray engine does: it places each box's actor by a resource its nodes declare."""

from __future__ import annotations

from contextlib import ExitStack
from typing import Dict, Iterator

import pytest
from support import fleet as calls
from tavro.fleet import Fleet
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


def test_options_of_the_other_engine_are_refused() -> None:
    good = {"b1": {"ip": "127.0.0.1", "port": 1, "mac": "1"}}
    with pytest.raises(ValueError, match="lease_dir"):
        Fleet(good, engine="ray", lease_dir="/tmp")
    with pytest.raises(ValueError, match="address"):
        Fleet(good, address="10.0.0.1:6379")
    with pytest.raises(ValueError, match="engine"):
        Fleet(good, engine="remote")
