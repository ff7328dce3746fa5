"""Picture files for the display tests, and the display's pixel format.

Nothing here comes from tavro or tavro_sim: these are the independent
references that tavro.to_rgb565 and the software box's PNG are checked against.
Ordinary pictures are written and read by Pillow. The PNGs that Pillow cannot
write are made by hand on purpose (png_file): every row filter in turn, every
colour type and depth, and the malformed files a reader must refuse; so is
the PPM with a comment in its header.
"""

from __future__ import annotations

import contextlib
import io
import struct
import sys
import zlib
from typing import Iterator, List, Sequence, Tuple

import PIL
from PIL import Image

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


@contextlib.contextmanager
def _pillow() -> Iterator[None]:
    """Pillow back in sys.modules while the oracle uses it: a test may hide it from tavro
    (sys.modules["PIL"] = None), and Pillow imports its own parts lazily."""
    ours = {"PIL": PIL, "PIL.Image": Image}
    hidden = [name for name in ours if name in sys.modules and sys.modules[name] is None]
    sys.modules.update({name: ours[name] for name in hidden})
    try:
        yield
    finally:
        sys.modules.update({name: None for name in hidden})  # type: ignore[misc]


def rgb_png(rows: Rows) -> bytes:
    """An ordinary 8-bit RGB PNG, written by Pillow."""
    out = io.BytesIO()
    levels = bytes(level for row in rows for pixel in row for level in pixel)
    with _pillow():
        Image.frombytes("RGB", (len(rows[0]), len(rows)), levels).save(out, format="PNG")
    return out.getvalue()


# --- PPM, written ------------------------------------------------------------------------


def ppm_file(rows: Rows) -> bytes:
    """A binary PPM (P6, maximum 255) with a comment in its header, which Pillow does not write."""
    header = f"P6\n# made by the tests\n{len(rows[0])} {len(rows)}\n255\n".encode()
    return header + bytes(level for row in rows for pixel in row for level in pixel)


# --- PNG, read (8-bit RGB, as the software box writes it) --------------------------------


def read_rgb_png(data: bytes) -> Rows:
    """The rows of an 8-bit truecolour PNG, read by Pillow (which checks the signature and every CRC)."""
    # IHDR is the first chunk: its bit depth and colour type at fixed offsets.
    assert data[12:16] == b"IHDR" and data[24:26] == bytes([8, 2]), "expected an 8-bit RGB PNG"
    with _pillow(), Image.open(io.BytesIO(data), formats=["PNG"]) as image:
        width, height = image.size
        levels = image.tobytes()
    pixels = [(levels[i], levels[i + 1], levels[i + 2]) for i in range(0, len(levels), 3)]
    return [pixels[y * width : (y + 1) * width] for y in range(height)]
