"""Shared by the fault and thread tests: the load tool's call of every method
family, its accounting of what the software box received and its resource
counters, and junk for a monitor's port that tells its own length.

Run as a program it floods a monitor port from its own process:
    python -m support.reliability flood PORT COUNT SECONDS   (from the tests folder)
"""

from __future__ import annotations

import socket
import sys
import time
from typing import Any, Callable, List, Sequence, Tuple

from support.layout import LOOPBACK, MAC_TEXT
from support.tools import load_tool

TIMEOUT_MESSAGE = "Network receive timeout"
LONGEST_JUNK = 2000

# The tour of every method family, the box's log check and the resource counters are the load tool's.
_workload = load_tool("reliability/workload.py")
FAMILY_TOUR: List[Tuple[str, Tuple[Any, ...], int]] = _workload.FAMILY_TOUR
TOUR_DATAGRAMS: int = _workload.TOUR_DATAGRAMS
FULL_PICTURE: bytes = _workload.FULL_PICTURE
tour: Callable[[Any], int] = _workload.tour
expect_log: Callable[..., None] = _workload.expect_log
rss_bytes: Callable[[], int] = _workload.rss_bytes
fd_count: Callable[[], int] = _workload.fd_count
thread_count: Callable[[], int] = _workload.thread_count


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
