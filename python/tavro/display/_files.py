"""Reading a picture file with the standard library: PNG, PPM and PGM."""

from __future__ import annotations

import os

from .._types import PathLike
from ._picture import Picture
from ._png import PNG_SIGNATURE, read_png
from ._pnm import PNM_MAGICS, read_pnm

__all__ = ["read_picture_file"]


def read_picture_file(path: PathLike) -> Picture:
    """A PNG or PPM/PGM file, told apart by its first bytes; ``ValueError`` for anything else."""
    with open(path, "rb") as file:
        data = file.read()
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
