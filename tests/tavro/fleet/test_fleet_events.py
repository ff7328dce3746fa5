"""fleet.events: the physical reports of many boxes, each named by its box, only the kinds asked for."""

from __future__ import annotations

from contextlib import ExitStack
from typing import Dict, Iterator, List, Tuple

import pytest
from support import fleet as calls
from support.own_sockets import free_udp_port
from tavro import BoxTimeout, Key
from tavro.fleet import BoxReport, Fleet
from tavro_sim import SimulatedBox


@pytest.fixture(scope="module")
def sims() -> Iterator[Dict[str, SimulatedBox]]:
    with ExitStack() as stack:
        yield calls.started_boxes(stack, 3)


def watched(sims: Dict[str, SimulatedBox]) -> Dict[str, Dict[str, object]]:
    inventory = calls.inventory_of(sims)
    for table in inventory.values():
        table["monitor_port"] = free_udp_port()
    return inventory


def gather(events, count: int) -> List[BoxReport]:  # type: ignore[no-untyped-def]
    got = []
    for _ in range(count):
        report = events.get(timeout=10)
        assert report is not None, f"only {got} within the wait"
        got.append(report)
    return got


def test_each_report_comes_named_by_its_box_and_only_the_kinds_asked_for(
    engine: str, sims: Dict[str, SimulatedBox]
) -> None:
    sims["box-03"].set_fault("silent")
    try:
        with Fleet(watched(sims), engine=engine) as fleet, fleet.events(mouse=False) as events:
            assert events.watching == ["box-01", "box-02"]
            assert isinstance(events.failed["box-03"], BoxTimeout)  # a silent box is left out, the others go on
            sims["box-02"].physical(x=5, y=-3)  # motion: not asked for, dropped in the worker
            sims["box-02"].physical(keys=[Key.B])
            sims["box-01"].physical(keys=[Key.A])
            sims["box-01"].physical(keys=[])
            got = gather(events, 3)
            assert events.get(timeout=0.3) is None  # and nothing else: the motion never came
    finally:
        sims["box-03"].set_replies()
    by_box: Dict[str, List[Tuple[tuple, tuple]]] = {}
    for box, report in got:
        by_box.setdefault(box, []).append((report.keys_pressed, report.keys_released))
    assert by_box == {"box-01": [((Key.A,), ()), ((), (Key.A,))], "box-02": [((Key.B,), ())]}
    assert [sims[name].state().monitor_port for name in ("box-01", "box-02")] == [None, None]  # told to stop


def test_mouse_only_and_a_box_without_a_port(sims: Dict[str, SimulatedBox]) -> None:
    inventory = watched(sims)
    with Fleet(inventory) as fleet, fleet.events(where="box-01", keyboard=False) as events:
        sims["box-01"].physical(keys=[Key.C])
        sims["box-01"].physical(buttons=1, keys=[Key.C])  # C still held: no key change, a button one
        (box, report), = gather(events, 1)
        assert box == "box-01" and report.buttons_pressed == 1 and (report.keys, report.keys_pressed) == ((Key.C,), ())
    del inventory["box-02"]["monitor_port"]
    with pytest.raises(ValueError, match="'box-02' has no monitor_port"):
        Fleet(inventory).events()
