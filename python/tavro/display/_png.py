"""A PNG reader in the standard library, for when Pillow is not installed.

It reads every non-interlaced PNG: grey, RGB, palette, grey with alpha and
RGBA, at every bit depth the format allows, with ``tRNS`` transparency.
Transparent pixels are laid over black, the colour of the display's borders.
Its input may come from anyone: the size the header declares is held to the
limits in ``_picture`` before any image data is inflated, the chunks are
counted, and inflating never goes past the declared size.
"""

from __future__ import annotations

import struct
import zlib
from typing import Dict, Iterator, List, Optional, Sequence, Tuple

from ._picture import MAX_PIXEL_BYTES, MAX_PIXELS, MAX_PNG_CHUNKS, Picture, over_black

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
        if width == 0 or height == 0:
            raise ValueError(f"PNG of {width} x {height} pixels is empty")
        if width * height > MAX_PIXELS:
            raise ValueError(
                f"PNG of {width} x {height} pixels is too large (at most {MAX_PIXELS} pixels without Pillow)"
            )
        self.width, self.height, self.depth, self.colour = width, height, depth, colour
        self.samples = _COLOUR_TYPES[colour][1]
        self.bits_per_pixel = depth * self.samples
        self.stride = (width * self.bits_per_pixel + 7) // 8
        self.raw_size = height * (self.stride + 1)  # each row starts with its filter byte
        if self.raw_size > MAX_PIXEL_BYTES:
            raise ValueError(
                f"PNG of {width} x {height} pixels at {depth} bits per sample holds {self.raw_size} bytes of image "
                f"data, more than {MAX_PIXEL_BYTES} without Pillow"
            )


def _chunks(data: bytes) -> Iterator[Tuple[bytes, memoryview]]:
    """Each chunk's type and body up to ``IEND``, its CRC checked; at most ``MAX_PNG_CHUNKS``."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    view = memoryview(data)
    offset = len(PNG_SIGNATURE)
    for _ in range(MAX_PNG_CHUNKS):
        if offset + 12 > len(data):
            raise ValueError("PNG file is truncated")
        length, kind = _CHUNK_HEAD.unpack_from(data, offset)
        crc_at = offset + 8 + length
        if crc_at + 4 > len(data):
            raise ValueError("PNG file is truncated")
        body = view[offset + 8 : crc_at]
        (crc,) = struct.unpack_from(">I", data, crc_at)
        if zlib.crc32(body, zlib.crc32(kind)) != crc:
            raise ValueError(f"PNG chunk {kind.decode('latin-1')!r} is corrupt (bad CRC)")
        yield kind, body
        if kind == b"IEND":
            return
        offset = crc_at + 4
    raise ValueError(f"PNG file has more than {MAX_PNG_CHUNKS} chunks")


class _Inflater:
    """The image data, inflated as its chunks come, never beyond the size the header declares."""

    def __init__(self, size: int) -> None:
        self._inflater = zlib.decompressobj()
        self._size = size
        self._parts: List[bytes] = []
        self._have = 0

    def feed(self, compressed: memoryview) -> None:
        room = self._size + 1 - self._have  # one byte more than declared tells too much data apart
        if room <= 0:
            return
        try:
            part = self._inflater.decompress(compressed, room)
        except zlib.error as error:
            raise ValueError(f"PNG image data is corrupt: {error}") from None
        self._parts.append(part)
        self._have += len(part)

    def result(self) -> bytes:
        if self._have != self._size:
            shown = f"more than {self._size}" if self._have > self._size else str(self._have)
            raise ValueError(f"PNG image data holds {shown} bytes where {self._size} were expected")
        return b"".join(self._parts)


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


def _palette(entries: Optional[bytes], transparency: Optional[bytes]) -> List[Tuple[int, int, int]]:
    if not entries or len(entries) % 3 or len(entries) > 3 * 256:
        raise ValueError("palette PNG without a valid PLTE chunk")
    alphas = transparency or b""
    if len(alphas) > len(entries) // 3:
        raise ValueError(
            f"PNG transparency chunk has {len(alphas)} entries for a palette of {len(entries) // 3} colours"
        )
    palette = []
    for index in range(len(entries) // 3):
        alpha = alphas[index] if index < len(alphas) else 0xFF
        red, green, blue = entries[3 * index : 3 * index + 3]
        palette.append((over_black(red, alpha), over_black(green, alpha), over_black(blue, alpha)))
    return palette


# colour type -> the length of its tRNS chunk: one sample of each colour channel, two bytes each
_KEY_LENGTHS = {0: 2, 2: 6}


def read_png(data: bytes) -> Picture:
    """The picture in a PNG file's bytes; ``ValueError`` for what this reader cannot read.

    The header's size is checked against the limits before any image data is inflated."""
    chunks = _chunks(data)
    kind, body = next(chunks)  # there is a first chunk, or _chunks has raised
    if kind != b"IHDR":
        raise ValueError("PNG file does not start with its header chunk")
    header = _Header(bytes(body))
    inflater = _Inflater(header.raw_size)
    palette_entries: Optional[bytes] = None
    transparency: Optional[bytes] = None
    for kind, body in chunks:
        if kind == b"IDAT":
            inflater.feed(body)
        elif kind == b"PLTE" and palette_entries is None:
            palette_entries = bytes(body)
        elif kind == b"tRNS" and transparency is None:
            transparency = bytes(body)
    colour = header.colour
    if transparency is not None and colour in _KEY_LENGTHS and len(transparency) != _KEY_LENGTHS[colour]:
        raise ValueError(
            f"PNG transparency chunk is {len(transparency)} bytes where colour type {colour} "
            f"({_COLOUR_TYPES[colour][0]}) takes {_KEY_LENGTHS[colour]}"
        )
    palette = _palette(palette_entries, transparency) if colour == 3 else None
    rows = _unfilter(inflater.result(), header)
    samples = _samples(rows, header)
    count = header.width * header.height
    if palette is not None:
        indices = bytes(samples)
        if max(indices) >= len(palette):
            raise ValueError("PNG pixel refers to a colour beyond its palette")
        tables = [bytes(entry[channel] for entry in palette).ljust(256, b"\0") for channel in range(3)]
        colours = [indices.translate(table) for table in tables]
    else:
        levels = _levels(samples, header.depth)
        alpha: Optional[bytes] = None
        if colour in (4, 6):  # the alpha sample comes last; a tRNS chunk has no meaning here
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
