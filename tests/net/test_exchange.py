"""One command, one reply: what counts as the reply, and what a failed exchange leaves."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import time
from typing import Any

import pytest

from support.layout import CMD_MOUSE_LEFT, CMD_MOUSE_MOVE, CMD_MOUSE_RIGHT, CMD_MOUSE_WHEEL, CMD_UNMASK, LOOPBACK
from support.layout import TIMEOUT_MESSAGE, TOO_LONG_MESSAGE, header, mouse_datagram, rand_of

LATE_BY_S = 3.5
# The box answers this late where a test needs to tell its own reply from anything
# that came before: a call completed by a waiting datagram returns at once.
OWN_REPLY_AFTER_S = 0.5
OTHER_HOST = "127.0.0.2"  # a loopback address of its own: another host to the client


def returns_after_its_own_reply(call: Any) -> None:
    started = time.monotonic()
    assert call() is None
    assert time.monotonic() - started >= OWN_REPLY_AFTER_S - 0.05


@pytest.mark.parametrize("size", [0, 1, 1024])
def test_any_reply_up_to_1024_bytes_completes_the_command(client: Any, box: Any, size: int) -> None:
    box.set_replies(size=size)
    assert client.unmask_all() is None
    assert box.datagrams() == [header(0, 1, CMD_UNMASK)]


def test_reply_from_another_port_of_the_box_completes_the_command(client: Any, box: Any) -> None:
    box.set_replies(other_port=True)
    assert client.unmask_all() is None


@pytest.mark.parametrize("size", [1025, 65507])
def test_reply_longer_than_1024_bytes_fails_at_once_and_says_so(client: Any, box: Any, size: int) -> None:
    box.set_replies(size=size)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.unmask_all()
    assert type(raised.value) is RuntimeError
    assert raised.value.args == (TOO_LONG_MESSAGE,)
    # The long datagram itself fails the receive; nothing waits for another one.
    assert time.monotonic() - started < 2.0
    box.set_replies()
    client.unmask_all()
    assert box.datagrams() == [header(0, 1, CMD_UNMASK), header(0, 2, CMD_UNMASK)]


def test_failed_exchange_keeps_state_clears_one_shots_and_moves_on(client: Any, box: Any) -> None:
    client.mouse_left(True)
    box.set_replies(answer=False)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.mouse_all(0x12, 5, 6, 7)
    elapsed = time.monotonic() - started
    assert type(raised.value) is RuntimeError
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    assert 2.7 < elapsed < 4.5
    box.set_replies()
    assert client.mouse_right(False) is None
    pressed, failed, after = box.datagrams()
    assert pressed == mouse_datagram(rand_of(pressed), 1, CMD_MOUSE_LEFT, buttons=0x01)
    assert failed == mouse_datagram(rand_of(failed), 2, CMD_MOUSE_WHEEL, buttons=0x12, x=5, y=6, wheel=7)
    # Buttons set by the failed call stay; its movement and wheel do not carry over.
    assert after == mouse_datagram(rand_of(after), 3, CMD_MOUSE_RIGHT, buttons=0x10)


def test_late_reply_does_not_complete_the_next_command(client: Any, box: Any) -> None:
    box.set_replies(delay=LATE_BY_S, stop_after=1)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.mouse_move(1, 0)
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    time.sleep(max(0.0, started + LATE_BY_S + 0.2 - time.monotonic()))  # the late reply waits in the socket
    box.set_replies(delay=OWN_REPLY_AFTER_S)
    returns_after_its_own_reply(lambda: client.mouse_move(2, 0))
    first, second = box.datagrams()
    assert first == mouse_datagram(rand_of(first), 1, CMD_MOUSE_MOVE, x=1)
    assert second == mouse_datagram(rand_of(second), 2, CMD_MOUSE_MOVE, x=2)


@pytest.mark.parametrize("waiting", [1, 300])
def test_datagrams_waiting_before_the_send_do_not_complete_it(client: Any, box: Any, waiting: int) -> None:
    client.unmask_all()
    client_port = box.raw_log()[-1].sender[1]
    # From the box's own address, as a reply would come.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stale:
        stale.bind((LOOPBACK, 0))
        for _ in range(waiting):
            stale.sendto(b"stale", (LOOPBACK, client_port))
    box.set_replies(delay=OWN_REPLY_AFTER_S)
    returns_after_its_own_reply(lambda: client.mouse_move(3, 0))
    returns_after_its_own_reply(lambda: client.mouse_move(4, 0))  # nothing was left behind either


def test_datagram_from_another_host_does_not_complete_the_command(client: Any, box: Any) -> None:
    box.set_replies(delay=OWN_REPLY_AFTER_S, stray_from=OTHER_HOST)
    returns_after_its_own_reply(lambda: client.unmask_all())
    returns_after_its_own_reply(lambda: client.enc_mouse_move(1, 1))


def test_datagrams_from_another_host_do_not_extend_the_time_out(client: Any, box: Any) -> None:
    box.set_replies(answer=False, stray_from=OTHER_HOST, stray_delay=2.0)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.unmask_all()
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    assert 2.7 < time.monotonic() - started < 3.6  # one 3 s wait in all, not a fresh one after the stray


@pytest.mark.skipif(not hasattr(signal, "SIGUSR1"), reason="no POSIX signals")
def test_signals_during_the_wait_do_not_extend_the_time_out(client: Any, box: Any) -> None:
    box.set_replies(answer=False)
    previous = signal.signal(signal.SIGUSR1, lambda *_: None)  # a Python handler: the wait gets EINTR
    # Another process sends them: this one keeps the interpreter lock through the call.
    sender = subprocess.Popen(
        ["sh", "-c", f"for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do sleep 0.3; kill -USR1 {os.getpid()}; done"]
    )
    try:
        started = time.monotonic()
        with pytest.raises(RuntimeError) as raised:
            client.unmask_all()
        elapsed = time.monotonic() - started
    finally:
        sender.kill()
        sender.wait(timeout=5)
        signal.signal(signal.SIGUSR1, previous)
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    assert 2.7 < elapsed < 3.6  # one 3 s wait in all, not a fresh one after each signal
