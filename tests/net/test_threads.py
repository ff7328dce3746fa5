"""Python threads and the module: calls never overlap on a client (each holds
the interpreter lock and the client's claim), so every datagram reaches the
box once and in order; a call made again on the same thread from inside an
argument conversion is refused and leaves the client as it was."""

from __future__ import annotations

import threading
import time
from contextlib import ExitStack
from typing import Any, Callable, Iterator, List, Tuple

import pytest

import tavro_net
from support.own_sockets import free_udp_port
from support.reliability import FAMILY_TOUR, FULL_PICTURE, MAC_TEXT, expect_log, send_all
from tavro_sim import SimulatedBox

THREADS = 4
CALLS = 250  # per thread, on its own client and on the shared one
WORKER_TIMEOUT = 120.0
# the tour's calls that send at most two datagrams, round and round
LIGHT_CALLS = [(name, args, count) for name, args, count in FAMILY_TOUR if count <= 2]


@pytest.fixture
def boxes() -> Iterator[List[SimulatedBox]]:
    """One software box per thread, and one for the shared client."""
    with ExitStack() as stack:
        yield [stack.enter_context(SimulatedBox()) for _ in range(THREADS + 1)]


def run_threads(work: Callable[[int], None], count: int) -> List[BaseException]:
    """Runs work(i) on `count` threads at once; the exceptions they raised."""
    errors: List[BaseException] = []
    start = threading.Barrier(count)

    def worker(index: int) -> None:
        try:
            start.wait(10)
            work(index)
        except BaseException as error:  # noqa: B902 - reported by the test
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(i,), name=f"caller-{i}") for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(WORKER_TIMEOUT)
    assert not any(thread.is_alive() for thread in threads), "a caller thread hangs"
    return errors


def test_threads_driving_own_and_shared_clients_lose_and_repeat_nothing(boxes: List[SimulatedBox]) -> None:
    *own_boxes, shared_box = boxes
    shared = tavro_net.TavroNetClient(shared_box.host, shared_box.port, MAC_TEXT)
    sent = [0] * THREADS
    shared_sent = [0] * THREADS

    def work(index: int) -> None:
        box = own_boxes[index]
        own = tavro_net.TavroNetClient(box.host, box.port, MAC_TEXT)  # constructors run concurrently too
        for i in range(CALLS):
            name, args, count = LIGHT_CALLS[(i + index) % len(LIGHT_CALLS)]
            getattr(own, name)(*args)
            sent[index] += count
            name, args, count = LIGHT_CALLS[(i * 7 + index) % len(LIGHT_CALLS)]
            getattr(shared, name)(*args)
            shared_sent[index] += count

    assert run_threads(work, THREADS) == []
    for box, count in zip(own_boxes, sent):
        expect_log(box, count + 1, first_seq=0)  # the connect, then 1, 2, 3 ...
    expect_log(shared_box, sum(shared_sent) + 1, first_seq=0)


def test_display_transfers_from_several_threads_do_not_interleave(boxes: List[SimulatedBox]) -> None:
    shared_box = boxes[-1]
    shared = tavro_net.TavroNetClient(shared_box.host, shared_box.port, MAC_TEXT)
    expect_log(shared_box, 1, first_seq=0)
    transfers = 5

    def work(index: int) -> None:
        for _ in range(transfers):
            shared.lcd_picture(FULL_PICTURE)

    assert run_threads(work, THREADS) == []
    rows = [entry.fields["row"] for entry in shared_box.log()]
    assert rows == [4 * k for k in range(40)] * (THREADS * transfers)  # each transfer whole, one after another
    expect_log(shared_box, 40 * THREADS * transfers)


class Reentry:
    """An argument whose conversion calls the client being called; it records what the inner call did and then
    returns `value` or lets the refusal out."""

    def __init__(self, client: Any, inner: Callable[[Any], object], value: int, propagate: bool) -> None:
        self.client, self.inner, self.value, self.propagate = client, inner, value, propagate
        self.outcomes: List[str] = []

    def __index__(self) -> int:
        try:
            self.inner(self.client)
            self.outcomes.append("succeeded")
        except RuntimeError as refusal:
            self.outcomes.append(str(refusal))
            if self.propagate:
                raise
        return self.value


INNER_CALLS: List[Tuple[str, Callable[[Any], object]]] = [
    ("mouse_move", lambda c: c.mouse_move(1, 2)),
    ("reboot", lambda c: c.reboot()),
    ("state-only", lambda c: c.update_keyboard_state_down(0x09)),
    ("display", lambda c: c.lcd_picture(FULL_PICTURE)),
    ("enciphered", lambda c: c.enc_keydown(0x09)),
]


@pytest.fixture
def sim() -> Iterator[SimulatedBox]:
    with SimulatedBox() as box:
        yield box


@pytest.mark.parametrize("propagate", [False, True], ids=["swallowed", "propagated"])
@pytest.mark.parametrize("inner", [call for _, call in INNER_CALLS], ids=[name for name, _ in INNER_CALLS])
def test_reentry_through_index_is_refused_and_leaves_the_client_usable(
    sim: SimulatedBox, inner: Callable[[Any], object], propagate: bool
) -> None:
    client = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
    expect_log(sim, 1, first_seq=0)
    argument = Reentry(client, inner, 0x05, propagate)
    if propagate:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            client.keydown(argument)
    else:
        client.keydown(argument)
    assert argument.outcomes == ["Already borrowed"]
    client.keydown(0x06)  # claimed no longer
    sent = 1 if propagate else 2
    expect_log(sim, sent)
    keys = (0x06,) if propagate else (0x05, 0x06)
    assert sim.state().keys == keys  # the refused inner call changed nothing (0x09 was never pressed)


def test_reentry_into_another_client_is_allowed(sim: SimulatedBox) -> None:
    with SimulatedBox() as other_box:
        client = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
        other = tavro_net.TavroNetClient(other_box.host, other_box.port, MAC_TEXT)
        argument = Reentry(other, lambda c: c.keydown(0x07), 0x05, propagate=False)
        client.keydown(argument)
        assert argument.outcomes == ["succeeded"]
        assert other_box.state().keys == (0x07,) and sim.state().keys == (0x05,)


def open_monitor(callback: Callable[[Any, Any], None]) -> Tuple[Any, int]:
    """A monitor on a port that was free a moment ago, and that port."""
    for _ in range(20):
        port = free_udp_port()
        try:
            return tavro_net.TavroNetMonitor(port, callback), port
        except RuntimeError:
            continue  # taken by someone else in between
    raise AssertionError("no free port for a monitor")


def test_monitors_started_and_stopped_on_several_threads_deliver_to_their_own_callbacks() -> None:
    cycles = 15
    reports = 3

    def work(index: int) -> None:
        for cycle in range(cycles):
            got: List[int] = []
            monitor, port = open_monitor(lambda mouse, keyboard: got.append(mouse.x))
            try:
                send_all(port, [bytes(2) + bytes([index, cycle]) + bytes(16)] * reports)
                deadline = time.monotonic() + 5
                while len(got) < reports and time.monotonic() < deadline:
                    time.sleep(0.005)
            finally:
                monitor.shutdown()
            assert got == [index | cycle << 8] * reports

    assert run_threads(work, THREADS) == []


def test_concurrent_shutdowns_all_return_none() -> None:
    monitor = tavro_net.TavroNetMonitor(0, lambda mouse, keyboard: None)
    results: List[object] = []

    def work(index: int) -> None:
        results.append(monitor.shutdown())

    assert run_threads(work, THREADS) == []
    assert results == [None] * THREADS
