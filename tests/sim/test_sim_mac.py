"""A box with its own mac answers only that mac, as hardware does; other datagrams are logged as ignored."""

from __future__ import annotations

from typing import Iterator

import pytest
from support import sim_wire as w
from support.sim_wire import Wire

from tavro_sim import SimulatedBox, describe

OTHER_MAC = 0x87654321


@pytest.fixture
def own_mac_box() -> Iterator[SimulatedBox]:
    with SimulatedBox(mac="12:34:56:78") as box:
        yield box


@pytest.fixture
def plain(own_mac_box: SimulatedBox) -> Iterator[Wire]:
    wire = Wire(own_mac_box.port)
    try:
        yield wire
    finally:
        wire.close()


def test_its_own_mac_is_answered_and_applied(own_mac_box: SimulatedBox, plain: Wire) -> None:
    assert own_mac_box.mac == w.MAC
    assert plain.send(w.connect()) == w.connect()[:16]
    assert plain.send(w.mouse(1, x=7)) == w.mouse(1, x=7)[:16]
    state = own_mac_box.state()
    assert (state.mac, state.position, state.commands) == (w.MAC, (7, 0), 2)
    assert [entry.ignored for entry in own_mac_box.log()] == [None, None]


def test_another_mac_gets_no_reply_and_changes_nothing(own_mac_box: SimulatedBox, plain: Wire) -> None:
    for datagram in (w.connect(OTHER_MAC), w.mouse(1, x=7, mac=OTHER_MAC)):
        plain.socket.sendto(datagram, (w.LOOPBACK, own_mac_box.port))
    assert plain.reply_within(0.3) is None
    assert own_mac_box.wait_for(2)
    state = own_mac_box.state()
    assert (state.mac, state.position, state.commands) == (None, (0, 0), 0)
    entries = own_mac_box.log()
    assert [entry.name for entry in entries] == ["connect", "mouse_move"]
    assert all(entry.ignored == "mac 0x87654321 is not this box's 0x12345678" for entry in entries)
    assert [entry.note for entry in entries] == [None, None]  # no sequence bookkeeping for strangers
    assert describe(entries[1]).endswith("[ignored: mac 0x87654321 is not this box's 0x12345678]")


def test_it_deciphers_with_its_own_key_and_ignores_other_keys(own_mac_box: SimulatedBox, plain: Wire) -> None:
    # No connect first: the box knows its key from its own mac.
    mine = w.enciphered(w.keyboard(1, 0, (0x04,)))
    assert plain.send(mine) == mine[:16]  # answered: the box echoes the header it received
    assert own_mac_box.state().keys == (0x04,)
    plain.socket.sendto(w.enciphered(w.mouse(2, x=5, mac=OTHER_MAC), OTHER_MAC), (w.LOOPBACK, own_mac_box.port))
    assert plain.reply_within(0.3) is None
    assert own_mac_box.wait_for(2)
    assert own_mac_box.state().position == (0, 0)
    assert own_mac_box.log()[-1].ignored == "no header addressed to this box's mac 0x12345678"


def test_a_box_without_a_mac_answers_every_client() -> None:
    with SimulatedBox() as box:
        wire = Wire(box.port)
        try:
            assert wire.send(w.connect(OTHER_MAC)) == w.connect(OTHER_MAC)[:16]
        finally:
            wire.close()
        assert box.mac is None and box.state().mac == OTHER_MAC


@pytest.mark.parametrize(
    "mac, word",
    [("12345678", 0x12345678), ("1234-5678", 0x12345678), ("ab:CD", 0xABCD), (0, 0), (0xFFFFFFFF, 0xFFFFFFFF)],
)
def test_the_mac_is_given_as_a_box_shows_it_or_as_its_word(mac: object, word: int) -> None:
    assert SimulatedBox(mac=mac).mac == word  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "mac, error",
    [("0x1234", ValueError), ("123456789", ValueError), ("", ValueError), ("12--34", ValueError),
     (-1, ValueError), (2**32, ValueError), (True, TypeError), (1.5, TypeError)],
)
def test_a_mac_a_box_could_not_show_is_refused(mac: object, error: type) -> None:
    with pytest.raises(error):
        SimulatedBox(mac=mac)  # type: ignore[arg-type]
