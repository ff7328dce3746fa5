"""UDP ports: the sockets this process holds open (read from /proc), and a port nobody holds."""

from __future__ import annotations

import os
import socket

from support.layout import LOOPBACK


def udp_sockets() -> dict[int, tuple[str, int]]:
    """Inode -> (local address as hex, local port) for each IPv4 UDP socket of this process."""
    ours = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue  # the descriptor that listed the directory is already gone
        if target.startswith("socket:["):
            ours.add(int(target[len("socket:[") : -1]))
    found = {}
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            address, port = fields[1].split(":")
            inode = int(fields[9])
            if inode in ours:
                found[inode] = (address, int(port, 16))
    return found


ANY_ADDRESS = "00000000"


def free_udp_port() -> int:
    """A UDP port on 127.0.0.1 that nothing holds right now (another process may take it before it is bound)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind((LOOPBACK, 0))
        return int(probe.getsockname()[1])
