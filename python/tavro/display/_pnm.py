"""A reader for the Netpbm colour and grey formats (PPM and PGM), binary and plain."""

from __future__ import annotations

import re
from typing import List, Tuple

from ._picture import MAX_PIXELS, Picture

__all__ = ["PNM_MAGICS", "read_pnm"]

# magic -> (samples per pixel, binary raster)
_FORMATS = {b"P6": (3, True), b"P3": (3, False), b"P5": (1, True), b"P2": (1, False)}
PNM_MAGICS = tuple(_FORMATS)
_TOKEN = re.compile(rb"(?:\s|#[^\n\r]*)*(\d+)")


def _header(data: bytes) -> Tuple[List[int], int]:
    """Width, height and maximum value, and the offset just past the maximum value."""
    values: List[int] = []
    offset = 2
    for _ in range(3):
        match = _TOKEN.match(data, offset)
        if match is None:
            raise ValueError("PPM/PGM header is incomplete or malformed")
        values.append(int(match.group(1)))
        offset = match.end()
    return values, offset


def read_pnm(data: bytes) -> Picture:
    """The picture in a PPM (P6, P3) or PGM (P5, P2) file's bytes."""
    if data[:2] not in _FORMATS:
        raise ValueError("not a PPM or PGM file (P6, P3, P5 or P2)")
    samples_per_pixel, binary = _FORMATS[data[:2]]
    (width, height, maximum), offset = _header(data)
    if width == 0 or height == 0 or width * height > MAX_PIXELS:
        raise ValueError(f"picture of {width} x {height} pixels is empty or too large (at most {MAX_PIXELS} pixels)")
    if not 0 < maximum <= 0xFFFF:
        raise ValueError(f"maximum value {maximum} is outside 1 to 65535")
    count = width * height * samples_per_pixel
    if binary:
        if not data[offset : offset + 1].isspace():
            raise ValueError("PPM/PGM header does not end in a whitespace character")
        width_bytes = 2 if maximum > 0xFF else 1
        raster = data[offset + 1 : offset + 1 + count * width_bytes]
        if len(raster) != count * width_bytes:
            raise ValueError(f"pixel data is truncated: {len(raster)} of {count * width_bytes} bytes")
        values = list(raster) if width_bytes == 1 else [int.from_bytes(raster[i : i + 2], "big")
                                                        for i in range(0, len(raster), 2)]
    else:
        tokens = data[offset:].split()[:count]
        if not all(token.isdigit() for token in tokens):
            raise ValueError("plain PPM/PGM pixel data holds something other than decimal numbers")
        values = [int(token) for token in tokens]
        if len(values) != count:
            raise ValueError(f"pixel data is truncated: {len(values)} of {count} values")
    if max(values) > maximum:
        raise ValueError(f"a sample exceeds the maximum value {maximum}")
    levels = bytes((value * 255 + maximum // 2) // maximum for value in values)
    if samples_per_pixel == 1:
        rgb = bytearray(len(levels) * 3)
        rgb[0::3] = rgb[1::3] = rgb[2::3] = levels
        return Picture(width, height, bytes(rgb))
    return Picture(width, height, levels)
