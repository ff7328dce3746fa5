"""The mac a box owner is given, checked before anything is sent.

``tavro_net`` reads any text it cannot parse as mac word 0, without a word,
and a box ignores a client with the wrong mac: the mistake would only show as
a time-out. Here the text must be one of the forms below, each of which the
module reads as the same number.
"""

from __future__ import annotations

import re

__all__ = ["MAC_FORMS", "check_mac"]

MAC_FORMS = (
    "1 to 8 hexadecimal digits, optionally in groups split by '-' or ':' "
    "(e.g. '12345678', '1234-5678', '12:34:56:78')"
)

# Hex digit groups joined by single separators. The module removes every '-'
# and ':' and reads the rest as hexadecimal, so each of these forms is read as
# its digits; the count of digits is checked apart from the shape.
_GROUPS = re.compile(r"[0-9A-Fa-f]+(?:[-:][0-9A-Fa-f]+)*")
_MAX_DIGITS = 8


def check_mac(mac: str) -> str:
    """Returns ``mac`` if it is one of ``MAC_FORMS``; otherwise raises ``ValueError``
    (``TypeError`` for a non-``str``) naming the accepted forms."""
    if not isinstance(mac, str):
        raise TypeError(f"mac must be a str of {MAC_FORMS}, not {type(mac).__name__}")
    digits = len(mac) - mac.count("-") - mac.count(":")
    if _GROUPS.fullmatch(mac) is None or digits > _MAX_DIGITS:
        raise ValueError(
            f"mac {mac!r} is not in an accepted form: {MAC_FORMS}; "
            "a box usually shows its mac on its display when it starts"
        )
    return mac
