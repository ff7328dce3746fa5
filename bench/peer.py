"""The pure-Python peer: what a user would write instead of the module. The
same datagrams, built with struct, sent and received with socket, random
words from secrets, one reply awaited per datagram."""

from __future__ import annotations

import secrets
import socket
import struct

from pure_xxtea import xxtea_encrypt
from tavro_sim.commands import COMMAND_BY_NAME, DISPLAY_CHUNK_SIZE, ENCIPHERED_SIZE, HEADER

# The codes from the one table of them that Python code reads; a user's own peer would write them out.
CMD_CONNECT = COMMAND_BY_NAME["connect"].code
CMD_MOUSE_MOVE = COMMAND_BY_NAME["mouse_move"].code
CMD_MOUSE_MOVE_BEIZER = COMMAND_BY_NAME["mouse_move_beizer"].code
CMD_KEYBOARD = COMMAND_BY_NAME["keyboard"].code
CMD_LCD = COMMAND_BY_NAME["lcd"].code

# Header, then buttons, x, y, wheel and the ten points of the mouse report.
MOUSE_DATAGRAM = struct.Struct("<4I14i")
# Header, then modifiers, reserved and the ten key slots of the keyboard report.
KEYBOARD_DATAGRAM = struct.Struct("<4I2B10s")
NO_POINTS = (0,) * 10
REPLY_BYTES = 1024
LCD_PICTURE_CHUNKS = 40
LCD_ROWS_PER_CHUNK = 4
MODIFIER_FIRST = 0xE0


class PythonPeer:
    def __init__(self, ip: str, port: int, mac_word: int) -> None:
        self._box = (ip, port)
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("0.0.0.0", 0))
        self._socket.settimeout(3.0)
        self._mac = mac_word
        self._key = mac_word.to_bytes(4, "big") + bytes(12)
        self._sequence = 0
        self._buttons = 0
        self._modifiers = 0
        self._keys = bytearray(10)
        self._exchange(HEADER.pack(self._mac, secrets.randbits(32), 0, CMD_CONNECT))

    def close(self) -> None:
        self._socket.close()

    def _exchange(self, datagram: bytes | bytearray) -> None:
        self._socket.sendto(datagram, self._box)
        self._socket.recvfrom(REPLY_BYTES)

    def _next_sequence(self) -> int:
        self._sequence = (self._sequence + 1) & 0xFFFFFFFF
        return self._sequence

    def mouse_move(self, x: int, y: int) -> None:
        self._exchange(
            MOUSE_DATAGRAM.pack(
                self._mac, secrets.randbits(32), self._next_sequence(), CMD_MOUSE_MOVE,
                self._buttons, x, y, 0, *NO_POINTS,
            )
        )

    def mouse_move_beizer(self, x: int, y: int, ms: int, x1: int, y1: int, x2: int, y2: int) -> None:
        self._exchange(
            MOUSE_DATAGRAM.pack(
                self._mac, ms, self._next_sequence(), CMD_MOUSE_MOVE_BEIZER,
                self._buttons, x, y, 0, x1, y1, x2, y2, *NO_POINTS[4:],
            )
        )

    def enc_mouse_move(self, x: int, y: int) -> None:
        block = bytearray(ENCIPHERED_SIZE)
        MOUSE_DATAGRAM.pack_into(
            block, 0, self._mac, secrets.randbits(32), self._next_sequence(), CMD_MOUSE_MOVE,
            self._buttons, x, y, 0, *NO_POINTS,
        )
        xxtea_encrypt(block, self._key)
        self._exchange(block)

    def keydown(self, vkey: int) -> None:
        key = vkey & 0xFF
        if key & 0xF8 == MODIFIER_FIRST:
            self._modifiers |= 1 << (key - MODIFIER_FIRST)
        elif key not in self._keys:
            if 0 in self._keys:
                self._keys[self._keys.index(0)] = key
            else:
                self._keys[:] = self._keys[1:] + bytes([key])
        self._exchange(
            KEYBOARD_DATAGRAM.pack(
                self._mac, secrets.randbits(32), self._next_sequence(), CMD_KEYBOARD,
                self._modifiers, 0, bytes(self._keys),
            )
        )

    def lcd_picture(self, buff: bytes) -> None:
        if len(buff) < LCD_PICTURE_CHUNKS * DISPLAY_CHUNK_SIZE:
            raise ValueError("picture too short")
        for chunk in range(LCD_PICTURE_CHUNKS):
            header = HEADER.pack(self._mac, LCD_ROWS_PER_CHUNK * chunk, self._next_sequence(), CMD_LCD)
            start = chunk * DISPLAY_CHUNK_SIZE
            self._exchange(header + buff[start : start + DISPLAY_CHUNK_SIZE])
