"""Events: reports in arrival order through a bounded queue that counts what it drops."""

from __future__ import annotations

import subprocess
import sys
import time

import pytest
import tavro
from support.own_sockets import free_udp_port as free_port
from tavro import Events, Key, Report
from support.sessions import report_datagram, send_reports, started_on_free_port, wait_until


def next_report(events: Events) -> Report:
    report = events.get(2)
    assert report is not None, "no report within 2 s"
    return report


def test_events_arrive_in_order_and_a_stalled_consumer_costs_reports_not_memory() -> None:
    events, port = started_on_free_port(lambda port: Events(port, maxsize=4), Events.start)
    try:
        send_reports(port, [report_datagram(x=x) for x in range(1, 11)])
        assert wait_until(lambda: events.dropped == 6)
        assert [next_report(events).x for _ in range(4)] == [1, 2, 3, 4]
        began = time.monotonic()
        assert events.get(timeout=0.1) is None
        assert time.monotonic() - began >= 0.09
        send_reports(port, [report_datagram(x=11)])
        assert next_report(events).x == 11
    finally:
        events.stop()
    assert events.dropped == 6


def test_changes_are_counted_from_the_report_handed_out_before_even_across_drops() -> None:
    events, port = started_on_free_port(lambda port: Events(port, maxsize=2), Events.start)
    try:
        send_reports(port, [
            report_datagram(keys=[Key.A]),
            report_datagram(keys=[Key.A, Key.B]),
            report_datagram(keys=[Key.B]),  # dropped
            report_datagram(buttons=1),  # dropped
        ])
        assert wait_until(lambda: events.dropped == 2)
        assert [next_report(events).keys_pressed for _ in range(2)] == [(Key.A,), (Key.B,)]
        send_reports(port, [report_datagram(keys=[Key.C])])
        latest = events.get(1)
    finally:
        events.stop()
    assert latest is not None
    assert (latest.keys_pressed, latest.keys_released) == ((Key.C,), (Key.A, Key.B))
    assert latest.buttons_pressed == 0


def test_iteration_ends_once_stopped_and_drained() -> None:
    events, port = started_on_free_port(Events, Events.start)
    send_reports(port, [report_datagram(x=1), report_datagram(x=2)])
    assert wait_until(lambda: len(events._queue._items) == 2)
    events.stop()
    assert [report.x for report in events] == [1, 2]
    assert events.get() is None  # returns at once: nothing more will come


def test_as_a_context_manager_it_stops_on_exit_and_frees_the_port() -> None:
    probe, port = started_on_free_port(Events, Events.start)
    probe.stop()
    with Events(port) as events:
        send_reports(port, [report_datagram(x=9)])
        assert next_report(events).x == 9
    assert events.get() is None
    with Events(port):
        pass


@pytest.mark.parametrize("maxsize", [0, -1, float("nan"), 2.5, True, "8"])  # a NaN is never full: unbounded
def test_a_queue_must_hold_at_least_one_report(maxsize: object) -> None:
    with pytest.raises(ValueError, match="maxsize must be a whole number of at least 1"):
        Events(0, maxsize=maxsize)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="maxsize must be a whole number of at least 1"):
        tavro.aio.Events(0, maxsize=maxsize)  # type: ignore[arg-type]


def test_get_before_start_is_refused_instead_of_waiting_for_ever() -> None:
    events = Events(free_port())
    with pytest.raises(RuntimeError, match="Events not started"):
        events.get()
    with pytest.raises(RuntimeError, match="Events not started"):
        events.get(timeout=0)


def test_a_program_that_never_stops_its_listener_still_exits() -> None:
    program = (
        "import socket, struct, tavro\n"
        "events = tavro.Events(0)\n"
        "events.start()\n"
        "listener = tavro.Listener(0, lambda report: None)\n"
        "listener.start()\n"
        "print('started', flush=True)\n"
    )
    finished = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=20)
    assert (finished.returncode, finished.stdout, finished.stderr) == (0, "started\n", "")


@pytest.mark.parametrize(
    "report, previous, line",
    [
        (Report(0x03, -7, 2, -1, 0, ()), None, "buttons=left+right dx=-7 dy=+2 wheel=-1 keys=none pressed=left,right"),
        (Report(0x21, 0, 0, 0, 0, ()), Report(0x01, 0, 0, 0, 0, ()), "buttons=left+0x20 dx=+0 dy=+0 wheel=+0 keys=none "
         "pressed=0x20"),  # a bit no button has
        (Report(0, 0, 0, 0, 0x22, (Key.ENTER, 0xE8)), None,
         "buttons=none dx=+0 dy=+0 wheel=+0 keys=leftshift+rightshift+enter+0xE8 "
         "pressed=leftshift,rightshift,enter,0xE8"),  # 0xE8: a value no key has
        (Report(0, 0, 0, 0, 0, ()), Report(0x10, 0, 0, 0, 0x01, (Key["1"],)),
         "buttons=none dx=+0 dy=+0 wheel=+0 keys=none released=side2,leftcontrol,1"),
    ],
    ids=["buttons", "unknown_bit", "modifiers_and_unknown_key", "released"],
)
def test_a_report_describes_itself_in_one_line(report: Report, previous: Report, line: str) -> None:
    assert report.since(previous).describe() == line


def test_events_start_once_and_join_like_a_listener() -> None:
    events, port = started_on_free_port(Events, Events.start)
    assert events.is_alive()
    events.stop()
    events.join(2)
    assert not events.is_alive()
    with pytest.raises(RuntimeError, match="only once"):
        events.start()
