"""The display framebuffer as a PNG picture (8-bit RGB, standard library only)."""

from __future__ import annotations

import os
import secrets
import stat
import struct
import zlib
from typing import Dict, Tuple, Union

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
    """Write the picture whole or not at all: a reader of ``path`` never sees half a file.

    ``path`` is a regular file, a symbolic link to one (the file it names is
    rewritten, the link stays), or nothing yet; anything else (a directory, a
    FIFO, a device node) is refused with ``OSError`` and left as it is."""
    data = framebuffer_to_png(framebuffer)
    target = _regular_file_or_nothing(os.fspath(path))
    partial, descriptor = _new_partial(target)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.replace(partial, target)
    except BaseException:
        if os.path.lexists(partial):
            os.remove(partial)
        raise


_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def _regular_file_or_nothing(path: str) -> str:
    """Where the picture goes: path with its links followed, when that is a regular file or nothing yet."""
    target = os.path.realpath(path)
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        return target
    if not stat.S_ISREG(mode):
        kind = next((name for is_kind, name in _KINDS if is_kind(mode)), "not a file")
        raise OSError(f"not a regular file but {kind}")
    return target


_PARTIAL_TRIES = 16


def _new_partial(target: str) -> Tuple[str, int]:
    """A file of our own beside target, opened for writing: never one (or a link) that was already there."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) | getattr(os, "O_NOFOLLOW", 0)
    for _ in range(_PARTIAL_TRIES):
        partial = f"{target}.{secrets.token_hex(6)}.partial"
        try:
            return partial, os.open(partial, flags, 0o666)
        except FileExistsError:
            continue
    raise FileExistsError(f"no new partial file beside {target} after {_PARTIAL_TRIES} tries")
