"""The UDP sockets that this process holds open, read from /proc."""

from __future__ import annotations

import os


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
