"""The box's 128 x 160 display: geometry and RGB565 colours."""

from __future__ import annotations

from typing import Tuple

WIDTH = 128
HEIGHT = 160
ROW_BYTES = WIDTH * 2  # RGB565, two bytes per pixel, low byte first
FRAMEBUFFER_SIZE = ROW_BYTES * HEIGHT


def _widen(value: int, bits: int) -> int:
    # scale 0..2**bits-1 onto 0..255 with rounding, so full intensity stays 255
    top = (1 << bits) - 1
    return (value * 255 + top // 2) // top


def rgb565_to_rgb888(pixel: int) -> Tuple[int, int, int]:
    """Red in bits 15..11, green in 10..5, blue in 4..0, each widened to 8 bits."""
    return _widen((pixel >> 11) & 0x1F, 5), _widen((pixel >> 5) & 0x3F, 6), _widen(pixel & 0x1F, 5)


def rgb888_to_rgb565(red: int, green: int, blue: int) -> int:
    """The nearest RGB565 colour, for drawing pictures to send to the display."""
    return ((red * 31 + 127) // 255) << 11 | ((green * 63 + 127) // 255) << 5 | (blue * 31 + 127) // 255
