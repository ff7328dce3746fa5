"""What the load runs send and measure: a call of every client method family,
the check that the software box received each datagram in order, this
process's resources, and junk for a monitor's port.

The tool's own, apart from the tests' helpers on purpose: tools/ imports
nothing from tests/.

Run as a program it floods a monitor port from its own process:
    python tools/reliability/workload.py flood PORT COUNT SECONDS
"""

from __future__ import annotations

import os
import socket
import sys
import time
from typing import Any, List, Tuple

LOOPBACK = "127.0.0.1"
MAC_TEXT = "12345678"
FULL_PICTURE = bytes(range(256)) * 160  # 40960 bytes: every row differs from the next
LONGEST_JUNK = 2000

# (method, arguments, datagrams sent): every family, plain and enciphered.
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
    ("lcd_picture_bottom", (FULL_PICTURE[:20480],), 20),
]
TOUR_DATAGRAMS = sum(count for _, _, count in FAMILY_TOUR)


def tour(client: Any) -> int:
    """Calls every family once; the datagrams sent."""
    for name, args, _ in FAMILY_TOUR:
        getattr(client, name)(*args)
    return TOUR_DATAGRAMS


def expect_log(box: Any, count: int, first_seq: int = 1) -> None:
    """The box received exactly `count` commands numbered first_seq onward, each decoded, none out of
    order; its log is emptied afterwards, so that a long run keeps few entries."""
    if not box.wait_for(count, timeout=5.0):
        raise AssertionError(f"the box got {len(box.log())} datagrams, not {count}")
    log = box.log()
    wrong = [entry for entry in log if entry.note is not None or entry.name == "unknown"]
    seqs = [entry.seq for entry in log]
    if seqs != [(first_seq + i) & 0xFFFFFFFF for i in range(count)] or wrong:
        raise AssertionError(f"the box's log is not {count} commands from {first_seq} in order: {wrong[:3]}")
    box.clear_log()


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fd_count() -> int:
    return len(os.listdir("/proc/self/fd"))


def thread_count() -> int:
    return len(os.listdir("/proc/self/task"))


def junk(length: int) -> bytes:
    """A datagram whose decoded report tells its length: byte 1 (mouse buttons) holds the low byte, byte 9
    (keyboard buttons) the high byte, and every other byte follows from the length and its offset."""
    data = bytearray((length * 7 + offset) & 0xFF for offset in range(length))
    if length > 9:
        data[1], data[9] = length & 0xFF, length >> 8
    return bytes(data)


def flood(port: int, count: int, seconds: float) -> None:
    """Junk of every length from 0 to 2000, round and round, as fast as it goes; bounded in count and time.
    Prints how many datagrams it sent."""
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
