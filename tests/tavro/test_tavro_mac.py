"""The mac a Session takes: the forms a box owner is given, each read by the module as the same word."""

from __future__ import annotations

from typing import Iterator

import pytest
import tavro
from tavro_sim import SimulatedBox
from support.sessions import LOOPBACK

# (text, the word it stands for), worked out by hand
ACCEPTED = [
    ("12345678", 0x12345678),
    ("1234-5678", 0x12345678),
    ("12:34:56:78", 0x12345678),
    ("12-34:56-78", 0x12345678),
    ("abcdef01", 0xABCDEF01),
    ("ABCDEF01", 0xABCDEF01),
    ("FFFFFFFF", 0xFFFFFFFF),
    ("00000001", 0x00000001),
    ("1", 0x1),
    ("0", 0x0),
    ("a-b", 0xAB),
]

REFUSED = [
    "0x12345678",  # the module reads it as word 0
    "AA:BB:CC:DD:EE:FF",  # a network card's address, not the box's mac
    "hello",
    "",
    "123456789",  # nine digits
    "0000000012345678",  # the module takes these leading zeros; a box shows eight digits
    "+12345678",
    "-1",
    "12 34",
    "12--34",
    "1234:",
    ":1234",
    "\uff11\uff12",  # full-width digits
    "12345678\n",
]


@pytest.fixture(scope="module")
def any_mac_box() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0) as box:
        yield box


def test_each_accepted_form_reaches_the_box_as_its_word(any_mac_box: SimulatedBox) -> None:
    seen = []
    for text, _ in ACCEPTED:
        tavro.Session(any_mac_box.host, any_mac_box.port, text).close()
        seen.append(any_mac_box.state().mac)  # the mac word of the handshake the box just answered
    assert seen == [word for _, word in ACCEPTED]


@pytest.mark.parametrize("text", REFUSED)
def test_every_other_form_is_refused_before_anything_is_sent(any_mac_box: SimulatedBox, text: str) -> None:
    any_mac_box.clear_log()
    with pytest.raises(ValueError) as raised:
        tavro.Session(any_mac_box.host, any_mac_box.port, text)
    message = str(raised.value)
    assert repr(text) in message
    assert "1 to 8 hexadecimal digits" in message and "'12:34:56:78'" in message
    assert any_mac_box.log() == []  # no handshake: a constructor that ran would have waited for its reply


@pytest.mark.parametrize("mac", [0x12345678, b"12345678", None])
def test_a_mac_that_is_not_text_is_a_type_error(any_mac_box: SimulatedBox, mac: object) -> None:
    with pytest.raises(TypeError, match="mac must be a str"):
        tavro.Session(any_mac_box.host, any_mac_box.port, mac)  # type: ignore[arg-type]
