"""Picture files written and read by hand, and the display's pixel format, for the display tests.

Nothing here comes from tavro or tavro_sim: these are the independent
references that tavro.to_rgb565 and the software box's PNG are checked against.
The tests' one picture reader and writer, an independent oracle on purpose.
"""

from __future__ import annotations

import struct
import zlib
from typing import List, Sequence, Tuple

RGB = Tuple[int, int, int]
Rows = List[List[RGB]]

WIDTH, HEIGHT = 128, 160
BLACK: RGB = (0, 0, 0)

# Colours that survive RGB565 unchanged: every level is 0 or 255, so the 5- and
# 6-bit steps reach them exactly and widen back to the same 8-bit value.
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
YELLOW, CYAN, MAGENTA = (255, 255, 0), (0, 255, 255), (255, 0, 255)


def rgb565(colour: RGB) -> int:
    """Red in bits 15..11, green in 10..5, blue in 4..0, each level rounded to its nearest step."""
    red, green, blue = colour
    return (round(red * 31 / 255) << 11) | (round(green * 63 / 255) << 5) | round(blue * 31 / 255)


def display_bytes(rows: Rows) -> bytes:
    """What lcd_picture sends: the rows from the top, each pixel's RGB565 word low byte first."""
    return b"".join(struct.pack("<H", rgb565(pixel)) for row in rows for pixel in row)


def blocks(width: int, height: int, colours: Sequence[Sequence[RGB]]) -> Rows:
    """A picture cut into equal blocks: colours[block row][block column]."""
    down, across = len(colours), len(colours[0])
    return [[colours[y * down // height][x * across // width] for x in range(width)] for y in range(height)]


def letterboxed(rows: Rows, top: int, left: int, height: int = HEIGHT) -> Rows:
    """``rows`` placed at (left, top) on a black display of WIDTH x ``height``."""
    canvas = [[BLACK] * WIDTH for _ in range(height)]
    for y, row in enumerate(rows):
        canvas[top + y][left : left + len(row)] = row
    return canvas


# --- PNG, written ------------------------------------------------------------------------


def _chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def _filtered(line: bytes, previous: bytes, kind: int, step: int) -> bytes:
    """One scanline encoded with PNG filter ``kind`` (the forward direction)."""
    out = bytearray()
    for i, value in enumerate(line):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        predictor = [0, a, b, (a + b) // 2, _paeth(a, b, c)][kind]
        out.append((value - predictor) % 256)
    return bytes([kind]) + bytes(out)


def png_file(
    width: int, height: int, scanlines: Sequence[bytes], *, colour: int, depth: int = 8,
    palette: bytes = b"", transparency: bytes = b"", interlace: int = 0, step: int = 3,
) -> bytes:
    """A PNG from raw scanlines (already packed at ``depth``); row r uses filter r % 5, so every filter is read."""
    previous = bytes(len(scanlines[0]))
    raw = b""
    for index, line in enumerate(scanlines):
        raw += _filtered(line, previous, index % 5, step)
        previous = line
    data = zlib.compress(raw)
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    chunks = _chunk(b"IHDR", header)
    if palette:
        chunks += _chunk(b"PLTE", palette)
    if transparency:
        chunks += _chunk(b"tRNS", transparency)
    half = len(data) // 2  # two IDAT chunks: a reader must join them
    chunks += _chunk(b"IDAT", data[:half]) + _chunk(b"IDAT", data[half:]) + _chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + chunks


def blank_png(width: int, height: int, *, colour: int, depth: int, samples: int) -> bytes:
    """A valid PNG of zero samples, made quickly at any size: every row filter 0, one IDAT."""
    raw = (bytes(1 + (width * depth * samples + 7) // 8)) * height
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw))
            + _chunk(b"IEND", b""))


def with_chunks_after_header(png: bytes, chunk: bytes, count: int) -> bytes:
    """``png`` with ``count`` copies of the chunk ``chunk`` (type and body) right after its header chunk."""
    after_header = 8 + 12 + 13
    return png[:after_header] + _chunk(chunk[:4], chunk[4:]) * count + png[after_header:]


def rgb_png(rows: Rows) -> bytes:
    lines = [bytes(level for pixel in row for level in pixel) for row in rows]
    return png_file(len(rows[0]), len(rows), lines, colour=2, step=3)


# --- PPM, written ------------------------------------------------------------------------


def ppm_file(rows: Rows) -> bytes:
    """A binary PPM (P6, maximum 255) with a comment in its header."""
    header = f"P6\n# made by the tests\n{len(rows[0])} {len(rows)}\n255\n".encode()
    return header + bytes(level for row in rows for pixel in row for level in pixel)


# --- PNG, read (8-bit RGB, as the software box writes it) --------------------------------


def read_rgb_png(data: bytes) -> Rows:
    """The rows of an 8-bit truecolour PNG, checking signature, CRCs and filter type 0."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    offset, body_of = 8, {}
    idat = b""
    while offset < len(data):
        (length,) = struct.unpack_from(">I", data, offset)
        kind = data[offset + 4 : offset + 8]
        body = data[offset + 8 : offset + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack_from(">I", data, offset + 8 + length)[0], f"bad CRC in {kind!r}"
        if kind == b"IDAT":
            idat += body
        body_of[kind] = body
        offset += 12 + length
    assert data[12:16] == b"IHDR" and kind == b"IEND", "IHDR must come first and IEND last"
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", body_of[b"IHDR"])
    assert (depth, colour, compression, filtering, interlace) == (8, 2, 0, 0, 0), "expected 8-bit RGB"
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    rows = []
    for r in range(height):
        line = raw[r * stride : (r + 1) * stride]
        assert line[0] == 0, "this reader handles filter type 0 only"
        rows.append([(line[1 + 3 * i], line[2 + 3 * i], line[3 + 3 * i]) for i in range(width)])
    return rows
