"""Pictures as plain RGB pixels: what the readers make and the display fitting takes."""

from __future__ import annotations

from typing import NamedTuple

__all__ = ["Picture", "MAX_PIXELS", "over_black"]

# Beyond this the pure-Python readers would take minutes; Pillow has no such limit.
MAX_PIXELS = 4096 * 4096


class Picture(NamedTuple):
    """``width`` x ``height`` pixels, row by row from the top, 3 bytes (red, green, blue) each."""

    width: int
    height: int
    rgb: bytes


def over_black(level: int, alpha: int) -> int:
    """A colour level with opacity ``alpha`` (0 to 255) laid over black."""
    return (level * alpha + 127) // 255
