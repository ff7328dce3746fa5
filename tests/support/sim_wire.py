"""Datagrams written out by hand from the box protocol's layout, and readers for what the box sends.

Nothing here comes from tavro_sim or tavro_net: these are the independent
references the software box is checked against.
"""

from __future__ import annotations

import socket
import struct
import zlib
from typing import List, Optional, Sequence, Tuple

MAC = 0x12345678
MAC_TEXT = "12345678"
LOOPBACK = "127.0.0.1"

CONNECT = 0xAF3C2828
MOUSE_MOVE = 0xAEDE7345
MOUSE_LEFT = 0x9823AE8D
MOUSE_RIGHT = 0x238D8212
MOUSE_MIDDLE = 0x97A3AE8D
MOUSE_WHEEL = 0xFFEEAD38
MOUSE_MOVE_AUTO = 0xAEDE7346
MOUSE_MOVE_BEIZER = 0xA238455A
KEYBOARD = 0x123C2C2F
MASK = 0x23234343
UNMASK = 0x23344343
REBOOT = 0xAA8855AA
MONITOR = 0x27388020
SET_CONFIG = 0x1D3D3323
SET_VID_PID = 0xFFED3232
TRACE_ENABLE = 0xBBCDDDAC
LCD = 0x12334883


def header(seq: int, cmd: int, rand: int = 0, mac: int = MAC) -> bytes:
    return struct.pack("<4I", mac, rand, seq, cmd)


def header_with_rand_bytes(seq: int, cmd: int, rand_bytes: bytes) -> bytes:
    """A header whose rand word is given as its four bytes on the wire."""
    assert len(rand_bytes) == 4
    return struct.pack("<I", MAC) + rand_bytes + struct.pack("<2I", seq, cmd)


def connect(mac: int = MAC) -> bytes:
    return header(0, CONNECT, rand=0x5EED, mac=mac)


def mouse(
    seq: int, cmd: int = MOUSE_MOVE, buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0,
    points: Sequence[int] = (), rand: int = 0x600D, mac: int = MAC,
) -> bytes:
    return header(seq, cmd, rand, mac) + struct.pack("<14i", buttons, x, y, wheel, *points, *[0] * (10 - len(points)))


def keyboard(seq: int, modifiers: int = 0, keys: Sequence[int] = ()) -> bytes:
    return header(seq, KEYBOARD, 0xBEEF) + bytes([modifiers, 0, *keys, *[0] * (10 - len(keys))])


def lcd(seq: int, row: int, pixels: bytes) -> bytes:
    assert len(pixels) == 1024
    return header(seq, LCD, row) + pixels


# --- XXTEA, enciphering direction, 32-word blocks, 6 cycles ----------------------------------


def client_key(mac: int) -> bytes:
    return mac.to_bytes(4, "big") + bytes(12)


def encipher(block: bytes, key: bytes) -> bytes:
    assert len(block) == 128 and len(key) == 16
    v = list(struct.unpack("<32I", block))
    k = struct.unpack("<4I", key)
    total, z = 0, v[31]
    for _ in range(6):
        total = (total + 0x9E3779B9) & 0xFFFFFFFF
        e = (total >> 2) & 3
        for p in range(32):
            y = v[(p + 1) % 32]
            mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z))
            v[p] = (v[p] + mx) & 0xFFFFFFFF
            z = v[p]
    return struct.pack("<32I", *v)


def enciphered(plain: bytes, mac: int = MAC) -> bytes:
    """A plain command datagram as its enciphered 128-byte block."""
    return encipher(plain.ljust(128, b"\0"), client_key(mac))


# --- talking to a box over a plain socket -------------------------------------------------


class Wire:
    """A plain UDP socket aimed at a box."""

    def __init__(self, port: int) -> None:
        self.port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((LOOPBACK, 0))

    def close(self) -> None:
        self.socket.close()

    def send(self, datagram: bytes) -> bytes:
        """Send one datagram and return the reply, which must come within 2 s."""
        self.socket.sendto(datagram, (LOOPBACK, self.port))
        self.socket.settimeout(2.0)
        reply, _ = self.socket.recvfrom(70000)
        return reply

    def reply_within(self, seconds: float) -> Optional[Tuple[bytes, Tuple[str, int]]]:
        """The next datagram (and its sender) if one comes within seconds, else None."""
        self.socket.settimeout(seconds)
        try:
            data, sender = self.socket.recvfrom(70000)
        except socket.timeout:
            return None
        return data, sender


def report_fields(report: bytes) -> Tuple[int, int, int, int, int, bytes]:
    """A monitor report: mouse buttons, x, y, wheel, keyboard buttons, 10 key bytes."""
    assert len(report) == 20
    buttons = report[1]
    x, y, wheel = struct.unpack_from("<3h", report, 2)
    return buttons, x, y, wheel, report[9], report[10:20]


# --- a PNG reader, enough for 8-bit truecolour pictures -----------------------------------


def read_png(data: bytes) -> Tuple[int, int, List[List[Tuple[int, int, int]]]]:
    """Width, height and rows of (r, g, b); checks the signature, every CRC and the row filters."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    offset, chunks = 8, []
    while offset < len(data):
        (length,) = struct.unpack_from(">I", data, offset)
        kind = data[offset + 4 : offset + 8]
        body = data[offset + 8 : offset + 8 + length]
        (crc,) = struct.unpack_from(">I", data, offset + 8 + length)
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind!r}"
        chunks.append((kind, body))
        offset += 12 + length
    assert [kind for kind, _ in chunks][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, compression, filtering, interlace) == (8, 2, 0, 0, 0), "expected 8-bit RGB"
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 1 + 3 * width
    assert len(raw) == stride * height
    rows = []
    for r in range(height):
        line = raw[r * stride : (r + 1) * stride]
        assert line[0] == 0, "this reader handles filter type 0 only"
        rows.append([tuple(line[1 + 3 * i : 4 + 3 * i]) for i in range(width)])
    return width, height, rows  # type: ignore[return-value]
