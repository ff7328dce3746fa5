"""Deciphering of the 128-byte enciphered command blocks (XXTEA, 6 cycles)."""

from __future__ import annotations

import struct
from typing import List, Sequence

BLOCK_SIZE = 128
_WORDS = BLOCK_SIZE // 4
_BLOCK = struct.Struct("<32I")
_DELTA = 0x9E3779B9
_CYCLES = 6  # the box uses 6 passes, not the 7 that XXTEA's usual rule gives for 32 words
_MASK = 0xFFFFFFFF


def client_key(mac: int) -> bytes:
    """The 16-byte key a client derives from its mac word: the word most significant byte first, then zeros."""
    return struct.pack(">I", mac) + bytes(12)


def key_words(key: bytes) -> List[int]:
    """Four little-endian key words; short keys are zero-filled, trailing partial words and extra bytes ignored."""
    whole = key[: len(key) - len(key) % 4][:16]
    words = list(struct.unpack(f"<{len(whole) // 4}I", whole))
    return words + [0] * (4 - len(words))


def _mix(z: int, y: int, total: int, p: int, e: int, k: Sequence[int]) -> int:
    return ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & _MASK


def decipher_block(block: bytes, key: bytes) -> bytes:
    """Undo the box cipher on one 128-byte block."""
    if len(block) != BLOCK_SIZE:
        raise ValueError(f"an enciphered block is {BLOCK_SIZE} bytes, not {len(block)}")
    v = list(_BLOCK.unpack(block))
    k = key_words(key)
    total = (_CYCLES * _DELTA) & _MASK
    for _ in range(_CYCLES):
        e = (total >> 2) & 3
        for p in range(_WORDS - 1, -1, -1):
            y = v[(p + 1) % _WORDS]
            z = v[p - 1]  # v[-1] is the last word, as the cipher wraps around
            v[p] = (v[p] - _mix(z, y, total, p, e, k)) & _MASK
        total = (total - _DELTA) & _MASK
    return _BLOCK.pack(*v)
