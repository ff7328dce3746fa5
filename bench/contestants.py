"""The clients under test, the loopback address and identity they all use, made the same way wherever needed."""

from __future__ import annotations

import importlib
import socket
from types import ModuleType
from typing import Any

from peer import PythonPeer

CONTESTANTS = ("module", "peer")
BOX_IP = "127.0.0.1"
MAC_TEXT = "12345678"
MAC_WORD = 0x12345678


def free_udp_port() -> int:
    """A UDP port on the wildcard address that nothing holds right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("0.0.0.0", 0))
        port: int = probe.getsockname()[1]
        return port


def tavro_net() -> ModuleType:
    return importlib.import_module("tavro_net")


def make_client(contestant: str, box_port: int) -> Any:
    """A connected client of the given kind: "module" or "peer"."""
    if contestant == "module":
        return tavro_net().TavroNetClient(BOX_IP, box_port, MAC_TEXT)
    if contestant == "peer":
        return PythonPeer(BOX_IP, box_port, MAC_WORD)
    raise ValueError(f"unknown contestant {contestant!r}")
