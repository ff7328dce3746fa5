"""Shared by the fault and thread tests: the load tool's call of every method
family, its accounting of what the software box received and its resource
counters, its junk for a monitor's port (each datagram tells its own length),
and the check that reads a report's length back.

Run as a program it floods a monitor port from its own process:
    python -m support.reliability flood PORT COUNT SECONDS   (from the tests folder)
"""

from __future__ import annotations

import socket
import sys
from typing import Any, Callable, List, Sequence, Tuple

from support.layout import LOOPBACK, MAC_TEXT
from support.tools import load_tool

TIMEOUT_MESSAGE = "Network receive timeout"

# The tour of every method family, the box's log check, the resource counters and the junk are the load tool's.
_workload = load_tool("reliability/workload.py")
FAMILY_TOUR: List[Tuple[str, Tuple[Any, ...], int]] = _workload.FAMILY_TOUR
TOUR_DATAGRAMS: int = _workload.TOUR_DATAGRAMS
FULL_PICTURE: bytes = _workload.FULL_PICTURE
LONGEST_JUNK: int = _workload.LONGEST_JUNK
tour: Callable[[Any], int] = _workload.tour
expect_log: Callable[..., None] = _workload.expect_log
rss_bytes: Callable[[], int] = _workload.rss_bytes
fd_count: Callable[[], int] = _workload.fd_count
thread_count: Callable[[], int] = _workload.thread_count
junk: Callable[[int], bytes] = _workload.junk
flood: Callable[[int, int, float], None] = _workload.flood


# ---- junk for a monitor's port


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


if __name__ == "__main__" and sys.argv[1:2] == ["flood"]:
    flood(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
