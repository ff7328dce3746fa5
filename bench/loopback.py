"""The loopback addresses and identities every contestant uses."""

from __future__ import annotations

import socket

BOX_IP = "127.0.0.1"
MAC_TEXT = "12345678"
MAC_WORD = 0x12345678


def free_udp_port() -> int:
    """A UDP port on the wildcard address that nothing holds right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("0.0.0.0", 0))
        port: int = probe.getsockname()[1]
        return port
