"""A reader for the Netpbm colour and grey formats (PPM and PGM), binary and plain.

The header is read by a linear scan of at most ``MAX_HEADER_BYTES``, and the
size it declares is checked against ``MAX_PIXELS`` and ``MAX_PIXEL_BYTES``
before any sample is read.
"""

from __future__ import annotations

import re
import sys
from array import array
from typing import List, Sequence, Tuple

from ._picture import MAX_PIXEL_BYTES, MAX_PIXELS, Picture

__all__ = ["PNM_MAGICS", "MAX_HEADER_BYTES", "read_pnm"]

# magic -> (samples per pixel, binary raster)
_FORMATS = {b"P6": (3, True), b"P3": (3, False), b"P5": (1, True), b"P2": (1, False)}
PNM_MAGICS = tuple(_FORMATS)
MAX_HEADER_BYTES = 65536  # the magic, the three numbers and the whitespace and comments between them
_MAX_DIGITS = 10  # a width, height or maximum value longer than this is no picture the limits allow
# Whitespace and comments (from "#" to the end of the line). Nothing follows the repetition, so the
# match never backtracks: one pass over the gap, however the comments are made.
_GAP = re.compile(rb"(?:[ \t\n\v\f\r]|#[^\n\r]*)*")
_DIGITS = re.compile(rb"[0-9]+")


def _past_gap(head: bytes, offset: int) -> int:
    gap = _GAP.match(head, offset)  # an empty gap matches too
    return offset if gap is None else gap.end()


def _header(data: bytes) -> Tuple[List[int], int]:
    """Width, height and maximum value, and the offset just past the maximum value."""
    head = data[:MAX_HEADER_BYTES]
    values: List[int] = []
    offset = 2
    for _ in range(3):
        offset = _past_gap(head, offset)
        number = _DIGITS.match(head, offset)
        if number is None:
            if offset == len(head) == MAX_HEADER_BYTES:
                raise ValueError(f"PPM/PGM header is longer than {MAX_HEADER_BYTES} bytes")
            raise ValueError("PPM/PGM header is incomplete or malformed")
        digits = number.group()
        if len(digits) > _MAX_DIGITS:
            raise ValueError(f"PPM/PGM header holds a number of more than {_MAX_DIGITS} digits")
        values.append(int(digits))
        offset = number.end()
    if offset == len(head) == MAX_HEADER_BYTES:  # the last number may go on past the window
        raise ValueError(f"PPM/PGM header is longer than {MAX_HEADER_BYTES} bytes")
    return values, offset


def _scaled(values: Sequence[int], maximum: int) -> bytes:
    """Each sample from 0..maximum to 0..255, rounded (every sample is at most maximum)."""
    if maximum <= 0xFF:
        narrow = values if isinstance(values, bytes) else array("B", values).tobytes()  # not the raw buffer
        if maximum == 0xFF:
            return narrow
        return narrow.translate(bytes(min(0xFF, (value * 255 + maximum // 2) // maximum) for value in range(256)))
    return bytes((value * 255 + maximum // 2) // maximum for value in values)


def _wide_samples(raster: bytes) -> "array[int]":
    """Two-byte samples, most significant byte first."""
    samples = array("H")
    samples.frombytes(raster)
    if sys.byteorder == "little":
        samples.byteswap()
    return samples


_WINDOW = 1 << 20  # plain samples are split a window at a time, so the pieces never pile up in memory
_SPACES = b" \t\n\v\f\r"


def _plain_samples(data: bytes, offset: int, count: int) -> "array[int]":
    """The first count decimal samples from offset on; fewer when the data ends first."""
    samples = array("Q")  # 64 bits: room for any number of _MAX_DIGITS digits
    while len(samples) < count and offset < len(data):
        end = min(len(data), offset + _WINDOW)
        if end < len(data):  # end the window after a whitespace character, so no number is cut in two
            end = max(data.rfind(space, offset, end) for space in _SPACES) + 1
            if end <= offset:
                raise ValueError("plain PPM/PGM pixel data holds something other than decimal numbers")
        tokens = data[offset:end].split()[: count - len(samples)]
        if not all(token.isdigit() and len(token) <= _MAX_DIGITS for token in tokens):
            raise ValueError("plain PPM/PGM pixel data holds something other than decimal numbers")
        samples.extend(map(int, tokens))
        offset = end
    return samples


def read_pnm(data: bytes) -> Picture:
    """The picture in a PPM (P6, P3) or PGM (P5, P2) file's bytes."""
    if data[:2] not in _FORMATS:
        raise ValueError("not a PPM or PGM file (P6, P3, P5 or P2)")
    samples_per_pixel, binary = _FORMATS[data[:2]]
    (width, height, maximum), offset = _header(data)
    if width == 0 or height == 0:
        raise ValueError(f"picture of {width} x {height} pixels is empty")
    if width * height > MAX_PIXELS:
        raise ValueError(
            f"picture of {width} x {height} pixels is too large (at most {MAX_PIXELS} pixels without Pillow)"
        )
    if not 0 < maximum <= 0xFFFF:
        raise ValueError(f"maximum value {maximum} is outside 1 to 65535")
    count = width * height * samples_per_pixel
    width_bytes = 2 if maximum > 0xFF else 1
    if count * width_bytes > MAX_PIXEL_BYTES:
        raise ValueError(
            f"picture of {width} x {height} pixels holds {count * width_bytes} bytes of samples, "
            f"more than {MAX_PIXEL_BYTES} without Pillow"
        )
    values: Sequence[int]
    if binary:
        if not data[offset : offset + 1].isspace():
            raise ValueError("PPM/PGM header does not end in a whitespace character")
        raster = data[offset + 1 : offset + 1 + count * width_bytes]
        if len(raster) != count * width_bytes:
            raise ValueError(f"pixel data is truncated: {len(raster)} of {count * width_bytes} bytes")
        values = raster if width_bytes == 1 else _wide_samples(raster)
    else:
        values = _plain_samples(data, offset, count)
        if len(values) != count:
            raise ValueError(f"pixel data is truncated: {len(values)} of {count} values")
    if max(values) > maximum:
        raise ValueError(f"a sample exceeds the maximum value {maximum}")
    levels = _scaled(values, maximum)
    if samples_per_pixel == 1:
        rgb = bytearray(len(levels) * 3)
        rgb[0::3] = rgb[1::3] = rgb[2::3] = levels
        return Picture(width, height, bytes(rgb))
    return Picture(width, height, levels)
