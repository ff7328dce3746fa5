"""Physical input: report datagrams in the monitor layout, sent where monitoring points."""

from __future__ import annotations

import socket
import threading
from typing import Any, List

import pytest
from support import sim_wire as w
from support.sim_wire import Wire, report_fields

from tavro_sim import SimulatedBox


def test_report_goes_to_the_port_that_monitor_switched_on(
    box: SimulatedBox, wire: Wire, listener: socket.socket
) -> None:
    port = listener.getsockname()[1]
    wire.send(w.header(1, w.CMD_MONITOR, 0xAA550000 | port))
    box.physical(buttons=0x05, x=-1, y=32767, wheel=-32768, kb_buttons=0x02, keys=(0x04, 0x05))
    report, sender = listener.recvfrom(2048)
    assert sender == (box.host, box.port)
    assert report_fields(report) == (0x05, -1, 32767, -32768, 0x02, bytes([4, 5]) + bytes(8))
    assert report[0] == report[8] == 0


def test_report_to_an_explicit_port_needs_no_monitor(box: SimulatedBox, listener: socket.socket) -> None:
    box.physical(x=5, keys=range(1, 11), port=listener.getsockname()[1])
    report, _ = listener.recvfrom(2048)
    assert report_fields(report) == (0, 5, 0, 0, 0, bytes(range(1, 11)))


def test_no_report_without_a_monitor_port(box: SimulatedBox, wire: Wire) -> None:
    with pytest.raises(RuntimeError, match="monitoring is off"):
        box.physical(x=1)
    wire.send(w.header(1, w.CMD_MONITOR, 0xAA550000 | 5555))
    wire.send(w.header(2, w.CMD_MONITOR, 0))  # switched off again
    with pytest.raises(RuntimeError, match="monitoring is off"):
        box.physical(x=1)


@pytest.mark.parametrize(
    "arguments",
    [
        {"buttons": 256},
        {"buttons": -1},
        {"x": 32768},
        {"wheel": -32769},
        {"kb_buttons": 300},
        {"keys": [256]},
        {"keys": range(11)},
        {"x": 1.5},
        {"port": 0},
        {"port": 65536},
    ],
    ids=["buttons_high", "buttons_negative", "x_high", "wheel_low", "kb_buttons", "key_value", "eleven_keys",
         "float", "port_zero", "port_high"],
)
def test_out_of_range_reports_are_refused(box: SimulatedBox, arguments: Any) -> None:
    with pytest.raises(ValueError):
        box.physical(**arguments)


def test_monitor_round_trip_through_the_module(box: SimulatedBox, client: Any, listener: socket.socket) -> None:
    tavro_net = pytest.importorskip("tavro_net")
    port = listener.getsockname()[1]
    listener.close()  # free the port for the monitor
    received: List[tuple] = []
    arrived = threading.Event()

    def on_report(mouse: Any, keyboard: Any) -> None:
        received.append((mouse.buttons, mouse.x, mouse.y, mouse.wheel, keyboard.buttons, keyboard.data))
        arrived.set()

    monitor = tavro_net.TavroNetMonitor(port, on_report)
    try:
        client.monitor(port)
        assert box.state().monitor_port == port
        box.physical(buttons=1, x=-7, y=9, wheel=1, kb_buttons=0x20, keys=[tavro_net.KEY_A])
        assert arrived.wait(2.0)
    finally:
        monitor.shutdown()
    assert received == [(1, -7, 9, 1, 0x20, [0x04] + [0] * 9)]
