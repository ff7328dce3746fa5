"""The display framebuffer as a PNG picture (8-bit RGB, standard library only)."""

from __future__ import annotations

import os
import struct
import threading
import zlib
from typing import Dict, Union

from .display import FRAMEBUFFER_SIZE, HEIGHT, WIDTH, rgb565_to_rgb888

_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def framebuffer_to_png(framebuffer: bytes) -> bytes:
    """Encode a 40960-byte RGB565 little-endian framebuffer as a 128 x 160 PNG."""
    if len(framebuffer) != FRAMEBUFFER_SIZE:
        raise ValueError(f"a framebuffer is {FRAMEBUFFER_SIZE} bytes, not {len(framebuffer)}")
    pixels = struct.unpack(f"<{WIDTH * HEIGHT}H", framebuffer)
    rgb_of: Dict[int, bytes] = {}  # pictures hold few distinct colours: convert each once
    rows = bytearray()
    for row in range(HEIGHT):
        rows.append(0)  # filter type 0: the row's bytes as they are
        for pixel in pixels[row * WIDTH : (row + 1) * WIDTH]:
            rgb = rgb_of.get(pixel)
            if rgb is None:
                rgb = rgb_of[pixel] = bytes(rgb565_to_rgb888(pixel))
            rows += rgb
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8 bits per channel, truecolour
    return _SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + _chunk(b"IEND", b"")


def write_png(path: Union[str, "os.PathLike[str]"], framebuffer: bytes) -> None:
    """Write the picture whole or not at all: a reader of ``path`` never sees half a file."""
    data = framebuffer_to_png(framebuffer)
    target = os.fspath(path)
    partial = f"{target}.{os.getpid()}.{threading.get_ident()}.partial"
    try:
        with open(partial, "wb") as file:
            file.write(data)
        os.replace(partial, target)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
