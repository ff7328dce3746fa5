"""Fan-out over twenty software boxes: one result per box, each box's failure its own, on every engine."""

from __future__ import annotations

import os
import signal
import threading
import time
from contextlib import ExitStack
from typing import Dict, Iterator

import pytest
from support import fleet as calls
from tavro import BoxError, BoxTimeout, Key
from tavro.errors import READ_TIMEOUT_S
from tavro.fleet import Fleet
from tavro_sim import SimulatedBox

BOXES = 20


@pytest.fixture(scope="module")
def sims() -> Iterator[Dict[str, SimulatedBox]]:
    with ExitStack() as stack:
        yield calls.started_boxes(stack, BOXES)


@pytest.fixture(scope="module")
def module_fleet(sims: Dict[str, SimulatedBox], engine: str) -> Iterator[Fleet]:
    with Fleet(calls.inventory_of(sims), engine=engine) as fleet:
        yield fleet


def only_local(fleet: Fleet) -> None:
    if fleet.engine != "local":
        pytest.skip("checks the local engine's own workers and pipes")


# what each engine says of a box whose worker was killed in the middle of a call
ENDED = {"local": "exit code -9", "ray": "its actor ended"}


@pytest.fixture
def fleet(module_fleet: Fleet, sims: Dict[str, SimulatedBox]) -> Fleet:
    """The fleet with every worker started and every box answering, its log empty."""
    for sim in sims.values():
        sim.set_replies()
    warm = module_fleet.run(calls.port_and_pid)
    assert not [result for result in warm.values() if isinstance(result, BaseException)]
    for sim in sims.values():
        sim.clear_log()
    return module_fleet


def ports(sims: Dict[str, SimulatedBox]) -> Dict[str, int]:
    return {name: sim.port for name, sim in sims.items()}


def test_fan_out_returns_each_box_its_own_result(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    results = fleet.run(calls.port_and_pid)
    assert list(results) == list(sims)  # every box, in inventory order
    assert {name: port for name, (port, _) in results.items()} == ports(sims)
    assert len({pid for _, pid in results.values()}) == BOXES  # one worker each


def test_type_text_reaches_every_selected_box_and_no_other(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    assert fleet.type_text("hello", where="even") == {name: None for name in fleet.select("even")}
    for number, (name, sim) in enumerate(sims.items(), start=1):
        assert sim.typed_text("us") == ("" if number % 2 else "hello"), name


@pytest.mark.parametrize(
    "where, expected",
    [
        ("*", calls.box_names(BOXES)),
        ("lab", calls.box_names(BOXES)),
        ("odd", calls.box_names(BOXES)[0::2]),
        ("box-07", ["box-07"]),
        (["box-02", "odd", "box-02"], sorted(["box-02"] + calls.box_names(BOXES)[0::2])),
    ],
)
def test_where_picks_by_name_and_tag_in_inventory_order(sims: Dict[str, SimulatedBox], where: object, expected: list) -> None:
    assert Fleet(calls.inventory_of(sims)).select(where) == expected  # type: ignore[arg-type]


def test_where_naming_nothing_is_refused_before_anything_runs(sims: Dict[str, SimulatedBox]) -> None:
    with pytest.raises(ValueError, match="'box-99'"):
        Fleet(calls.inventory_of(sims)).run(calls.port_and_pid, where="box-99")


def test_a_failure_stays_with_its_box(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    results = fleet.run(calls.fail_on, sims["box-02"].port)
    failed = results.pop("box-02")
    assert isinstance(failed, BoxError) and "box-02" in str(failed) and "ValueError" in str(failed)
    assert isinstance(failed.__cause__, ValueError) and "fail_on" in failed.remote_traceback
    assert set(results.values()) == {"fine"}

    unsent = fleet.run(calls.unpicklable, where=["box-01", "box-03"])
    assert all(isinstance(error, BoxError) and "could not be sent back" in str(error) for error in unsent.values())
    with pytest.raises(TypeError, match="picklable"):
        fleet.run(calls.fail_on, threading.Lock())  # no engine can send a lock
    assert fleet.run(calls.port_and_pid, where="box-01")["box-01"][0] == sims["box-01"].port  # still in step


def test_a_silent_box_costs_only_its_own_wait(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    sims["box-03"].set_fault("silent")
    start = time.monotonic()
    results = fleet.run(calls.finished_at, "hi", limit=4)  # the silent box keeps one of four places
    elapsed = time.monotonic() - start
    silent = results.pop("box-03")
    assert isinstance(silent, BoxTimeout) and "box-03" in str(silent)
    # every other box finished before the silent one's read time-out could end, the run only after it
    assert max(results.values()) - start < READ_TIMEOUT_S <= elapsed  # type: ignore[operator]


def test_a_box_past_the_time_out_has_its_worker_replaced(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    before = fleet.run(calls.port_and_pid, where="box-04")["box-04"]
    sims["box-04"].set_fault("silent")
    results = fleet.run(calls.finished_at, "x", timeout=0.5, where=["box-04", "box-05"])
    assert isinstance(results["box-04"], BoxTimeout) and "within 0.5 s" in str(results["box-04"])
    assert isinstance(results["box-05"], float)
    sims["box-04"].set_replies()
    port, pid = fleet.run(calls.port_and_pid, where="box-04")["box-04"]  # type: ignore[misc]
    assert port == sims["box-04"].port and pid != before[1]  # type: ignore[index]


def test_a_worker_killed_outright_is_released_and_restarted(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    results = fleet.run(calls.hold_a_then_die_on, sims["box-06"].port)
    killed = results.pop("box-06")
    assert isinstance(killed, BoxError) and "box-06" in str(killed) and ENDED[fleet.engine] in str(killed)
    assert all(isinstance(pid, int) for pid in results.values())
    assert sims["box-05"].state().keys == ()  # the others let go of A themselves
    # the worker's guard lets go of A on the killed worker's box
    assert calls.wait_until(lambda: sims["box-06"].state().keys == ())
    assert Key.A in [entry.fields["keys"][0] for entry in sims["box-06"].log() if entry.name == "keyboard"]
    port, pid = fleet.run(calls.port_and_pid, where="box-06")["box-06"]  # type: ignore[misc]
    assert port == sims["box-06"].port and pid not in results.values()


def test_limit_bounds_the_calls_in_flight(fleet: Fleet) -> None:
    spans = fleet.run(calls.sleep_span, 0.2, limit=2, where=calls.box_names(5))
    events = sorted([(start, 1) for start, _ in spans.values()] + [(end, -1) for _, end in spans.values()])  # type: ignore[misc]
    running = peak = 0
    for _, step in events:
        running += step
        peak = max(peak, running)
    assert peak == 2


def test_a_worker_killed_between_calls_is_replaced_at_the_next(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    only_local(fleet)  # Ray cannot tell whether a call reached an actor that died: that call reports it
    _, pid = fleet.run(calls.port_and_pid, where="box-08")["box-08"]  # type: ignore[misc]
    os.kill(pid, signal.SIGKILL)
    assert calls.wait_until(lambda: calls.gone(pid))
    answer = fleet.run(calls.port_and_pid, where="box-08")["box-08"]
    assert isinstance(answer, tuple), answer
    assert answer[:1] == (sims["box-08"].port,) and answer[1] != pid, answer  # type: ignore[index]


def test_fan_outs_from_two_threads_each_get_their_own_answers(fleet: Fleet, sims: Dict[str, SimulatedBox]) -> None:
    answers: Dict[str, object] = {}

    def fan_out(label: str) -> None:
        answers[label] = fleet.run(calls.fail_on, sims[label].port)

    threads = [threading.Thread(target=fan_out, args=(label,)) for label in ("box-01", "box-02")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    for label, results in answers.items():
        failed = [name for name, result in results.items() if isinstance(result, BoxError)]  # type: ignore[union-attr]
        assert failed == [label]
    assert len(answers) == 2


def test_ctrl_c_just_after_a_send_still_ends_that_call(
    fleet: Fleet, sims: Dict[str, SimulatedBox], monkeypatch: pytest.MonkeyPatch
) -> None:
    # Ctrl+C lands between a send and the engine's note that the call is in flight: that worker's
    # late answer would be read as the next call's unless the interrupted call is ended too.
    only_local(fleet)
    from tavro.fleet import _local

    _, before = fleet.run(calls.port_and_pid, where="box-09")["box-09"]  # type: ignore[misc]
    started = _local._Worker.started

    class InterruptedAfterSend:
        def __init__(self, pipe: object) -> None:
            self._pipe = pipe

        def send_bytes(self, payload: bytes) -> None:
            self._pipe.send_bytes(payload)  # type: ignore[attr-defined]
            raise KeyboardInterrupt

    monkeypatch.setattr(_local._Worker, "started", lambda worker: InterruptedAfterSend(started(worker)))
    with pytest.raises(KeyboardInterrupt):
        fleet.run(calls.sleep_span, 2.0, where="box-09")
    monkeypatch.undo()
    answer = fleet.run(calls.port_and_pid, where="box-09")["box-09"]
    assert answer[:1] == (sims["box-09"].port,) and answer[1] != before, answer  # type: ignore[index]
