"""A person at the box's physical mouse and keyboard, for the documented blocks that wait for one.

The reports go straight to the port a block listens on, as the box would stream them.
"""

from __future__ import annotations

import socket
from typing import Sequence

from support.layout import LOOPBACK
from support.sessions import report_datagram

LEFT_BUTTON = 0x01
LEFT_CONTROL, LEFT_SHIFT, LEFT_ALT = 0x01, 0x02, 0x04  # modifier bits
A, H, ESCAPE, PAUSE = 0x04, 0x0B, 0x29, 0x48  # HID usages

# A click, ctrl+alt+h, Escape and Pause, each pressed and let go.
PERSON = [
    report_datagram(buttons=LEFT_BUTTON), report_datagram(),
    report_datagram(modifiers=LEFT_CONTROL | LEFT_ALT, keys=[H]), report_datagram(),
    report_datagram(keys=[ESCAPE]), report_datagram(),
    report_datagram(keys=[PAUSE]), report_datagram(),
]


def act(sender: socket.socket, port: int, reports: Sequence[bytes] = PERSON) -> None:
    """Sends the reports to 127.0.0.1:port; one that nobody receives is lost, as it would be from a box."""
    for datagram in reports:
        try:
            sender.sendto(datagram, (LOOPBACK, port))
        except OSError:
            pass  # nobody listens yet: the notice of an unreachable port comes back on a later send
