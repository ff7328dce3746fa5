"""The report datagram the box streams to a monitor port: one physical mouse and keyboard report."""

from __future__ import annotations

import struct
from typing import Iterable

# byte 0 and byte 8 are not read by the receiver; the box sends 0 there
REPORT = struct.Struct("<xBhhhxB10s")  # mouse buttons, x, y, wheel; keyboard buttons, 10 key bytes
REPORT_KEYS = 10


def _check(name: str, value: int, low: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError(f"{name} must be an int from {low} to {high}, not {value!r}")


def encode_report(
    buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0, kb_buttons: int = 0, keys: Iterable[int] = ()
) -> bytes:
    """The 20-byte report datagram; keys fill the key bytes in order, the rest are 0."""
    _check("buttons", buttons, 0, 0xFF)
    for name, value in (("x", x), ("y", y), ("wheel", wheel)):
        _check(name, value, -0x8000, 0x7FFF)
    _check("kb_buttons", kb_buttons, 0, 0xFF)
    key_list = list(keys)
    if len(key_list) > REPORT_KEYS:
        raise ValueError(f"a report holds at most {REPORT_KEYS} keys, not {len(key_list)}")
    for key in key_list:
        _check("each key", key, 0, 0xFF)
    return REPORT.pack(buttons, x, y, wheel, kb_buttons, bytes(key_list))
