"""The box's command datagrams, written out by hand from the protocol layout.

Tests build the bytes they expect from these pieces and compare whole
datagrams; nothing here comes from the module under test. The tests' one wire
layout, an independent oracle on purpose.
"""

from __future__ import annotations

import struct
from typing import Sequence

LOOPBACK = "127.0.0.1"
MAC_TEXT = "12345678"
MAC = 0x12345678

HEADER_SIZE = 16
MOUSE_DATAGRAM_SIZE = 72
KEYBOARD_DATAGRAM_SIZE = 28
ENCIPHERED_SIZE = 128
LCD_DATAGRAM_SIZE = 1040
LCD_CHUNK = 1024

CMD_CONNECT = 0xAF3C2828
CMD_MOUSE_MOVE = 0xAEDE7345
CMD_MOUSE_LEFT = 0x9823AE8D
CMD_MOUSE_RIGHT = 0x238D8212
CMD_MOUSE_MIDDLE = 0x97A3AE8D
CMD_MOUSE_WHEEL = 0xFFEEAD38
CMD_MOUSE_MOVE_AUTO = 0xAEDE7346
CMD_MOUSE_MOVE_BEIZER = 0xA238455A
CMD_KEYBOARD = 0x123C2C2F
CMD_MASK = 0x23234343
CMD_UNMASK = 0x23344343
CMD_REBOOT = 0xAA8855AA
CMD_MONITOR = 0x27388020
CMD_SET_CONFIG = 0x1D3D3323
CMD_SET_VID_PID = 0xFFED3232
CMD_TRACE_ENABLE = 0xBBCDDDAC
CMD_LCD = 0x12334883

TIMEOUT_MESSAGE = "Network receive timeout"
TOO_LONG_MESSAGE = "Network reply too long (over 1024 bytes)"
COMMAND_ERROR_MESSAGE = "Network command error"


def header(rand: int, indexpts: int, cmd: int, mac: int = MAC) -> bytes:
    return struct.pack("<IIII", mac, rand, indexpts, cmd)


def words(datagram: bytes) -> tuple[int, int, int, int]:
    """The header words mac, rand, indexpts, cmd."""
    mac, rand, indexpts, cmd = struct.unpack_from("<IIII", datagram)
    return mac, rand, indexpts, cmd


def rand_of(datagram: bytes) -> int:
    return words(datagram)[1]


def indexpts_of(datagram: bytes) -> int:
    return words(datagram)[2]


def mouse_report(buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0, points: Sequence[int] = ()) -> bytes:
    """Fourteen little-endian int32: buttons, x, y, wheel, points[10]."""
    padded = list(points) + [0] * (10 - len(points))
    return struct.pack("<14i", _int32(buttons), x, y, wheel, *padded)


def keyboard_report(modifiers: int = 0, keys: Sequence[int] = ()) -> bytes:
    """modifiers, reserved 0, ten key slots."""
    return bytes([modifiers, 0, *keys] + [0] * (10 - len(keys)))


def mouse_datagram(
    rand: int, indexpts: int, cmd: int, buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0,
    points: Sequence[int] = (),
) -> bytes:
    return header(rand, indexpts, cmd) + mouse_report(buttons, x, y, wheel, points)


def keyboard_datagram(rand: int, indexpts: int, modifiers: int = 0, keys: Sequence[int] = ()) -> bytes:
    return header(rand, indexpts, CMD_KEYBOARD) + keyboard_report(modifiers, keys)


def _int32(value: int) -> int:
    """Reads an unsigned 32-bit pattern as the signed word the report holds."""
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value
