"""Listener: prompt stop, join that honours its time-out, callback errors that surface."""

from __future__ import annotations

import threading
import time
from typing import Callable, Iterator, List, Optional, Tuple

import pytest
from tavro import Button, Key, Listener, Report
from support.sessions import report_datagram, send_reports, started_on_free_port, wait_until

STOP_BOUND = 0.2  # seconds stop() may take with no traffic

StartListener = Callable[[Callable[[Report], Optional[bool]]], Tuple[Listener, int]]


@pytest.fixture
def start_listener() -> Iterator[StartListener]:
    """Starts listeners on free ports; stops whatever is left at the end of the test."""
    started: List[Listener] = []

    def start(on_report: Callable[[Report], Optional[bool]]) -> Tuple[Listener, int]:
        listener, port = started_on_free_port(lambda port: Listener(port, on_report), Listener.start)
        started.append(listener)
        return listener, port

    yield start
    for listener in started:
        listener.stop()
        listener._finished.wait(5)


def test_stop_returns_promptly_with_no_traffic_and_frees_the_port(start_listener: StartListener) -> None:
    reports: List[Report] = []
    listener, port = start_listener(reports.append)
    time.sleep(0.05)  # the listener is inside its receive wait
    began = time.monotonic()
    listener.stop()
    assert time.monotonic() - began < STOP_BOUND
    assert not listener.is_alive()
    listener.join(0)
    again = Listener(port)
    again.start()  # the port is free again at once
    again.stop()
    assert reports == []


def test_reports_carry_raw_state_and_what_changed(start_listener: StartListener) -> None:
    reports: List[Report] = []
    listener, port = start_listener(reports.append)
    send_reports(port, [
        report_datagram(buttons=0x01, x=-3, keys=[Key.A]),
        report_datagram(buttons=0x03, modifiers=0x02, keys=[Key.A, Key.B]),
        report_datagram(buttons=0x02, modifiers=0x02, keys=[Key.B, 0xF0]),
        report_datagram(),
    ])
    assert wait_until(lambda: len(reports) == 4)
    first, second, third, fourth = reports
    assert (first.buttons, first.x, first.modifiers, first.keys) == (0x01, -3, 0, (Key.A,))
    assert (first.buttons_pressed, first.keys_pressed) == (Button.LEFT, (Key.A,))
    assert (second.buttons_pressed, second.keys_pressed, second.keys_released) == (
        Button.RIGHT, (Key.LEFTSHIFT, Key.B), ())
    assert (third.buttons_released, third.keys_pressed, third.keys_released) == (Button.LEFT, (0xF0,), (Key.A,))
    assert (fourth.buttons_released, fourth.keys_released) == (Button.RIGHT, (Key.LEFTSHIFT, Key.B, 0xF0))
    assert fourth.buttons_pressed == Button(0) and fourth.keys_pressed == ()


def test_a_callback_returning_false_stops_the_listener(start_listener: StartListener) -> None:
    reports: List[Report] = []

    def first_only(report: Report) -> bool:
        reports.append(report)
        return False

    listener, port = start_listener(first_only)
    send_reports(port, [report_datagram(x=1), report_datagram(x=2), report_datagram(x=3)])
    listener.join(2)
    assert not listener.is_alive()
    assert [report.x for report in reports] == [1]


@pytest.mark.parametrize("error", [ValueError("bad report"), SystemExit(3)])
def test_a_callback_exception_is_printed_at_once_and_raised_by_join(
    start_listener: StartListener, capsys: pytest.CaptureFixture[str], error: BaseException
) -> None:
    def fail(report: Report) -> None:
        raise error

    listener, port = start_listener(fail)
    send_reports(port, [report_datagram(), report_datagram()])
    # Printed while the program is still running, before anyone joins.
    printed: List[str] = []

    def error_printed() -> bool:
        printed.append(capsys.readouterr().err)
        return type(error).__name__ in "".join(printed)

    assert wait_until(error_printed)
    assert "Traceback" in "".join(printed) and "in fail" in "".join(printed)
    assert wait_until(lambda: not listener.is_alive())  # an exception stops the listener
    for _ in range(2):  # and every join raises it
        with pytest.raises(type(error)) as raised:
            listener.join(1)
        assert raised.value is error


def test_join_honours_its_timeout_while_the_callback_is_busy(start_listener: StartListener) -> None:
    entered, release = threading.Event(), threading.Event()
    reports: List[Report] = []

    def busy(report: Report) -> None:
        reports.append(report)
        entered.set()
        release.wait(5)

    listener, port = start_listener(busy)
    send_reports(port, [report_datagram(x=1)])
    assert entered.wait(2)
    try:
        began = time.monotonic()
        listener.stop()  # does not wait for the callback
        stopped = time.monotonic()
        listener.join(0.2)
        joined = time.monotonic()
        assert stopped - began < STOP_BOUND
        assert 0.19 <= joined - stopped < 0.2 + STOP_BOUND
        assert listener.is_alive()
        send_reports(port, [report_datagram(x=2)])  # arrives after stop(): never delivered
    finally:
        release.set()
    listener.join(2)
    assert not listener.is_alive()
    assert [report.x for report in reports] == [1]


def test_the_callback_may_stop_its_own_listener_but_not_join_it(start_listener: StartListener) -> None:
    errors: List[RuntimeError] = []

    def stop_myself(report: Report) -> None:
        listener.stop()
        try:
            listener.join(1)
        except RuntimeError as error:
            errors.append(error)

    listener, port = start_listener(stop_myself)
    send_reports(port, [report_datagram()])
    listener.join(2)
    assert not listener.is_alive()
    assert [str(error) for error in errors] == ["cannot join a Listener from its own callback"]


def test_as_a_context_manager_it_is_stopped_and_joined_on_exit(start_listener: StartListener) -> None:
    first, port = start_listener(lambda report: None)
    first.stop()
    reports: List[Report] = []
    with Listener(port, reports.append) as listener:
        send_reports(port, [report_datagram(x=7)])
        assert wait_until(lambda: len(reports) == 1)
    assert not listener.is_alive()
    with Listener(port) as again:  # the port was freed on exit
        pass
    assert [report.x for report in reports] == [7] and not again.is_alive()


def test_leaving_the_block_raises_the_callback_exception(start_listener: StartListener) -> None:
    first, port = start_listener(lambda report: None)
    first.stop()

    def fail(report: Report) -> None:
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        with Listener(port, fail) as listener:
            send_reports(port, [report_datagram()])
            assert wait_until(lambda: not listener.is_alive())


def test_a_listener_runs_once(start_listener: StartListener) -> None:
    listener, _ = start_listener(lambda report: None)
    with pytest.raises(RuntimeError, match="only once"):
        listener.start()
    never_started = Listener(0)
    with pytest.raises(RuntimeError, match="not started"):
        never_started.join()
    never_started.stop()  # stopping first is allowed; then it cannot start
    never_started.join(0)
    with pytest.raises(RuntimeError, match="only once"):
        never_started.start()


def test_a_subclass_can_handle_reports_itself(start_listener: StartListener) -> None:
    seen: List[int] = []

    class Counting(Listener):
        def on_report(self, report: Report) -> Optional[bool]:
            seen.append(report.x)
            return None

    listener, port = started_on_free_port(Counting, Listener.start)
    try:
        send_reports(port, [report_datagram(x=5)])
        assert wait_until(lambda: seen == [5])
    finally:
        listener.stop()
