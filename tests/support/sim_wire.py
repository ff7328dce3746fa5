"""Datagrams written out by hand from the box protocol's layout, and readers for what the box sends.

Nothing here comes from tavro_sim or tavro_net: these are the independent
references the software box is checked against, built on the tests' one
wire layout (layout.py), XXTEA (xxtea.py) and PNG reader (picture_files.py).
"""

from __future__ import annotations

import socket
import struct
from typing import List, Optional, Sequence, Tuple

from support import layout, xxtea
from support.layout import (  # noqa: F401 (the command codes are the box tests' too)
    CMD_CONNECT, CMD_KEYBOARD, CMD_LCD, CMD_MASK, CMD_MONITOR, CMD_MOUSE_LEFT, CMD_MOUSE_MIDDLE, CMD_MOUSE_MOVE,
    CMD_MOUSE_MOVE_AUTO, CMD_MOUSE_MOVE_BEIZER, CMD_MOUSE_RIGHT, CMD_MOUSE_WHEEL, CMD_REBOOT, CMD_SET_CONFIG,
    CMD_SET_VID_PID, CMD_TRACE_ENABLE, CMD_UNMASK, LOOPBACK, MAC, MAC_TEXT,
)
from support.picture_files import read_rgb_png

def header(seq: int, cmd: int, rand: int = 0, mac: int = MAC) -> bytes:
    return layout.header(rand, seq, cmd, mac)


def header_with_rand_bytes(seq: int, cmd: int, rand_bytes: bytes) -> bytes:
    """A header whose rand word is given as its four bytes on the wire."""
    assert len(rand_bytes) == 4
    return struct.pack("<I", MAC) + rand_bytes + struct.pack("<2I", seq, cmd)


def connect(mac: int = MAC) -> bytes:
    return header(0, CMD_CONNECT, rand=0x5EED, mac=mac)


def mouse(
    seq: int, cmd: int = CMD_MOUSE_MOVE, buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0,
    points: Sequence[int] = (), rand: int = 0x600D, mac: int = MAC,
) -> bytes:
    return header(seq, cmd, rand, mac) + layout.mouse_report(buttons, x, y, wheel, points)


def keyboard(seq: int, modifiers: int = 0, keys: Sequence[int] = ()) -> bytes:
    return header(seq, CMD_KEYBOARD, 0xBEEF) + layout.keyboard_report(modifiers, keys)


def lcd(seq: int, row: int, pixels: bytes) -> bytes:
    assert len(pixels) == 1024
    return header(seq, CMD_LCD, row) + pixels


# --- XXTEA: the tests' one oracle, in xxtea.py ----------------------------------------------

client_key = xxtea.client_key
encipher = xxtea.encipher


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


# --- PNG: the tests' one reader, in picture_files.py ------------------------------------


def read_png(data: bytes) -> Tuple[int, int, List[List[Tuple[int, int, int]]]]:
    """Width, height and rows of (r, g, b) of an 8-bit truecolour PNG, every CRC checked."""
    rows = read_rgb_png(data)
    return len(rows[0]), len(rows), rows
