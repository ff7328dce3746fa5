"""Device settings: monitor, reboot, network settings, USB identity, curve correction."""

from __future__ import annotations

import struct
from typing import Any

import pytest

from support.layout import COMMAND_ERROR_MESSAGE, CMD_MONITOR, CMD_REBOOT, CMD_SET_CONFIG, CMD_SET_VID_PID
from support.layout import CMD_TRACE_ENABLE, CMD_UNMASK, header, rand_of


@pytest.mark.parametrize("port, word", [(1234, 0xAA5504D2), (1, 0xAA550001), (65535, 0xAA55FFFF), (0, 0)])
def test_monitor_puts_the_port_in_the_parameter_word(client: Any, box: Any, port: int, word: int) -> None:
    assert client.monitor(port) is None
    assert box.datagrams() == [header(word, 1, CMD_MONITOR)]


def test_monitor_word_is_port_then_55_aa(client: Any, box: Any) -> None:
    client.monitor(1234)
    assert box.datagrams()[0][4:8] == bytes.fromhex("D20455AA")


def test_reboot_sends_a_bare_header_with_a_fresh_random_word(client: Any, box: Any) -> None:
    assert client.reboot() is None
    client.reboot()
    first, second = box.datagrams()
    assert first == header(rand_of(first), 1, CMD_REBOOT)
    assert second == header(rand_of(second), 2, CMD_REBOOT)
    assert rand_of(first) != rand_of(second)


def config_datagram(octets: tuple[int, int, int, int], port: int) -> bytes:
    """The first octet travels in byte 4; the port high byte first."""
    address_word = int.from_bytes(bytes(octets), "little")
    return header(address_word, 1, CMD_SET_CONFIG) + struct.pack(">H", port)


ACCEPTED_ADDRESSES = [
    ("192.168.2.188", (192, 168, 2, 188)),
    ("0.0.0.0", (0, 0, 0, 0)),
    ("255.255.255.255", (255, 255, 255, 255)),
    ("10.0.100.9", (10, 0, 100, 9)),
    ("1.22.133.0", (1, 22, 133, 0)),
]


@pytest.mark.parametrize("text, octets", ACCEPTED_ADDRESSES)
@pytest.mark.parametrize("port", [8808, 0, 65535])
def test_set_config_sends_address_octets_and_big_endian_port(
    client: Any, box: Any, text: str, octets: tuple[int, int, int, int], port: int
) -> None:
    assert client.set_config(text, port) is None
    assert box.datagrams() == [config_datagram(octets, port)]


def test_set_config_bytes_for_the_usual_example(client: Any, box: Any) -> None:
    client.set_config("192.168.2.188", 8808)
    [sent] = box.datagrams()
    assert len(sent) == 18
    assert sent[4:8] == bytes.fromhex("C0A802BC")
    assert sent[16:18] == bytes.fromhex("2268")


REFUSED_ADDRESSES = [
    "192.168.02.188",
    "01.2.3.4",
    "1.2.3.00",
    "1.2.3",
    "1.2.3.4.5",
    "1.2.3.4 ",
    " 1.2.3.4",
    "1.2.3.4\n",
    "256.0.0.1",
    "1.2.3.1000",
    "1..2.3",
    "1.2.3.",
    ".1.2.3",
    "+1.2.3.4",
    "1.2.3.-4",
    "0x1.2.3.4",
    "1.2.3.4/8",
    "a.b.c.d",
    "localhost",
    "127.1",
    "",
    "\u0661.2.3.4",  # an Arabic-Indic digit one
    "::1",
]


@pytest.mark.parametrize("text", REFUSED_ADDRESSES)
def test_set_config_refuses_anything_but_strict_dotted_decimal(client: Any, box: Any, text: str) -> None:
    with pytest.raises(RuntimeError) as raised:
        client.set_config(text, 8808)
    assert raised.value.args == (COMMAND_ERROR_MESSAGE,)
    client.unmask_all()
    assert box.datagrams() == [header(0, 1, CMD_UNMASK)]


@pytest.mark.parametrize("vid, pid, word", [(0x1234, 0xABCD, 0xABCD1234), (0, 0, 0), (0xFFFF, 1, 0x0001FFFF)])
def test_set_vid_pid_packs_both_identifiers(client: Any, box: Any, vid: int, pid: int, word: int) -> None:
    assert client.set_vid_pid(vid, pid) is None
    assert box.datagrams() == [header(word, 1, CMD_SET_VID_PID)]


@pytest.mark.parametrize(
    "type_, value, word",
    [
        (2, 30, 0x0200001E),
        (1, 0, 0x01000000),
        (3, 100, 0x03000064),
        (1, -1, 0xFFFFFFFF),
        (0, -16, 0xFFFFFFF0),
        (0x1FF, 5, 0xFF000005),
        (-1, 0, 0xFF000000),
        (0, 0x12345678, 0x12345678),
    ],
)
def test_trace_enable_combines_type_and_value_unmasked(
    client: Any, box: Any, type_: int, value: int, word: int
) -> None:
    assert client.trace_enable(type_, value) is None
    assert box.datagrams() == [header(word, 1, CMD_TRACE_ENABLE)]
