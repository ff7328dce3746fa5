from __future__ import annotations

import socket
from typing import Any, Iterator

import pytest
from support.sim_wire import LOOPBACK, MAC_TEXT, Wire, connect

from tavro_sim import SimulatedBox


@pytest.fixture
def box() -> Iterator[SimulatedBox]:
    """A fresh software box, stopped after the test."""
    with SimulatedBox() as running:
        yield running


@pytest.fixture
def wire(box: SimulatedBox) -> Iterator[Wire]:
    """A plain socket that has sent the box a connect for mac 0x12345678."""
    plain = Wire(box.port)
    plain.send(connect())
    try:
        yield plain
    finally:
        plain.close()


@pytest.fixture
def client(box: SimulatedBox) -> Any:
    """A tavro_net client connected to the box with mac 12345678 (skips when the module is not built)."""
    tavro_net = pytest.importorskip("tavro_net")
    return tavro_net.TavroNetClient(box.host, box.port, MAC_TEXT)


@pytest.fixture
def listener() -> Iterator[socket.socket]:
    """A socket on a free loopback port that stands in for a monitor, receiving the box's reports."""
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind((LOOPBACK, 0))
    receiver.settimeout(3.0)
    try:
        yield receiver
    finally:
        receiver.close()
