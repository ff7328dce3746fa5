"""Shared pieces of the tavro tests: the software box, clients, report datagrams, ports."""

from __future__ import annotations

import socket
import struct
import time
from typing import Callable, Iterator, List, Sequence, Tuple, TypeVar

import pytest
import tavro_net
from tavro_sim import LoggedCommand, SimulatedBox
from support.layout import LOOPBACK, MAC_TEXT
from support.own_sockets import free_udp_port

SOCKET_FAILURE = "Failed to create socket"
PORT_ATTEMPTS = 20  # a port seen free can be taken before it is bound

KeyboardReport = Tuple[int, Tuple[int, ...]]  # (modifier bits, held keys without empty slots)

T = TypeVar("T")


@pytest.fixture(scope="module")
def sim() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0) as box:
        yield box


@pytest.fixture(scope="module", name="sim")
def own_mac_sim() -> Iterator[SimulatedBox]:
    """A software box with mac 12345678, as the command line's tests address it."""
    with SimulatedBox(LOOPBACK, 0, mac=MAC_TEXT) as box:
        yield box


@pytest.fixture(name="box")
def box_arguments(sim: SimulatedBox) -> List[str]:
    """IP PORT MAC of the software box, whose log is empty."""
    sim.clear_log()
    return [sim.host, str(sim.port), MAC_TEXT]


@pytest.fixture
def client(sim: SimulatedBox) -> tavro_net.TavroNetClient:
    """A client connected to the software box, which holds nothing and has an empty log."""
    connected = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
    connected.keyup(0)  # an empty keyboard report: nothing left over from an earlier test
    connected.mouse_all(0, 0, 0, 0)
    sim.clear_log()
    return connected


def keyboard_reports(log: Sequence[LoggedCommand]) -> List[KeyboardReport]:
    """The keyboard reports the box received, in order."""
    return [
        (entry.fields["modifiers"], tuple(key for key in entry.fields["keys"] if key))
        for entry in log
        if entry.name == "keyboard"
    ]


def report_datagram(
    *, buttons: int = 0, x: int = 0, y: int = 0, modifiers: int = 0, keys: Sequence[int] = ()
) -> bytes:
    """One 20-byte physical report datagram, laid out by hand."""
    slots = bytes(keys) + bytes(10 - len(keys))
    return struct.pack("<xBhhhxB10s", buttons, x, y, 0, modifiers, slots)


def send_reports(port: int, datagrams: Sequence[bytes]) -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for datagram in datagrams:
            sender.sendto(datagram, (LOOPBACK, port))


def started_on_free_port(make: Callable[[int], T], start: Callable[[T], None]) -> Tuple[T, int]:
    """``make(port)`` then ``start`` it on a port that is free, retrying if another process wins it."""
    for _ in range(PORT_ATTEMPTS):
        port = free_udp_port()
        made = make(port)
        try:
            start(made)
        except RuntimeError as error:
            if str(error) != SOCKET_FAILURE:
                raise
            continue
        return made, port
    raise RuntimeError(f"no free UDP port in {PORT_ATTEMPTS} attempts")


def wait_until(condition: Callable[[], bool], timeout: float = 2.0) -> bool:
    """Polls ``condition`` every 5 ms for at most ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.005)
    return condition()
