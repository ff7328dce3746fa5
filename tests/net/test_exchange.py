"""One command, one reply: what counts as the reply, and what a failed exchange leaves."""

from __future__ import annotations

import time
from typing import Any

import pytest

from support.layout import CMD_MOUSE_LEFT, CMD_MOUSE_MOVE, CMD_MOUSE_RIGHT, CMD_MOUSE_WHEEL, CMD_UNMASK, TIMEOUT_MESSAGE
from support.layout import header, mouse_datagram, rand_of

LATE_BY_S = 3.5


@pytest.mark.parametrize("size", [0, 1, 1024])
def test_any_reply_up_to_1024_bytes_completes_the_command(client: Any, box: Any, size: int) -> None:
    box.set_replies(size=size)
    assert client.unmask_all() is None
    assert box.datagrams() == [header(0, 1, CMD_UNMASK)]


def test_reply_from_another_sender_completes_the_command(client: Any, box: Any) -> None:
    box.set_replies(other_port=True)
    assert client.unmask_all() is None


@pytest.mark.parametrize("size", [1025, 65507])
def test_reply_longer_than_1024_bytes_is_a_failed_receive(client: Any, box: Any, size: int) -> None:
    box.set_replies(size=size)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.unmask_all()
    assert raised.value.args == (TIMEOUT_MESSAGE,)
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


def test_late_reply_is_taken_as_the_next_commands_reply(client: Any, box: Any) -> None:
    box.set_replies(delay=LATE_BY_S, stop_after=1)
    started = time.monotonic()
    with pytest.raises(RuntimeError):
        client.mouse_move(1, 0)
    time.sleep(max(0.0, started + LATE_BY_S + 0.2 - time.monotonic()))
    # The box answers nothing more: only the stale reply waiting in the socket can complete this.
    started = time.monotonic()
    assert client.mouse_move(2, 0) is None
    assert time.monotonic() - started < 2.0
    assert box.wait_for(2)  # the reply that completed it came before the box heard it
    first, second = box.datagrams()
    assert first == mouse_datagram(rand_of(first), 1, CMD_MOUSE_MOVE, x=1)
    assert second == mouse_datagram(rand_of(second), 2, CMD_MOUSE_MOVE, x=2)
