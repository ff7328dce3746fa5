"""Shared by the fault, load and thread tests: a call of every method family,
accounting of what the software box received, the process's resources, and
junk for a monitor's port.

Run as a program it floods a monitor port from its own process:
    python -m support.reliability flood PORT COUNT SECONDS   (from the tests folder)
"""

from __future__ import annotations

import os
import socket
import sys
import time
from typing import Any, List, Sequence, Tuple
from support.layout import LOOPBACK, MAC_TEXT

TIMEOUT_MESSAGE = "Network receive timeout"
FULL_PICTURE = bytes(range(256)) * 160  # 40960 bytes: every row differs from the next
BOTTOM_PICTURE = FULL_PICTURE[:20480]
LONGEST_JUNK = 2000

# (method, arguments, datagrams sent): every family once, plain and enciphered.
FAMILY_TOUR: List[Tuple[str, Tuple[Any, ...], int]] = [
    ("mouse_move", (3, -4), 1),
    ("mouse_left", (True,), 1),
    ("mouse_left", (False,), 1),
    ("mouse_wheel", (-1,), 1),
    ("mouse_all", (0, 1, 1, 0), 1),
    ("mouse_move_auto", (10, 10, 5), 1),
    ("mouse_move_beizer", (10, 10, 5, 1, 2, 3, 4), 1),
    ("keydown", (0x04,), 1),
    ("keyup", (0x04,), 1),
    ("keypress", (0x05, 0), 2),
    ("update_keyboard_state_down", (0x06,), 0),
    ("update_keyboard_state_up", (0x06,), 0),
    ("mask_mouse_x", (True,), 1),
    ("mask_keyboard", (0x04,), 1),
    ("unmask_keyboard", (0x04,), 1),
    ("unmask_all", (), 1),
    ("send_mask_command", (0x0102,), 1),
    ("monitor", (0,), 1),
    ("set_config", ("192.168.2.188", 8808), 1),
    ("set_vid_pid", (0x1234, 0xABCD), 1),
    ("trace_enable", (2, 30), 1),
    ("reboot", (), 1),
    ("enc_mouse_move", (1, 1), 1),
    ("enc_mouse_right", (True,), 1),
    ("enc_mouse_right", (False,), 1),
    ("enc_mouse_move_beizer", (5, 5, 5, 1, 1, 2, 2), 1),
    ("enc_keydown", (0xE1,), 1),
    ("enc_keypress", (0x07, 0), 2),
    ("enc_keyup", (0xE1,), 1),
    ("lcd_color", (0xF800,), 40),
    ("lcd_picture", (FULL_PICTURE,), 40),
    ("lcd_picture_bottom", (BOTTOM_PICTURE,), 20),
]
TOUR_DATAGRAMS = sum(count for _, _, count in FAMILY_TOUR)


def tour(client: Any) -> int:
    """Calls every family once; the datagrams sent."""
    for name, args, _ in FAMILY_TOUR:
        getattr(client, name)(*args)
    return TOUR_DATAGRAMS


def expect_log(box: Any, count: int, first_seq: int = 1) -> None:
    """The box's log holds exactly `count` decoded commands numbered first_seq onward, none noted as a gap or
    repeat; it is cleared afterwards."""
    assert box.wait_for(count, timeout=5.0), f"the box got {len(box.log())} datagrams, not {count}"
    log = box.log()
    assert len(log) == count
    assert [entry.seq for entry in log] == [(first_seq + i) & 0xFFFFFFFF for i in range(count)]
    assert [entry for entry in log if entry.note is not None or entry.name == "unknown"] == []
    box.clear_log()


# ---- the process's resources


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fd_count() -> int:
    return len(os.listdir("/proc/self/fd"))


def thread_count() -> int:
    return len(os.listdir("/proc/self/task"))


# ---- junk for a monitor's port


def junk(length: int) -> bytes:
    """A datagram whose decoded report tells its length: byte 1 (mouse buttons) holds the low byte, byte 9
    (keyboard buttons) the high byte, and every other byte follows from the length and its offset."""
    data = bytearray((length * 7 + offset) & 0xFF for offset in range(length))
    if length > 9:
        data[1], data[9] = length & 0xFF, length >> 8
    return bytes(data)


def length_of_report(mouse: Any, keyboard: Any) -> int:
    """The length of the junk datagram that gave these records; -1 when the records do not match any."""
    length = mouse.buttons | keyboard.buttons << 8
    expected = junk(max(length, 20))
    signed = [int.from_bytes(expected[at : at + 2], "little", signed=True) for at in (2, 4, 6)]
    if [mouse.x, mouse.y, mouse.wheel] != signed or keyboard.data != list(expected[10:20]):
        return -1
    return length


def send_all(port: int, datagrams: Sequence[bytes]) -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for datagram in datagrams:
            sender.sendto(datagram, (LOOPBACK, port))


def flood(port: int, count: int, seconds: float) -> None:
    """Junk of every length from 0 to 2000, round and round, as fast as it goes; bounded in count and time."""
    deadline = time.monotonic() + seconds
    datagrams = [junk(length) for length in range(LONGEST_JUNK + 1)]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for sent in range(count):
            if sent % 1000 == 0 and time.monotonic() > deadline:
                break
            try:
                sender.sendto(datagrams[sent % len(datagrams)], (LOOPBACK, port))
            except OSError:
                pass  # the port's buffer is full or nobody listens: the datagram is lost
    print(sent + 1 if count else 0, flush=True)


if __name__ == "__main__" and sys.argv[1:2] == ["flood"]:
    flood(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
