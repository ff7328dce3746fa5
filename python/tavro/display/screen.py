"""The box's display from a picture: ``to_rgb565``.

The display is 128 pixels wide and 160 tall. ``lcd_picture`` takes its pixels
row by row from the top, each row from left to right, each pixel two bytes of
RGB565 (red in bits 15 to 11, green in 10 to 5, blue in 4 to 0) with the low
byte first, the order ``lcd_color`` sends its colour in: 40960 bytes.
``lcd_picture_bottom`` takes the lower 80 rows the same way: 20480 bytes.

A picture of another size is scaled to fit inside, keeping its aspect ratio,
and centred; the borders left over are black. Pillow, when installed, reads
the picture and scales it (``BOX`` filter); without it, PNG and PPM/PGM files
are read and scaled here, by averaging the pixels each display pixel covers.
"""

from __future__ import annotations

import importlib
import io
import os
import struct
import sys
import warnings
import zlib
from typing import Any, List, Optional, Tuple, Union

from .._clients import DisplayClient
from .._connection import Connection, split
from .._types import PathLike
from ._files import read_picture_bytes, read_picture_file
from ._geometry import BYTES_PER_PIXEL, HALF_HEIGHT, HEIGHT, WIDTH
from ._picture import PILLOW_MAX_PIXELS, Picture, check_picture_size

__all__ = ["WIDTH", "HEIGHT", "HALF_HEIGHT", "LETTERBOX", "show", "to_rgb565", "height_of", "fitted_size"]

LETTERBOX = (0, 0, 0)  # the colour of the borders around a picture of another shape

_HALVES = {None: HEIGHT, "bottom": HALF_HEIGHT}


def height_of(half: Optional[str]) -> int:
    """The rows a picture covers: all ``HEIGHT``, or the bottom ``HALF_HEIGHT`` for ``half="bottom"``."""
    try:
        return _HALVES[half]
    except KeyError:
        raise ValueError(f'half must be None (the whole display) or "bottom", not {half!r}') from None


def to_rgb565(source: object, *, half: Optional[str] = None) -> bytes:
    """The bytes ``lcd_picture`` sends for ``source`` (``lcd_picture_bottom`` with ``half="bottom"``).

    ``source`` is a Pillow image, a path to a picture file (PNG or PPM/PGM
    without Pillow; anything Pillow reads with it), or bytes already in the
    display's format, returned as they are when their length is right.
    """
    height = height_of(half)
    size = WIDTH * height * BYTES_PER_PIXEL
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        if len(data) != size:
            shown = "the bottom half of the display" if half else "the display"
            raise ValueError(f"{shown} takes {size} bytes of RGB565 pixels, not {len(data)}")
        return data
    pillow = _pillow()
    if pillow is not None and isinstance(source, pillow.Image):
        return pack_rgb565(_fit_with_pillow(pillow, source, height))
    if isinstance(source, (str, os.PathLike)):
        if pillow is not None:
            return pack_rgb565(_fit_file_with_pillow(pillow, source, height))
        return pack_rgb565(fit(read_picture_file(source), height))
    raise TypeError(
        "a picture is a Pillow image, a path to a picture file, or bytes of RGB565 pixels, "
        f"not {type(source).__name__}"
    )


def show(client: Union[DisplayClient, Connection], source: object, half: Optional[str] = None) -> None:
    """Shows a picture on the whole display, or on its bottom half with ``half="bottom"``.
    ``source`` is what ``to_rgb565`` takes; it is converted before anything is sent.
    Given a ``Session``, a failed exchange raises the ``BoxError`` naming its box."""
    pixels = to_rgb565(source, half=half)
    raw, box_errors = split(client)
    with box_errors:
        if half is None:
            raw.lcd_picture(pixels)
        else:
            raw.lcd_picture_bottom(pixels)


def fitted_size(width: int, height: int, box_height: int) -> Tuple[int, int, int, int]:
    """Size and top-left corner of a ``width`` x ``height`` picture scaled into
    ``WIDTH`` x ``box_height``, keeping its aspect ratio, centred."""
    scale = min(WIDTH / width, box_height / height)
    fitted_width = min(WIDTH, max(1, int(width * scale + 0.5)))
    fitted_height = min(box_height, max(1, int(height * scale + 0.5)))
    return fitted_width, fitted_height, (WIDTH - fitted_width) // 2, (box_height - fitted_height) // 2


def _spans(source: int, target: int) -> List[Tuple[int, int]]:
    """For each target pixel along one axis, the source pixels it covers (at least one)."""
    spans = []
    for index in range(target):
        start = index * source // target
        spans.append((start, max(start + 1, (index + 1) * source // target)))
    return spans


def _scaled(picture: Picture, width: int, height: int) -> bytes:
    """``picture`` at ``width`` x ``height``, each pixel the average of the source pixels it covers."""
    if (width, height) == (picture.width, picture.height):
        return picture.rgb
    row_bytes = picture.width * 3
    columns = _spans(picture.width, width)
    out = bytearray()
    for top, bottom in _spans(picture.height, height):
        sums = [0] * row_bytes
        for row in range(top, bottom):
            line = picture.rgb[row * row_bytes : (row + 1) * row_bytes]
            sums = [total + level for total, level in zip(sums, line)]
        rows = bottom - top
        for left, right in columns:
            count = rows * (right - left)
            for channel in range(3):
                total = sum(sums[3 * left + channel : 3 * right : 3])
                out.append((total + count // 2) // count)
    return bytes(out)


def fit(picture: Picture, box_height: int) -> bytes:
    """RGB bytes of ``WIDTH`` x ``box_height`` pixels: ``picture`` scaled and centred on ``LETTERBOX``."""
    width, height, left, top = fitted_size(picture.width, picture.height, box_height)
    scaled = _scaled(picture, width, height)
    canvas = bytearray(bytes(LETTERBOX) * (WIDTH * box_height))
    for row in range(height):
        start = ((top + row) * WIDTH + left) * 3
        canvas[start : start + width * 3] = scaled[row * width * 3 : (row + 1) * width * 3]
    return bytes(canvas)


def _level_table(bits: int, shift: int) -> bytes:
    return bytes((((level * ((1 << bits) - 1) + 127) // 255) << shift) & 0xFF for level in range(256))


# An 8-bit level's share of each byte of an RGB565 pixel: red and the high
# green bits make the high byte, the low green bits and blue the low byte.
_RED_HIGH = _level_table(5, 3)
_GREEN_HIGH = bytes(((level * 63 + 127) // 255) >> 3 for level in range(256))
_GREEN_LOW = _level_table(6, 5)
_BLUE_LOW = _level_table(5, 0)


def _or(first: bytes, second: bytes) -> bytes:
    return (int.from_bytes(first, "little") | int.from_bytes(second, "little")).to_bytes(len(first), "little")


def pack_rgb565(rgb: bytes) -> bytes:
    """RGB bytes (3 per pixel) as RGB565 pixels, low byte first, each level rounded to the nearest step."""
    red, green, blue = rgb[0::3], rgb[1::3], rgb[2::3]
    pixels = bytearray(len(red) * 2)
    pixels[0::2] = _or(green.translate(_GREEN_LOW), blue.translate(_BLUE_LOW))
    pixels[1::2] = _or(red.translate(_RED_HIGH), green.translate(_GREEN_HIGH))
    return bytes(pixels)


def _pillow() -> Optional[Any]:
    """Pillow's Image module, or None when it is not installed. Imported on first use only."""
    if "PIL" in sys.modules and sys.modules["PIL"] is None:
        return None  # a program (or a test) set sys.modules["PIL"] = None to do without it
    try:
        return importlib.import_module("PIL.Image")
    except ImportError:
        return None


# What Pillow raises for a file it identified but cannot decode: cut short, corrupt, inconsistent.
_UNREADABLE = (OSError, SyntaxError, EOFError, ValueError, struct.error, zlib.error)


def _fit_file_with_pillow(pillow: Any, path: PathLike, box_height: int) -> bytes:
    data = read_picture_bytes(path)  # a file that cannot be opened keeps its OSError (FileNotFoundError, ...)
    with warnings.catch_warnings():
        # What Pillow warns of is the file's business: a size it finds large (checked below, before anything
        # is decoded), damaged tags it skips. A file it cannot read after all is a ValueError naming it.
        warnings.filterwarnings("ignore", module=r"PIL(\.|$)")
        return _fit_bytes_with_pillow(pillow, data, os.fsdecode(path), box_height)


def _fit_bytes_with_pillow(pillow: Any, data: bytes, name: str, box_height: int) -> bytes:
    try:
        image = pillow.open(io.BytesIO(data))
    except pillow.UnidentifiedImageError:
        raise ValueError(f"{name}: not a picture Pillow can read") from None
    except pillow.DecompressionBombError as error:  # a picture far larger than any display needs
        raise ValueError(f"{name}: {error}") from None
    except _UNREADABLE as error:
        raise _damaged(name, error) from None
    with image:
        try:
            image.draft(image.mode, (WIDTH, box_height))  # a JPEG decodes smaller, never below the display's size
        except _UNREADABLE as error:
            raise _damaged(name, error) from None
        try:
            check_picture_size(image.width, image.height, PILLOW_MAX_PIXELS)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        try:
            return _fit_with_pillow(pillow, image, box_height)
        except _UNREADABLE as error:
            raise _damaged(name, error) from None


def _damaged(name: str, error: BaseException) -> ValueError:
    return ValueError(f"{name}: the picture is damaged or cut short ({error})")


def _fit_with_pillow(pillow: Any, image: Any, box_height: int) -> bytes:
    if image.width == 0 or image.height == 0:
        raise ValueError(f"a picture of {image.width} x {image.height} pixels is empty")
    if image.mode.startswith("I"):
        # 16-bit grey (PNG, PGM): converted directly, every level above 255 would turn white
        image = image.convert("I").point(lambda level: level / 257).convert("L")
    if image.mode in ("RGBA", "LA", "PA", "La", "RGBa") or "transparency" in image.info:
        rgba = image.convert("RGBA")
        image = pillow.alpha_composite(pillow.new("RGBA", rgba.size, (*LETTERBOX, 255)), rgba)
    image = image.convert("RGB")
    width, height, left, top = fitted_size(image.width, image.height, box_height)
    if (width, height) != image.size:
        image = image.resize((width, height), getattr(pillow, "Resampling", pillow).BOX)
    canvas = pillow.new("RGB", (WIDTH, box_height), LETTERBOX)
    canvas.paste(image, (left, top))
    return bytes(canvas.tobytes())
