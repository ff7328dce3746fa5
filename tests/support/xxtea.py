"""XXTEA over one 128-byte block, written from the algorithm, to check the module against.

The tests' one XXTEA, an independent oracle on purpose: nothing here comes from tavro_net or tavro_sim.

Both directions, with the number of cycles as a parameter so that the box's
6-cycle variant can be told from the usual 7.
"""

from __future__ import annotations

import struct

BLOCK_SIZE = 128
WORDS = 32
DELTA = 0x9E3779B9
CYCLES = 6
MASK = 0xFFFFFFFF


def client_key(mac: int) -> bytes:
    """The key a client derives from its mac: the mac word most significant byte first, then twelve zero bytes."""
    return struct.pack(">I", mac) + bytes(12)


def key_words(key: bytes) -> list[int]:
    """Complete little-endian groups of four bytes; trailing bytes ignored, missing words zero."""
    groups = min(len(key) // 4, 4)
    return list(struct.unpack_from(f"<{groups}I", key)) + [0] * (4 - groups)


def _mix(z: int, y: int, total: int, key: list[int], p: int, e: int) -> int:
    return ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (key[(p & 3) ^ e] ^ z))) & MASK


def encipher(block: bytes, key: bytes, cycles: int = CYCLES) -> bytes:
    v = list(struct.unpack("<32I", block))
    k = key_words(key)
    total = 0
    z = v[WORDS - 1]
    for _ in range(cycles):
        total = (total + DELTA) & MASK
        e = (total >> 2) & 3
        for p in range(WORDS):
            y = v[(p + 1) % WORDS]
            v[p] = (v[p] + _mix(z, y, total, k, p, e)) & MASK
            z = v[p]
    return struct.pack("<32I", *v)


def decipher(block: bytes, key: bytes, cycles: int = CYCLES) -> bytes:
    v = list(struct.unpack("<32I", block))
    k = key_words(key)
    total = (cycles * DELTA) & MASK
    y = v[0]
    for _ in range(cycles):
        e = (total >> 2) & 3
        for p in range(WORDS - 1, -1, -1):
            z = v[(p - 1) % WORDS]
            v[p] = (v[p] - _mix(z, y, total, k, p, e)) & MASK
            y = v[p]
        total = (total - DELTA) & MASK
    return struct.pack("<32I", *v)
