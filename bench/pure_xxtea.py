"""XXTEA as a Python user would write it: the 6-cycle encipherment of the
first 128 bytes of a bytearray, in place."""

from __future__ import annotations

import struct

BLOCK = struct.Struct("<32I")
KEY = struct.Struct("<4I")
WORDS = 32
CYCLES = 6
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def key_words(key: bytes) -> tuple[int, ...]:
    """Complete little-endian groups of four bytes; missing words are zero."""
    whole = key[: min(len(key) // 4 * 4, 16)]
    return KEY.unpack(whole.ljust(16, b"\0"))


def xxtea_encrypt(data: bytearray, key: bytes) -> None:
    if len(data) < BLOCK.size:
        return
    v = list(BLOCK.unpack_from(data))
    k = key_words(key)
    total = 0
    z = v[WORDS - 1]
    for _ in range(CYCLES):
        total = (total + DELTA) & MASK
        e = (total >> 2) & 3
        for p in range(WORDS):
            y = v[(p + 1) % WORDS]
            mx = (((z >> 5) ^ ((y << 2) & MASK)) + ((y >> 3) ^ ((z << 4) & MASK))) ^ (
                (total ^ y) + (k[(p & 3) ^ e] ^ z)
            )
            z = v[p] = (v[p] + mx) & MASK
    BLOCK.pack_into(data, 0, *v)
