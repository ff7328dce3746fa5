"""Reading a picture file: its bytes within bounds, and PNG, PPM and PGM with the standard library."""

from __future__ import annotations

import os
import stat

from .._types import PathLike
from ._picture import MAX_FILE_BYTES, Picture
from ._png import PNG_SIGNATURE, read_png
from ._pnm import PNM_MAGICS, read_pnm

__all__ = ["read_picture_bytes", "read_picture_file"]


def read_picture_bytes(path: PathLike) -> bytes:
    """The file's bytes, at most ``MAX_FILE_BYTES`` (``ValueError`` naming the file beyond that, before
    reading it when its size is known); ``OSError`` (``FileNotFoundError``, ...) as ``open`` raises it."""
    with open(path, "rb") as file:
        status = os.fstat(file.fileno())
        if stat.S_ISREG(status.st_mode) and status.st_size > MAX_FILE_BYTES:
            raise ValueError(_too_long(path, f"is {status.st_size} bytes, more than"))
        data = file.read(MAX_FILE_BYTES + 1)  # a pipe or a device tells no size: read one byte past the limit
    if len(data) > MAX_FILE_BYTES:
        raise ValueError(_too_long(path, "holds more than"))
    return data


def _too_long(path: PathLike, size: str) -> str:
    return f"{os.fsdecode(path)}: the file {size} the {MAX_FILE_BYTES} bytes a picture file may have"


def read_picture_file(path: PathLike) -> Picture:
    """A PNG or PPM/PGM file, told apart by its first bytes; ``ValueError`` for anything else."""
    data = read_picture_bytes(path)
    try:
        if data.startswith(PNG_SIGNATURE):
            return read_png(data)
        if data[:2] in PNM_MAGICS:
            return read_pnm(data)
    except ValueError as error:
        raise ValueError(f"{os.fsdecode(path)}: {error}") from None
    raise ValueError(
        f"{os.fsdecode(path)}: not a PNG or PPM/PGM file; without Pillow only those can be read "
        "(pip install 'tavro_net[image]' for JPEG, GIF, BMP and the rest)"
    )
