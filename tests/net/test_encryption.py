"""XXTEA: the module function, the client key, and the enciphered twins of the report commands."""

from __future__ import annotations

import os
import struct
import time
from typing import Any, Callable, Optional, Tuple

import pytest

import tavro_net
from support import xxtea
from support.xxtea import client_key
from support.layout import LOOPBACK
from support.layout import CMD_KEYBOARD, CMD_MOUSE_LEFT, CMD_MOUSE_MIDDLE, CMD_MOUSE_MOVE, CMD_MOUSE_MOVE_AUTO
from support.layout import CMD_MOUSE_MOVE_BEIZER, CMD_MOUSE_RIGHT, CMD_MOUSE_WHEEL, ENCIPHERED_SIZE, MAC, TIMEOUT_MESSAGE
from support.layout import header, keyboard_report, mouse_report, rand_of, words

FIXED_BLOCK = bytes(range(128))
FIXED_KEY = bytes(range(0x10, 0x20))


def encrypt(data: bytes, key: bytes) -> bytes:
    """What the module function makes of data."""
    buffer = bytearray(data)
    assert tavro_net.xxtea_encrypt(buffer, key) is None
    return bytes(buffer)


# ----------------------------------------------------------- the function


def test_own_cipher_round_trips() -> None:
    # Guards the reference implementation itself.
    block = os.urandom(128)
    for cycles in (6, 7):
        assert xxtea.decipher(xxtea.encipher(block, FIXED_KEY, cycles), FIXED_KEY, cycles) == block


def test_known_answer_uses_six_cycles_not_seven() -> None:
    result = encrypt(FIXED_BLOCK, FIXED_KEY)
    assert result == xxtea.encipher(FIXED_BLOCK, FIXED_KEY, cycles=6)
    assert result != xxtea.encipher(FIXED_BLOCK, FIXED_KEY, cycles=7)


@pytest.mark.parametrize("size", [0, 1, 127])
def test_short_data_is_left_alone(size: int) -> None:
    data = os.urandom(size)
    assert encrypt(data, FIXED_KEY) == data


def test_only_the_first_128_bytes_are_enciphered() -> None:
    data = os.urandom(200)
    assert encrypt(data, FIXED_KEY) == xxtea.encipher(data[:128], FIXED_KEY) + data[128:]


def test_enciphering_twice_is_two_passes() -> None:
    buffer = bytearray(FIXED_BLOCK)
    tavro_net.xxtea_encrypt(buffer, FIXED_KEY)
    tavro_net.xxtea_encrypt(buffer, FIXED_KEY)
    assert bytes(buffer) == xxtea.encipher(xxtea.encipher(FIXED_BLOCK, FIXED_KEY), FIXED_KEY)


def test_one_changed_byte_changes_the_whole_block() -> None:
    changed = bytes([FIXED_BLOCK[0] ^ 1]) + FIXED_BLOCK[1:]
    a, b = encrypt(FIXED_BLOCK, FIXED_KEY), encrypt(changed, FIXED_KEY)
    assert all(x != y for x, y in zip(struct.unpack("<32I", a), struct.unpack("<32I", b)))


KEY_LENGTHS = [0, 1, 3, 4, 5, 8, 12, 15, 16, 17, 19, 20, 32]


@pytest.mark.parametrize("length", KEY_LENGTHS)
def test_key_of_any_length_uses_its_complete_words(length: int) -> None:
    key = bytes(range(0x80, 0x80 + length))
    assert encrypt(FIXED_BLOCK, key) == xxtea.encipher(FIXED_BLOCK, key)


@pytest.mark.parametrize(
    "key, same_as",
    [
        (b"", bytes(16)),
        (b"\x01\x02\x03", bytes(16)),
        (bytes(range(1, 16)), bytes(range(1, 13)) + bytes(4)),
        (bytes(range(1, 18)), bytes(range(1, 17))),
        (bytes(range(1, 33)), bytes(range(1, 17))),
    ],
    ids=["empty", "three bytes", "fifteen bytes", "seventeen bytes", "thirty-two bytes"],
)
def test_keys_that_act_alike(key: bytes, same_as: bytes) -> None:
    assert encrypt(FIXED_BLOCK, key) == encrypt(FIXED_BLOCK, same_as)


def test_subclasses_of_bytearray_and_bytes_are_accepted() -> None:
    class Buffer(bytearray):
        pass

    class Key(bytes):
        pass

    buffer = Buffer(FIXED_BLOCK)
    tavro_net.xxtea_encrypt(data=buffer, key=Key(FIXED_KEY))
    assert bytes(buffer) == xxtea.encipher(FIXED_BLOCK, FIXED_KEY)


@pytest.mark.parametrize(
    "data, key, named",
    [
        (FIXED_BLOCK, FIXED_KEY, "data"),
        (FIXED_BLOCK, bytearray(FIXED_KEY), "data"),
        (bytearray(FIXED_BLOCK), bytearray(FIXED_KEY), "key"),
        (bytearray(FIXED_BLOCK), "key", "key"),
    ],
)
def test_wrong_kinds_name_data_first_and_leave_data_unchanged(data: Any, key: Any, named: str) -> None:
    before = bytes(data)
    with pytest.raises(TypeError) as raised:
        tavro_net.xxtea_encrypt(data, key)
    assert str(raised.value).startswith(f"argument '{named}': ")
    assert bytes(data) == before


# ------------------------------------------------------- enciphered twins

MOUSE_PLAIN_SIZE = 72
KEYBOARD_PLAIN_SIZE = 28


def reveal(sent: bytes, mac: int = MAC) -> bytes:
    """The plain datagram inside an enciphered one; the zero fill after it is checked and dropped."""
    assert len(sent) == ENCIPHERED_SIZE
    block = xxtea.decipher(sent, client_key(mac))
    plain_size = KEYBOARD_PLAIN_SIZE if words(block)[3] == CMD_KEYBOARD else MOUSE_PLAIN_SIZE
    assert block[plain_size:] == bytes(ENCIPHERED_SIZE - plain_size)
    return block[:plain_size]


# (steps, then for each datagram: enciphered?, cmd, payload, rand when fixed by the call)
Expected = Tuple[bool, int, bytes, Optional[int]]
TWINS: list[tuple[str, Callable[[Any], object], list[Expected]]] = [
    ("enc_mouse_move", lambda c: c.enc_mouse_move(5, -3), [(True, CMD_MOUSE_MOVE, mouse_report(x=5, y=-3), None)]),
    ("enc_mouse_left", lambda c: c.enc_mouse_left(True), [(True, CMD_MOUSE_LEFT, mouse_report(buttons=1), None)]),
    ("enc_mouse_right", lambda c: c.enc_mouse_right(True), [(True, CMD_MOUSE_RIGHT, mouse_report(buttons=2), None)]),
    ("enc_mouse_middle", lambda c: c.enc_mouse_middle(True),
     [(True, CMD_MOUSE_MIDDLE, mouse_report(buttons=4), None)]),
    ("enc_mouse_side1", lambda c: c.enc_mouse_side1(True), [(True, CMD_MOUSE_LEFT, mouse_report(buttons=8), None)]),
    ("enc_mouse_side2", lambda c: c.enc_mouse_side2(True),
     [(True, CMD_MOUSE_LEFT, mouse_report(buttons=0x10), None)]),
    ("enc_mouse_wheel", lambda c: c.enc_mouse_wheel(-2), [(True, CMD_MOUSE_WHEEL, mouse_report(wheel=-2), None)]),
    ("enc_mouse_all", lambda c: c.enc_mouse_all(0x100, 1, 2, 3),
     [(True, CMD_MOUSE_WHEEL, mouse_report(0x100, 1, 2, 3), None)]),
    ("enc_mouse_move_auto", lambda c: c.enc_mouse_move_auto(10, 0, 200),
     [(True, CMD_MOUSE_MOVE_AUTO, mouse_report(x=10), 200)]),
    ("enc_mouse_move_beizer", lambda c: c.enc_mouse_move_beizer(300, 100, 500, 50, 10, 200, 150),
     [(True, CMD_MOUSE_MOVE_BEIZER, mouse_report(x=300, y=100, points=[50, 10, 200, 150]), 500)]),
    ("enc_keydown", lambda c: c.enc_keydown(0x04), [(True, CMD_KEYBOARD, keyboard_report(keys=[0x04]), None)]),
    ("enc_keyup", lambda c: (c.update_keyboard_state_down(0x04), c.update_keyboard_state_down(0x05),
                             c.enc_keyup(0x04)),
     [(True, CMD_KEYBOARD, keyboard_report(keys=[0x05]), None)]),
    ("enc_keypress", lambda c: c.enc_keypress(0xE1, 0),
     [(True, CMD_KEYBOARD, keyboard_report(0x02), None), (True, CMD_KEYBOARD, keyboard_report(), None)]),
    # The two families share one report and one sequence.
    ("plain then enciphered sequence", lambda c: (c.mouse_move(1, 0), c.enc_mouse_move(1, 0), c.mouse_move(1, 0)),
     [(False, CMD_MOUSE_MOVE, mouse_report(x=1), None), (True, CMD_MOUSE_MOVE, mouse_report(x=1), None),
      (False, CMD_MOUSE_MOVE, mouse_report(x=1), None)]),
    ("plain button held into enciphered report", lambda c: (c.mouse_left(True), c.enc_mouse_right(True)),
     [(False, CMD_MOUSE_LEFT, mouse_report(buttons=1), None), (True, CMD_MOUSE_RIGHT, mouse_report(buttons=3), None)]),
    ("enciphered wheel does not carry over", lambda c: (c.enc_mouse_wheel(2), c.mouse_left(True)),
     [(True, CMD_MOUSE_WHEEL, mouse_report(wheel=2), None), (False, CMD_MOUSE_LEFT, mouse_report(buttons=1), None)]),
    ("enciphered motion clears its fields", lambda c: (c.enc_mouse_move_beizer(1, 2, 3, 4, 5, 6, 7),
                                                       c.enc_mouse_move_auto(0, 0, 9), c.mouse_wheel(0)),
     [(True, CMD_MOUSE_MOVE_BEIZER, mouse_report(x=1, y=2, points=[4, 5, 6, 7]), 3),
      (True, CMD_MOUSE_MOVE_AUTO, mouse_report(), 9), (False, CMD_MOUSE_WHEEL, mouse_report(), None)]),
    ("prepared key rides on enciphered press", lambda c: (c.update_keyboard_state_down(0x05), c.enc_keydown(0x04)),
     [(True, CMD_KEYBOARD, keyboard_report(keys=[0x05, 0x04]), None)]),
    ("plain press, enciphered release", lambda c: (c.keydown(0x04), c.enc_keyup(0x04)),
     [(False, CMD_KEYBOARD, keyboard_report(keys=[0x04]), None), (True, CMD_KEYBOARD, keyboard_report(), None)]),
]


@pytest.mark.parametrize("steps, expected", [t[1:] for t in TWINS], ids=[t[0] for t in TWINS])
def test_enciphered_datagram_holds_the_plain_twins_bytes(
    client: Any, box: Any, steps: Callable[[Any], object], expected: list[Expected]
) -> None:
    steps(client)
    sent = box.datagrams()
    assert len(sent) == len(expected)
    for indexpts, (datagram, (enciphered, cmd, payload, rand)) in enumerate(zip(sent, expected), 1):
        plain = reveal(datagram) if enciphered else datagram
        assert plain == header(rand_of(plain) if rand is None else rand, indexpts, cmd) + payload


@pytest.mark.parametrize("mac_text, mac", [("12345678", 0x12345678), ("ABCDEF01", 0xABCDEF01), ("0", 0)])
def test_client_key_is_the_mac_word_most_significant_byte_first(box: Any, mac_text: str, mac: int) -> None:
    client = tavro_net.TavroNetClient(LOOPBACK, box.port, mac_text)
    box.clear_log()
    client.enc_mouse_move(5, -3)
    [sent] = box.datagrams()
    plain = reveal(sent, mac)
    assert plain == header(rand_of(plain), 1, CMD_MOUSE_MOVE, mac=mac) + mouse_report(x=5, y=-3)
    if mac != 0:
        little_endian_key = struct.pack("<I", mac) + bytes(12)
        assert xxtea.decipher(sent, little_endian_key)[:4] != struct.pack("<I", mac)


def test_identical_commands_look_unrelated_on_the_wire(client: Any, box: Any) -> None:
    client.enc_mouse_move(1, 1)
    client.enc_mouse_move(1, 1)
    first, second = box.datagrams()
    assert sum(a != b for a, b in zip(first, second)) >= 112
    assert rand_of(reveal(first)) != rand_of(reveal(second))


def test_enciphered_keypress_pauses_after_press_and_release(client: Any, box: Any) -> None:
    started = time.monotonic()
    client.enc_keypress(0x04, 401)
    elapsed = time.monotonic() - started
    press, release = box.raw_log()
    assert reveal(press.data) == header(rand_of(reveal(press.data)), 1, CMD_KEYBOARD) + keyboard_report(keys=[4])
    assert reveal(release.data) == header(rand_of(reveal(release.data)), 2, CMD_KEYBOARD) + keyboard_report()
    # Half of 401 ms after each report, not the whole (a whole pause puts the release at 0.4 s or
    # later); long pauses leave room for a loaded machine.
    assert 0.19 <= release.received_at - press.received_at < 0.39
    assert 0.39 <= elapsed < 0.79


def test_failed_enciphered_press_keeps_the_key_held(client: Any, box: Any) -> None:
    box.set_replies(answer=False)
    with pytest.raises(RuntimeError) as raised:
        client.enc_keydown(0x04)
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    box.set_replies()
    client.keydown(0x05)
    failed, after = box.datagrams()
    assert reveal(failed) == header(rand_of(reveal(failed)), 1, CMD_KEYBOARD) + keyboard_report(keys=[0x04])
    assert after == header(rand_of(after), 2, CMD_KEYBOARD) + keyboard_report(keys=[0x04, 0x05])
