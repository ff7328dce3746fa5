"""Faults on demand: the box stays silent, stops, answers late, from elsewhere, or with odd sizes."""

from __future__ import annotations

import time

import pytest
from support import sim_wire as w
from support.sim_wire import Wire

from tavro_sim import FAULT_KINDS, SimulatedBox


def test_silent_box_still_hears_every_command(box: SimulatedBox, wire: Wire) -> None:
    box.set_fault("silent")
    wire.socket.sendto(w.mouse(1, x=3), (w.LOOPBACK, box.port))
    assert wire.reply_within(0.3) is None
    assert box.wait_for(2) and box.state().position == (3, 0)
    box.set_fault("none")
    assert wire.send(w.mouse(2)) == w.mouse(2)[:16]


def test_stop_after_answers_n_then_goes_silent(box: SimulatedBox, wire: Wire) -> None:
    box.set_fault("stop_after", n=2)
    wire.send(w.mouse(1))
    wire.send(w.mouse(2))
    wire.socket.sendto(w.mouse(3), (w.LOOPBACK, box.port))
    assert wire.reply_within(0.3) is None


def test_late_reply_comes_after_the_delay_and_the_box_keeps_listening(box: SimulatedBox, wire: Wire) -> None:
    box.set_fault("late", delay=0.3)
    start = time.monotonic()
    wire.socket.sendto(w.mouse(1), (w.LOOPBACK, box.port))
    wire.socket.sendto(w.mouse(2), (w.LOOPBACK, box.port))
    assert box.wait_for(3, timeout=0.2)  # both logged before either is answered
    first, second = wire.reply_within(2.0), wire.reply_within(2.0)
    assert time.monotonic() - start >= 0.29
    assert first is not None and second is not None
    assert [first[0], second[0]] == [w.mouse(1)[:16], w.mouse(2)[:16]]


def test_other_port_reply_comes_from_a_second_socket(box: SimulatedBox, wire: Wire) -> None:
    box.set_fault("other_port")
    wire.socket.sendto(w.mouse(1), (w.LOOPBACK, box.port))
    reply = wire.reply_within(2.0)
    assert reply is not None
    assert reply[1][0] == w.LOOPBACK and reply[1][1] != box.port


def test_stray_comes_from_the_other_address_after_its_delay_even_from_a_silent_box(
    box: SimulatedBox, wire: Wire
) -> None:
    box.set_replies(answer=False, stray_from="127.0.0.2", stray_delay=0.2)
    started = time.monotonic()
    wire.socket.sendto(w.mouse(1), (w.LOOPBACK, box.port))
    stray = wire.reply_within(2.0)
    assert time.monotonic() - started >= 0.19
    assert stray is not None and stray[0] == w.mouse(1)[:16] and stray[1][0] == "127.0.0.2"
    assert wire.reply_within(0.3) is None  # and the box itself stays silent


@pytest.mark.parametrize("params", [{"stray_delay": -1.0}, {"stray_from": 2}], ids=["negative_delay", "not_text"])
def test_bad_stray_settings_are_refused(box: SimulatedBox, params: dict) -> None:
    with pytest.raises((ValueError, TypeError)):
        box.set_replies(**params)


@pytest.mark.parametrize("params, size", [({}, 1025), ({"size": 4000}, 4000)], ids=["default", "sized"])
def test_oversize_reply(box: SimulatedBox, wire: Wire, params: dict, size: int) -> None:
    box.set_fault("oversize_reply", **params)
    assert len(wire.send(w.mouse(1))) == size


def test_empty_reply(box: SimulatedBox, wire: Wire) -> None:
    box.set_fault("empty_reply")
    assert wire.send(w.mouse(1)) == b""


@pytest.mark.parametrize(
    "kind, params, error",
    [
        ("sulky", {}, ValueError),
        ("stop_after", {}, TypeError),
        ("silent", {"n": 1}, TypeError),
        ("stop_after", {"n": -1}, ValueError),
        ("late", {"delay": -0.1}, ValueError),
        ("oversize_reply", {"size": 1024}, ValueError),
    ],
    ids=["unknown_kind", "missing_n", "unexpected_param", "negative_n", "negative_delay", "size_fits"],
)
def test_bad_fault_requests_are_refused(box: SimulatedBox, kind: str, params: dict, error: type) -> None:
    with pytest.raises(error):
        box.set_fault(kind, **params)


def test_every_fault_kind_is_listed() -> None:
    assert FAULT_KINDS == ("none", "silent", "stop_after", "late", "other_port", "empty_reply", "oversize_reply")


# Against the module: a client copes with each answer as the protocol says.
# The time-out here is the only 3-second wait in these tests.


@pytest.mark.parametrize(
    "kind, params",
    [("late", {"delay": 0.2}), ("other_port", {}), ("empty_reply", {})],
    ids=["late", "other_port", "empty_reply"],
)
def test_client_accepts_odd_but_timely_replies(box: SimulatedBox, client: object, kind: str, params: dict) -> None:
    box.set_fault(kind, **params)
    assert client.mouse_move(1, 2) is None  # type: ignore[attr-defined]
    assert box.log()[-1].fields["x"] == 1


@pytest.mark.parametrize(
    "kind, message",
    [("silent", "Network receive timeout"), ("oversize_reply", "Network reply too long (over 1024 bytes)")],
    ids=["silent", "oversize_reply"],
)
def test_client_fails_without_a_usable_reply(box: SimulatedBox, client: object, kind: str, message: str) -> None:
    box.set_fault(kind)
    with pytest.raises(RuntimeError) as raised:
        client.mouse_move(1, 2)  # type: ignore[attr-defined]
    assert raised.value.args == (message,)
    assert (box.log()[-1].name, box.log()[-1].seq) == ("mouse_move", 1)


# set_replies: the one model behind the named faults, its parts combined.


@pytest.mark.parametrize("size", [0, 4, 16, 1024, 1025, 65507])
def test_reply_of_any_size_is_the_header_cut_or_padded(box: SimulatedBox, wire: Wire, size: int) -> None:
    box.set_replies(size=size)
    sent = w.mouse(1, x=7)
    assert wire.send(sent) == sent[:16][:size].ljust(size, b"\0")


def test_late_replies_from_the_other_port_stop_after_n(box: SimulatedBox, wire: Wire) -> None:
    box.set_replies(delay=0.2, other_port=True, stop_after=1)
    start = time.monotonic()
    wire.socket.sendto(w.mouse(1), (w.LOOPBACK, box.port))
    reply = wire.reply_within(2.0)
    assert reply is not None and time.monotonic() - start >= 0.19
    assert reply[0] == w.mouse(1)[:16] and reply[1][1] != box.port
    wire.socket.sendto(w.mouse(2), (w.LOOPBACK, box.port))
    assert wire.reply_within(0.5) is None


def test_a_new_setting_drops_the_replies_still_waiting(box: SimulatedBox, wire: Wire) -> None:
    box.set_replies(delay=0.3)
    wire.socket.sendto(w.mouse(1), (w.LOOPBACK, box.port))
    assert box.wait_for(2)
    box.set_replies()
    assert wire.reply_within(0.6) is None
    assert wire.send(w.mouse(2)) == w.mouse(2)[:16]


def test_raw_log_holds_each_datagram_as_it_came(box: SimulatedBox, wire: Wire) -> None:
    junk = b"\xff" * 3
    wire.send(w.mouse(1, x=5))
    wire.socket.sendto(junk, (w.LOOPBACK, box.port))
    assert box.wait_for(3)
    raw = box.raw_log()
    assert [datagram.data for datagram in raw] == box.datagrams() == [w.connect(), w.mouse(1, x=5), junk]
    assert {datagram.sender for datagram in raw} == {wire.socket.getsockname()}
    assert raw[0].received_at <= raw[1].received_at <= raw[2].received_at <= time.monotonic()
    assert [entry.size for entry in box.log()] == [len(datagram.data) for datagram in raw]
    box.clear_log()
    assert box.raw_log() == [] and box.log() == []


@pytest.mark.parametrize(
    "params, error",
    [
        ({"stop_after": -1}, ValueError),
        ({"delay": 60.5}, ValueError),
        ({"size": -1}, ValueError),
        ({"size": 65508}, ValueError),
        ({"size": True}, ValueError),
        ({"answer": "no"}, TypeError),
        ({"quiet": True}, TypeError),
    ],
    ids=[
        "negative_stop_after", "delay_over_60", "negative_size", "size_over_a_datagram", "bool_size", "answer_text",
        "unknown",
    ],
)
def test_bad_reply_settings_are_refused(box: SimulatedBox, params: dict, error: type) -> None:
    with pytest.raises(error):
        box.set_replies(**params)
