"""A misbehaving box and junk at a monitor's port: every call ends in success
or its documented error, nothing crashes or hangs, and the client and the
monitor stay usable afterwards.

The box is the software box (tavro_sim) in a child process; the tests that
wait out the 3-second read time-out are few and each groups several calls.
"""

from __future__ import annotations

import random
import socket
import subprocess
import sys
import threading
import time
from typing import Any, Iterator, List

import pytest

import tavro_net
from support.layout import TOO_LONG_MESSAGE
from support.monitor import TESTS_DIR
from support.own_sockets import free_udp_port
from support.reliability import (FULL_PICTURE, LONGEST_JUNK, MAC_TEXT, TIMEOUT_MESSAGE,
                                 TOUR_DATAGRAMS, expect_log, fd_count, junk, length_of_report, send_all,
                                 thread_count, tour)
from tavro_sim import SimulatedBox

ROW_BYTES = 256
BATCH = 20  # junk datagrams in flight at once: few enough that the listener's socket buffer drops none


@pytest.fixture
def sim() -> Iterator[SimulatedBox]:
    with SimulatedBox() as box:
        yield box


@pytest.fixture
def sim_client(sim: SimulatedBox) -> Any:
    """A client of the software box, its connect datagram already forgotten."""
    client = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
    expect_log(sim, 1, first_seq=0)
    return client


def refused_by_timeout(call: Any, message: str = TIMEOUT_MESSAGE) -> float:
    """Runs the call, which must fail with the receive error (or `message`); its duration."""
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        call()
    assert raised.value.args == (message,)
    return time.monotonic() - started


# ---- the box's replies


@pytest.mark.parametrize("fault", ["other_port", "empty_reply"])
def test_any_reply_completes_every_family(sim: SimulatedBox, sim_client: Any, fault: str) -> None:
    sim.set_fault(fault)
    assert tour(sim_client) == TOUR_DATAGRAMS
    expect_log(sim, TOUR_DATAGRAMS)


@pytest.mark.parametrize("size", [1025, 65507])
def test_oversize_reply_fails_each_family_at_once_and_the_client_recovers(
    sim: SimulatedBox, sim_client: Any, size: int
) -> None:
    sim.set_fault("oversize_reply", size=size)
    calls = [lambda: sim_client.mouse_left(True), lambda: sim_client.enc_keydown(0x04),
             lambda: sim_client.mask_mouse_y(True), lambda: sim_client.monitor(1234),
             lambda: sim_client.lcd_color(0x001F)]
    for call in calls:
        assert refused_by_timeout(call, TOO_LONG_MESSAGE) < 2.0  # a datagram came: no waiting out the time-out
    expect_log(sim, len(calls))  # the display transfer stopped at its first chunk
    sim.set_fault("none")
    sim_client.mouse_move(1, 1)
    sim_client.keyup(0x05)
    expect_log(sim, 2, first_seq=len(calls) + 1)
    state = sim.state()
    assert (state.buttons, state.keys, state.mouse_mask) == (0x01, (0x04,), 0x40)  # what the failed calls stored


def test_silent_box_times_out_each_family_and_keeps_what_the_calls_stored(
    sim: SimulatedBox, sim_client: Any
) -> None:
    sim.set_fault("silent")
    for call in (lambda: sim_client.enc_mouse_left(True), lambda: sim_client.keypress(0x04, 1000),
                 lambda: sim_client.lcd_picture(FULL_PICTURE)):
        assert refused_by_timeout(call) >= 2.5
    # the failed press sent no release and did not pause; the transfer stopped at chunk 0
    assert [entry.name for entry in sim.log()] == ["mouse_left", "keyboard", "lcd"]
    expect_log(sim, 3)
    sim.set_fault("none")
    sim_client.mouse_move(2, 2)
    sim_client.keydown(0x05)
    expect_log(sim, 2, first_seq=4)
    state = sim.state()
    assert (state.buttons, state.keys) == (0x01, (0x04, 0x05))


def test_box_that_stops_mid_transfer_leaves_the_chunks_it_answered(sim: SimulatedBox, sim_client: Any) -> None:
    sim.set_fault("stop_after", n=10)
    refused_by_timeout(lambda: sim_client.lcd_picture(FULL_PICTURE))
    log = sim.log()
    assert [entry.fields["row"] for entry in log] == [4 * k for k in range(11)]  # chunks 0 to 10, no more
    expect_log(sim, 11)
    shown = 11 * 4 * ROW_BYTES
    assert sim.state().framebuffer == FULL_PICTURE[:shown] + bytes(len(FULL_PICTURE) - shown)
    sim.set_fault("none")
    sim_client.lcd_picture(FULL_PICTURE)  # from chunk 0 again
    expect_log(sim, 40, first_seq=12)
    assert sim.state().framebuffer == FULL_PICTURE


def test_late_reply_is_dropped_and_each_family_waits_for_its_own(sim: SimulatedBox, sim_client: Any) -> None:
    sim.set_fault("late", delay=3.3)
    refused_by_timeout(lambda: sim_client.mouse_wheel(1))
    time.sleep(0.6)  # the late reply lands in the client's socket
    sim.set_fault("late", delay=0.4)
    for call in (lambda: sim_client.enc_mouse_wheel(2), lambda: sim_client.mouse_wheel(3)):
        started = time.monotonic()
        call()
        assert time.monotonic() - started >= 0.35  # its own reply, not the one waiting
    expect_log(sim, 3)
    assert sim.state().wheel == 6


# ---- junk at a monitor's port


class Deliveries:
    """A callback that files each report under the junk length it came from."""

    def __init__(self) -> None:
        self.lengths: List[int] = []
        self.lock = threading.Lock()

    def __call__(self, mouse: Any, keyboard: Any) -> None:
        with self.lock:
            self.lengths.append(length_of_report(mouse, keyboard))

    def count(self) -> int:
        with self.lock:
            return len(self.lengths)

    def wait_for(self, count: int, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while self.count() < count and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.count() >= count


@pytest.fixture
def monitor_port() -> int:
    return free_udp_port()


def test_junk_of_every_length_delivers_exactly_the_reports_of_20_bytes_or_more(monitor_port: int) -> None:
    deliveries = Deliveries()
    monitor = tavro_net.TavroNetMonitor(monitor_port, deliveries)
    try:
        lengths = list(range(LONGEST_JUNK + 1))
        random.Random(8).shuffle(lengths)
        expected = 0
        for start in range(0, len(lengths), BATCH):
            batch = lengths[start : start + BATCH]
            send_all(monitor_port, [junk(length) for length in batch])
            expected += sum(1 for length in batch if length >= 20)
            assert deliveries.wait_for(expected, timeout=5.0), f"{deliveries.count()} of {expected} delivered"
    finally:
        monitor.shutdown()
    assert sorted(deliveries.lengths) == list(range(20, LONGEST_JUNK + 1))


@pytest.mark.parametrize("stop", ["shutdown", "del"])
def test_stopping_during_a_flood_is_prompt_and_final(monitor_port: int, stop: str) -> None:
    fds, threads = fd_count(), thread_count()
    deliveries = Deliveries()
    monitor = tavro_net.TavroNetMonitor(monitor_port, deliveries)
    flood = subprocess.Popen(
        [sys.executable, "-m", "support.reliability", "flood", str(monitor_port), "2000000", "20"],
        cwd=TESTS_DIR, stdout=subprocess.PIPE,
    )
    try:
        assert deliveries.wait_for(200, timeout=30.0)  # the flood is under way
        started = time.monotonic()
        if stop == "shutdown":
            monitor.shutdown()
        else:
            del monitor
        stopping = time.monotonic() - started
        stopped_at = deliveries.count()
        time.sleep(0.3)
        assert deliveries.count() == stopped_at  # nothing after the stop returned
        assert stopping < 1.0
        assert -1 not in deliveries.lengths and min(deliveries.lengths) >= 20
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rebind:
            rebind.bind(("0.0.0.0", monitor_port))  # the listener's socket is closed
    finally:
        flood.terminate()
        flood.wait(5)
        if flood.stdout is not None:
            flood.stdout.close()
    assert fd_count() <= fds and thread_count() <= threads

