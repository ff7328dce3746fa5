"""Masking: the stored mouse mask word and the parameter word each command carries."""

from __future__ import annotations

from typing import Any

import pytest

from support.layout import CMD_MASK, CMD_UNMASK, TIMEOUT_MESSAGE, header

MASK_BITS = [
    ("mask_mouse_left", 0x01),
    ("mask_mouse_right", 0x02),
    ("mask_mouse_middle", 0x04),
    ("mask_mouse_side1", 0x08),
    ("mask_mouse_side2", 0x10),
    ("mask_mouse_x", 0x20),
    ("mask_mouse_y", 0x40),
    ("mask_mouse_wheel", 0x80),
]


@pytest.mark.parametrize("method, bit", MASK_BITS)
def test_mouse_mask_method_sets_and_clears_its_bit(client: Any, box: Any, method: str, bit: int) -> None:
    assert getattr(client, method)(True) is None
    getattr(client, method)(False)
    assert box.datagrams() == [header(bit, 1, CMD_MASK), header(0, 2, CMD_MASK)]


def test_every_mask_command_restates_the_whole_mouse_mask(client: Any, box: Any) -> None:
    for method, _ in MASK_BITS:
        getattr(client, method)(True)
    client.mask_mouse_middle(False)
    expected_words = [0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF, 0xFB]
    assert box.datagrams() == [header(word, n, CMD_MASK) for n, word in enumerate(expected_words, 1)]


def test_key_masks_carry_the_key_beside_the_mouse_mask(client: Any, box: Any) -> None:
    client.mask_mouse_left(True)
    client.mask_mouse_x(True)
    client.mask_keyboard(0x04)
    client.unmask_keyboard(0x04)
    client.mask_keyboard(0x1E0)
    client.unmask_keyboard(-1)
    client.mask_mouse_y(True)
    assert box.datagrams() == [
        header(0x01, 1, CMD_MASK),
        header(0x21, 2, CMD_MASK),
        header(0x0421, 3, CMD_MASK),
        header(0x0421, 4, CMD_UNMASK),
        header(0xE021, 5, CMD_MASK),
        header(0xFF21, 6, CMD_UNMASK),
        header(0x61, 7, CMD_MASK),
    ]
    assert box.datagrams()[2][4:8] == bytes.fromhex("21040000")


def test_unmask_all_clears_the_stored_mask(client: Any, box: Any) -> None:
    client.mask_mouse_wheel(True)
    client.unmask_all()
    client.mask_mouse_y(True)
    assert box.datagrams() == [header(0x80, 1, CMD_MASK), header(0, 2, CMD_UNMASK), header(0x40, 3, CMD_MASK)]


def test_raw_mask_command_leaves_the_stored_mask_alone(client: Any, box: Any) -> None:
    client.mask_mouse_side2(True)
    client.send_mask_command(0x01020304)
    client.mask_mouse_left(True)
    sent = box.datagrams()
    assert sent == [header(0x10, 1, CMD_MASK), header(0x01020304, 2, CMD_MASK), header(0x11, 3, CMD_MASK)]
    assert sent[1][4:8] == bytes.fromhex("04030201")


def test_refused_mask_argument_leaves_the_stored_mask_alone(client: Any, box: Any) -> None:
    with pytest.raises(TypeError):
        client.mask_mouse_left(1)
    client.mask_mouse_x(True)
    assert box.datagrams() == [header(0x20, 1, CMD_MASK)]


def test_unmask_all_clears_the_mask_even_when_its_exchange_fails(client: Any, box: Any) -> None:
    client.mask_mouse_left(True)
    box.set_replies(answer=False)
    with pytest.raises(RuntimeError) as raised:
        client.unmask_all()
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    box.set_replies()
    client.mask_mouse_x(True)
    assert box.datagrams() == [header(0x01, 1, CMD_MASK), header(0, 2, CMD_UNMASK), header(0x20, 3, CMD_MASK)]
