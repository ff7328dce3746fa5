"""Constructing a client: the connect datagram, the mac text, failures and the socket's life."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
import textwrap
import time
from typing import Any

import pytest

import tavro_net
from support.layout import LOOPBACK
from support.layout import CMD_CONNECT, CMD_UNMASK, MAC_TEXT, TIMEOUT_MESSAGE, header, rand_of
from support.monitor import TESTS_DIR
from support.own_sockets import ANY_ADDRESS, udp_sockets



def test_connect_datagram_is_the_bare_header(box: Any) -> None:
    before = udp_sockets()
    client = tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT)
    [record] = box.raw_log()
    sent = record.data
    assert len(sent) == 16
    assert sent[:4] == bytes.fromhex("78563412")
    assert sent[8:16] == bytes.fromhex("00000000" "28283CAF")
    assert sent == header(rand_of(sent), 0, CMD_CONNECT)
    # It came from the client's own socket: IPv4, bound to any address, a port of the system's choosing.
    [(address, port)] = [udp_sockets()[inode] for inode in set(udp_sockets()) - set(before)]
    assert address == ANY_ADDRESS
    assert record.sender == (LOOPBACK, port)
    del client


def test_each_connect_draws_its_own_random_word(box: Any) -> None:
    clients = [tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT) for _ in range(4)]
    rands = [rand_of(sent) for sent in box.datagrams()]
    assert len(set(rands)) == len(clients)


MAC_TEXTS = [
    ("12345678", 0x12345678),
    ("1234-5678", 0x12345678),
    ("12:34:56:78", 0x12345678),
    ("12-34:56-78", 0x12345678),
    ("+12345678", 0x12345678),
    ("abcdef01", 0xABCDEF01),
    ("ABCDEF01", 0xABCDEF01),
    ("0000000012345678", 0x12345678),
    ("FFFFFFFF", 0xFFFFFFFF),
    ("1", 1),
    ("-1", 1),
    ("-+1", 1),
    ("123456789", 0),
    ("100000000", 0),
    ("0x1234", 0),
    ("12 34", 0),
    (" 1", 0),
    ("", 0),
    ("+", 0),
    ("-", 0),
    ("++1", 0),
    ("1+2", 0),
    ("g", 0),
    ("\uff11\uff12", 0),  # full-width digits
    ("\u00e91", 0),
]


@pytest.mark.parametrize("text, word", MAC_TEXTS)
def test_mac_text_gives_the_header_word(box: Any, text: str, word: int) -> None:
    client = tavro_net.TavroNetClient(LOOPBACK, box.port, text)
    client.unmask_all()
    connect, first = box.datagrams()
    assert connect == header(rand_of(connect), 0, CMD_CONNECT, mac=word)
    assert first == header(0, 1, CMD_UNMASK, mac=word)


def test_socket_lives_as_long_as_the_client_and_goes_quietly(box: Any) -> None:
    before = udp_sockets()
    client = tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT)
    assert len(set(udp_sockets()) - set(before)) == 1
    box.clear_log()
    del client
    assert udp_sockets() == before
    assert not box.wait_for(1, timeout=0.3)


def test_silent_box_times_out_the_constructor_and_closes_its_socket(box: Any) -> None:
    box.set_replies(answer=False)
    before = udp_sockets()
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        tavro_net.TavroNetClient(LOOPBACK, box.port, MAC_TEXT)
    elapsed = time.monotonic() - started
    assert type(raised.value) is RuntimeError
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    assert 2.7 < elapsed < 4.5
    assert udp_sockets() == before
    [sent] = box.datagrams()
    assert sent == header(rand_of(sent), 0, CMD_CONNECT)


@pytest.mark.parametrize("ip", ["::1", "[::1]"])
def test_ipv6_box_address_cannot_be_reached_from_the_ipv4_socket(box: Any, ip: str) -> None:
    before = udp_sockets()
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        tavro_net.TavroNetClient(ip, box.port, MAC_TEXT)
    assert raised.value.args == ("Network transmission error",)
    assert time.monotonic() - started < 2
    assert udp_sockets() == before


# Runs in a network namespace of its own, where no name lookup can leave the machine.
WITHOUT_NETWORK = textwrap.dedent(
    """
    import json, sys
    sys.path.insert(0, {tests_dir!r})
    import tavro_net
    from support.own_sockets import udp_sockets
    outcomes = {{}}
    before = udp_sockets()
    for case, port in [("unresolvable", 8808), ("port above range", 65536), ("negative port", -1)]:
        try:
            tavro_net.TavroNetClient("nonexistent.invalid", port, "12345678")
        except BaseException as error:
            outcomes[case] = [type(error).__name__, [str(arg) for arg in error.args]]
    outcomes["sockets left"] = len(set(udp_sockets()) - set(before))
    print(json.dumps(outcomes))
    """
)


@pytest.mark.skipif(shutil.which("unshare") is None, reason="unshare is not installed")
def test_unresolvable_host_and_bad_port_fail_before_any_socket() -> None:
    script = WITHOUT_NETWORK.format(tests_dir=str(TESTS_DIR))
    result = subprocess.run(
        ["unshare", "--net", sys.executable, "-c", script], capture_output=True, text=True, timeout=60
    )
    if result.returncode != 0 and result.stderr.startswith("unshare:"):
        pytest.skip(f"no private network namespace here: {result.stderr.strip()}")
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    range_error = ["OverflowError", ["out of range integral type conversion attempted"]]
    assert outcomes == {
        "unresolvable": ["RuntimeError", ["Failed to create socket"]],
        "port above range": range_error,
        "negative port": range_error,
        "sockets left": 0,
    }
