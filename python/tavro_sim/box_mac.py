"""The box's own mac: a box answers only clients that address it with this word."""

from __future__ import annotations

import string
from typing import Optional, Union

MacGiven = Union[int, str, None]

_HEX_DIGITS = frozenset(string.hexdigits)


def parse_box_mac(mac: MacGiven) -> Optional[int]:
    """The mac word of a box: an int from 0 to 0xFFFFFFFF, or its text as a box shows it (1 to 8
    hexadecimal digits, groups split by '-' or ':' allowed); None for a box that answers every mac."""
    if mac is None:
        return None
    if isinstance(mac, bool) or not isinstance(mac, (int, str)):
        raise TypeError(f"mac must be an int, a str or None, not {type(mac).__name__}")
    if isinstance(mac, int):
        if not 0 <= mac <= 0xFFFFFFFF:
            raise ValueError(f"mac must be 0 to 0xFFFFFFFF, not {mac:#x}")
        return mac
    groups = mac.replace(":", "-").split("-")
    digits = "".join(groups)
    if not all(groups) or not set(digits) <= _HEX_DIGITS or not 1 <= len(digits) <= 8:
        raise ValueError(f"mac {mac!r} is not 1 to 8 hexadecimal digits (groups split by '-' or ':' allowed)")
    return int(digits, 16)
