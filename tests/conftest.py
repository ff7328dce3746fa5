from __future__ import annotations

from typing import Iterator

import pytest

from fakebox import LOOPBACK, FakeBox
from layout import MAC_TEXT


@pytest.fixture(scope="session")
def box_process() -> Iterator[FakeBox]:
    box = FakeBox.start()
    try:
        yield box
    finally:
        box.stop()


@pytest.fixture
def box(box_process: FakeBox) -> FakeBox:
    """The fake box, answering every datagram, with nothing recorded yet."""
    box_process.reset()
    return box_process


@pytest.fixture
def client(box: FakeBox) -> object:
    """A client connected to the fake box with mac 12345678; its connect datagram is forgotten."""
    import tavro_net

    connected = tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT)
    box.clear()
    return connected
