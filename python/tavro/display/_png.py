"""A PNG reader in the standard library, for when Pillow is not installed.

It reads every non-interlaced PNG: grey, RGB, palette, grey with alpha and
RGBA, at every bit depth the format allows, with ``tRNS`` transparency.
Transparent pixels are laid over black, the colour of the display's borders.
"""

from __future__ import annotations

import struct
import zlib
from typing import Dict, List, Optional, Sequence, Tuple

from ._picture import MAX_PIXELS, Picture, over_black

__all__ = ["read_png", "PNG_SIGNATURE"]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# colour type -> (name, samples per pixel, allowed bit depths)
_COLOUR_TYPES: Dict[int, Tuple[str, int, Tuple[int, ...]]] = {
    0: ("grey", 1, (1, 2, 4, 8, 16)),
    2: ("RGB", 3, (8, 16)),
    3: ("palette", 1, (1, 2, 4, 8)),
    4: ("grey with alpha", 2, (8, 16)),
    6: ("RGBA", 4, (8, 16)),
}
_CHUNK_HEAD = struct.Struct(">I4s")


class _Header:
    def __init__(self, data: bytes) -> None:
        if len(data) != 13:
            raise ValueError("PNG header chunk is not 13 bytes")
        width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", data)
        if colour not in _COLOUR_TYPES or depth not in _COLOUR_TYPES[colour][2]:
            raise ValueError(f"PNG colour type {colour} at bit depth {depth} is not a valid combination")
        if compression != 0 or filtering != 0:
            raise ValueError("PNG uses an unknown compression or filter method")
        if interlace != 0:
            raise ValueError("interlaced PNG is not supported without Pillow: save it without interlacing, "
                             "or install Pillow (pip install 'tavro_net[image]')")
        if width == 0 or height == 0 or width * height > MAX_PIXELS:
            raise ValueError(f"PNG of {width} x {height} pixels is empty or too large (at most {MAX_PIXELS} pixels)")
        self.width, self.height, self.depth, self.colour = width, height, depth, colour
        self.samples = _COLOUR_TYPES[colour][1]
        self.bits_per_pixel = depth * self.samples
        self.stride = (width * self.bits_per_pixel + 7) // 8


def _chunks(data: bytes) -> List[Tuple[bytes, bytes]]:
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    chunks: List[Tuple[bytes, bytes]] = []
    offset = len(PNG_SIGNATURE)
    while True:
        if offset + 12 > len(data):
            raise ValueError("PNG file is truncated")
        length, kind = _CHUNK_HEAD.unpack_from(data, offset)
        body = data[offset + 8 : offset + 8 + length]
        crc_at = offset + 8 + length
        if len(body) != length or crc_at + 4 > len(data):
            raise ValueError("PNG file is truncated")
        (crc,) = struct.unpack_from(">I", data, crc_at)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"PNG chunk {kind.decode('latin-1')!r} is corrupt (bad CRC)")
        chunks.append((kind, body))
        offset = crc_at + 4
        if kind == b"IEND":
            return chunks


def _inflate(compressed: bytes, size: int) -> bytes:
    inflater = zlib.decompressobj()
    try:
        raw = inflater.decompress(compressed, size + 1)  # a bounded read: no decompression bomb
    except zlib.error as error:
        raise ValueError(f"PNG image data is corrupt: {error}") from None
    if len(raw) != size:
        raise ValueError(f"PNG image data holds {len(raw)} bytes where {size} were expected")
    return raw


def _paeth(left: int, up: int, corner: int) -> int:
    estimate = left + up - corner
    to_left, to_up, to_corner = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
    if to_left <= to_up and to_left <= to_corner:
        return left
    return up if to_up <= to_corner else corner


def _unfilter(raw: bytes, header: _Header) -> List[bytes]:
    stride, step = header.stride, max(1, header.bits_per_pixel // 8)
    rows: List[bytes] = []
    previous = bytes(stride)
    for start in range(0, len(raw), stride + 1):
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                if i >= step:
                    line[i] = (line[i] + _paeth(line[i - step], previous[i], previous[i - step])) & 0xFF
                else:
                    line[i] = (line[i] + previous[i]) & 0xFF
        elif kind != 0:
            raise ValueError(f"PNG row filter {kind} is unknown")
        rows.append(bytes(line))
        previous = rows[-1]
    return rows


def _samples(rows: List[bytes], header: _Header) -> Sequence[int]:
    """Every sample at its own depth, row by row (padding bits at row ends dropped)."""
    if header.depth == 8:
        return b"".join(rows)
    per_row = header.width * header.samples
    if header.depth == 16:
        return [value for row in rows for value in struct.unpack(f">{per_row}H", row)]
    depth, mask = header.depth, (1 << header.depth) - 1
    values: List[int] = []
    for row in rows:
        unpacked = [(byte >> shift) & mask for byte in row for shift in range(8 - depth, -1, -depth)]
        values += unpacked[:per_row]
    return values


def _levels(samples: Sequence[int], depth: int) -> bytes:
    """Every sample widened (or narrowed) to 8 bits."""
    if isinstance(samples, bytes):
        return samples
    top = (1 << depth) - 1
    return bytes((value * 255 + top // 2) // top for value in samples)


def _palette(chunks: List[Tuple[bytes, bytes]], transparency: Optional[bytes]) -> List[Tuple[int, int, int]]:
    found = [body for kind, body in chunks if kind == b"PLTE"]
    if not found or len(found[0]) % 3 or not found[0]:
        raise ValueError("palette PNG without a valid PLTE chunk")
    entries = found[0]
    alphas = transparency or b""
    palette = []
    for index in range(len(entries) // 3):
        alpha = alphas[index] if index < len(alphas) else 0xFF
        red, green, blue = entries[3 * index : 3 * index + 3]
        palette.append((over_black(red, alpha), over_black(green, alpha), over_black(blue, alpha)))
    return palette


def read_png(data: bytes) -> Picture:
    """The picture in a PNG file's bytes; ``ValueError`` for what this reader cannot read."""
    chunks = _chunks(data)
    if chunks[0][0] != b"IHDR":
        raise ValueError("PNG file does not start with its header chunk")
    header = _Header(chunks[0][1])
    found = [body for kind, body in chunks if kind == b"tRNS"]
    transparency = found[0] if found else None
    compressed = b"".join(body for kind, body in chunks if kind == b"IDAT")
    rows = _unfilter(_inflate(compressed, header.height * (header.stride + 1)), header)
    samples = _samples(rows, header)
    count = header.width * header.height
    colour = header.colour
    if colour == 3:
        palette = _palette(chunks, transparency)
        indices = bytes(samples)
        if max(indices) >= len(palette):
            raise ValueError("PNG pixel refers to a colour beyond its palette")
        tables = [bytes(entry[channel] for entry in palette).ljust(256, b"\0") for channel in range(3)]
        colours = [indices.translate(table) for table in tables]
    else:
        levels = _levels(samples, header.depth)
        alpha: Optional[bytes] = None
        if colour in (4, 6):  # the alpha sample comes last
            step = header.samples
            colours = [levels[channel::step] for channel in range(step - 1)]
            alpha = levels[step - 1 :: step]
        else:
            colours = [levels] if colour == 0 else [levels[0::3], levels[1::3], levels[2::3]]
            if transparency is not None:  # one colour, at the file's own depth, stands for transparent
                key = struct.unpack(f">{len(transparency) // 2}H", transparency)
                width = len(key)
                alpha = bytes(0 if tuple(samples[i : i + width]) == key else 0xFF for i in range(0, len(samples), width))
        if alpha is not None and alpha.count(0xFF) != count:
            colours = [bytes(over_black(level, opacity) for level, opacity in zip(channel, alpha)) for channel in colours]
    rgb = bytearray(3 * count)
    for channel in range(3):
        rgb[channel::3] = colours[channel if len(colours) == 3 else 0]
    return Picture(header.width, header.height, bytes(rgb))
