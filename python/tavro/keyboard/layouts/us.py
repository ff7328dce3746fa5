"""US English: the layout of US keyboards, the same on Windows, X11 and macOS.

Its table is the one that also names keys by their character (``keyboard/_us_legends.py``).
"""

from __future__ import annotations

from .._us_legends import US_LEGENDS
from ..layout import Layout
from ._legend import build


def layout(name: str) -> Layout:
    return build(name, [(key, (plain, shifted)) for key, plain, shifted in US_LEGENDS])
