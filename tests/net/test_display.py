"""Display transfers: 1040-byte chunks of four rows each, and where a transfer stops."""

from __future__ import annotations

import os
import time
from typing import Any

import pytest

from support.layout import CMD_LCD, CMD_UNMASK, COMMAND_ERROR_MESSAGE, LCD_CHUNK, LCD_DATAGRAM_SIZE, TIMEOUT_MESSAGE, header

FULL_PICTURE = 128 * 160 * 2
BOTTOM_PICTURE = 128 * 80 * 2
ROWS_PER_CHUNK = 4


def chunk_datagrams(picture: bytes, first_row: int) -> list[bytes]:
    """The transfer of a picture whose first chunk starts at first_row, numbered from sequence 1."""
    count = len(picture) // LCD_CHUNK
    return [
        header(first_row + ROWS_PER_CHUNK * k, 1 + k, CMD_LCD) + picture[k * LCD_CHUNK : (k + 1) * LCD_CHUNK]
        for k in range(count)
    ]


def test_lcd_color_fills_forty_chunks_with_the_pixel(client: Any, box: Any) -> None:
    assert client.lcd_color(0xF800) is None
    sent = box.datagrams()
    assert all(len(d) == LCD_DATAGRAM_SIZE for d in sent)
    assert sent[0][16:20] == bytes.fromhex("00F800F8")
    assert sent == chunk_datagrams(b"\x00\xf8" * (FULL_PICTURE // 2), first_row=0)
    client.unmask_all()
    assert box.datagrams()[-1] == header(0, 41, CMD_UNMASK)


def test_lcd_picture_sends_the_first_40960_bytes_in_order(client: Any, box: Any) -> None:
    picture = os.urandom(50000)
    assert client.lcd_picture(picture) is None
    assert box.datagrams() == chunk_datagrams(picture[:FULL_PICTURE], first_row=0)


def test_lcd_picture_bottom_covers_rows_80_to_159(client: Any, box: Any) -> None:
    picture = os.urandom(BOTTOM_PICTURE)
    assert client.lcd_picture_bottom(picture) is None
    sent = box.datagrams()
    assert len(sent) == 20
    assert sent == chunk_datagrams(picture, first_row=80)
    client.unmask_all()
    assert box.datagrams()[-1] == header(0, 21, CMD_UNMASK)


def test_picture_may_be_a_bytes_subclass(client: Any, box: Any) -> None:
    class Picture(bytes):
        pass

    picture = os.urandom(BOTTOM_PICTURE)
    client.lcd_picture_bottom(Picture(picture))
    assert box.datagrams() == chunk_datagrams(picture, first_row=80)


@pytest.mark.parametrize(
    "method, size", [("lcd_picture", FULL_PICTURE - 1), ("lcd_picture_bottom", BOTTOM_PICTURE - 1), ("lcd_picture", 0)]
)
def test_short_picture_is_refused_before_anything_is_sent(client: Any, box: Any, method: str, size: int) -> None:
    with pytest.raises(RuntimeError) as raised:
        getattr(client, method)(bytes(size))
    assert raised.value.args == (COMMAND_ERROR_MESSAGE,)
    client.unmask_all()
    assert box.datagrams() == [header(0, 1, CMD_UNMASK)]


def test_transfer_stops_at_the_first_unanswered_chunk(client: Any, box: Any) -> None:
    picture = os.urandom(FULL_PICTURE)
    box.set_replies(stop_after=10)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.lcd_picture(picture)
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    assert 2.7 < time.monotonic() - started < 4.5
    # Chunks 0 to 10 went out; 11 to 39 never did.
    assert box.datagrams() == chunk_datagrams(picture, first_row=0)[:11]
    box.set_replies()
    client.unmask_all()
    assert box.datagrams()[-1] == header(0, 12, CMD_UNMASK)
