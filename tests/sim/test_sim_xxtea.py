"""The box's decipher undoes the enciphering that clients apply."""

from __future__ import annotations

import os

import pytest
from support import sim_wire as w

from tavro_sim.xxtea import client_key, decipher_block, key_words

BLOCKS = [bytes(128), bytes(range(128)), b"\xFF" * 128, os.urandom(128)]
KEYS = [bytes(16), w.client_key(0x12345678), w.client_key(0xFFFFFFFF), os.urandom(16)]


@pytest.mark.parametrize("block", BLOCKS, ids=["zeros", "counting", "ones", "random"])
@pytest.mark.parametrize("key", KEYS, ids=["zero_key", "mac_key", "ones_key", "random_key"])
def test_decipher_undoes_the_reference_encipher(block: bytes, key: bytes) -> None:
    sealed = w.encipher(block, key)
    assert sealed != block
    assert decipher_block(sealed, key) == block


def test_decipher_with_another_key_gives_garbage() -> None:
    sealed = w.encipher(bytes(range(128)), w.client_key(0x12345678))
    assert decipher_block(sealed, w.client_key(0x78563412)) != bytes(range(128))


def test_client_key_is_the_mac_word_most_significant_byte_first() -> None:
    assert client_key(0x12345678) == bytes([0x12, 0x34, 0x56, 0x78]) + bytes(12)


@pytest.mark.parametrize(
    "key, words",
    [
        (b"", [0, 0, 0, 0]),
        (b"\x01\x02\x03", [0, 0, 0, 0]),
        (bytes(range(1, 16)), [0x04030201, 0x08070605, 0x0C0B0A09, 0]),
        (bytes(range(1, 18)), [0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D]),
    ],
    ids=["empty", "partial_word", "fifteen_bytes", "seventeen_bytes"],
)
def test_key_words_are_little_endian_whole_words(key: bytes, words: list) -> None:
    assert key_words(key) == words


@pytest.mark.parametrize("block", BLOCKS[1:], ids=["counting", "ones", "random"])
def test_decipher_undoes_the_module_cipher(block: bytes) -> None:
    tavro_net = pytest.importorskip("tavro_net")
    data = bytearray(block)
    tavro_net.xxtea_encrypt(data, w.client_key(0x12345678))
    assert bytes(data) == w.encipher(block, w.client_key(0x12345678))
    assert decipher_block(bytes(data), client_key(0x12345678)) == block


def test_decipher_refuses_a_block_of_another_size() -> None:
    with pytest.raises(ValueError, match="128 bytes"):
        decipher_block(bytes(127), bytes(16))
