from __future__ import annotations

import signal
from typing import Iterator

import pytest

from support.layout import LOOPBACK, MAC_TEXT
from tavro_sim import SimulatedBox

# A run started in the background (`nohup`, `&` in a script) begins with
# Ctrl+C ignored, and every program it starts would inherit that: the tests
# that interrupt a child program with SIGINT need its usual handling. An
# ignored signal stays ignored across exec; a handled one does not.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def box_process() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK) as box:
        yield box


@pytest.fixture
def box(box_process: SimulatedBox) -> SimulatedBox:
    """The software box shared by the session, answering every datagram, with nothing logged yet."""
    box_process.set_replies()
    box_process.clear_log()
    return box_process


@pytest.fixture
def client(box: SimulatedBox) -> object:
    """A client connected to the box with mac 12345678; its connect datagram is forgotten."""
    import tavro_net

    connected = tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT)
    box.clear_log()
    return connected
