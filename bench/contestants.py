"""The clients under test, made the same way wherever they are needed."""

from __future__ import annotations

import importlib
from types import ModuleType
from typing import Any

from loopback import BOX_IP, MAC_TEXT, MAC_WORD
from peer import PythonPeer

CONTESTANTS = ("module", "peer")


def tavro_net() -> ModuleType:
    return importlib.import_module("tavro_net")


def make_client(contestant: str, box_port: int) -> Any:
    """A connected client of the given kind: "module" or "peer"."""
    if contestant == "module":
        return tavro_net().TavroNetClient(BOX_IP, box_port, MAC_TEXT)
    if contestant == "peer":
        return PythonPeer(BOX_IP, box_port, MAC_WORD)
    raise ValueError(f"unknown contestant {contestant!r}")
