"""Pictures as plain RGB pixels: what the readers make and the display fitting takes."""

from __future__ import annotations

from typing import NamedTuple

__all__ = [
    "Picture", "MAX_FILE_BYTES", "MAX_PIXELS", "MAX_PIXEL_BYTES", "MAX_PNG_CHUNKS", "PILLOW_MAX_PIXELS",
    "check_picture_size", "over_black",
]

# Limits on a picture from outside, each checked before its pixels are decoded. The display has
# 128 x 160 pixels, so they are generous; they keep a small hostile file from taking minutes or gigabytes.
MAX_FILE_BYTES = 64 * 2**20  # any picture file: it is read whole, with Pillow or without
# With Pillow, the pixels it decodes: the worst picture within this takes about a second and 300 MB. A JPEG
# is decoded at a half to an eighth of its size where that still covers the display, so photos far larger fit.
PILLOW_MAX_PIXELS = 16 * 2**20  # 4096 x 4096
# Without Pillow the readers here decode in Python: the worst picture within these takes about 2 s and 100 MB.
MAX_PIXELS = 4 * 2**20  # 2048 x 2048
MAX_PIXEL_BYTES = 4 * 2**20  # the pixel data as stored once inflated: PNG rows with their filter bytes, PPM samples
MAX_PNG_CHUNKS = 65536


class Picture(NamedTuple):
    """``width`` x ``height`` pixels, row by row from the top, 3 bytes (red, green, blue) each."""

    width: int
    height: int
    rgb: bytes


def over_black(level: int, alpha: int) -> int:
    """A colour level with opacity ``alpha`` (0 to 255) laid over black."""
    return (level * alpha + 127) // 255


def check_picture_size(width: int, height: int, most: int) -> None:
    """``ValueError`` for a picture with no pixels or more than ``most``."""
    if width <= 0 or height <= 0:
        raise ValueError(f"picture of {width} x {height} pixels is empty")
    if width * height > most:
        raise ValueError(f"picture of {width} x {height} pixels is too large (at most {most} pixels)")
