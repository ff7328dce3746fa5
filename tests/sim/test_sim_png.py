"""The display picture: RGB565 framebuffer to PNG, decoded back with an independent reader."""

from __future__ import annotations

import struct
from pathlib import Path

import pytest
from support import sim_wire as w
from support.sim_wire import Wire, read_png

from tavro_sim import SimulatedBox
from tavro_sim.png import framebuffer_to_png

# RGB565 pixel -> the 8-bit colour it must become (5-bit channels x 255 / 31, 6-bit x 255 / 63, rounded)
COLOURS = {
    0x0000: (0, 0, 0),
    0xFFFF: (255, 255, 255),
    0xF800: (255, 0, 0),
    0x07E0: (0, 255, 0),
    0x001F: (0, 0, 255),
    0x0841: (8, 8, 8),  # the smallest step of each channel
    0x8410: (132, 130, 132),  # about half of each channel
    0x7BEF: (123, 125, 123),
    0xF81F: (255, 0, 255),
}


def pixels_bytes(pixels: list) -> bytes:
    return struct.pack(f"<{len(pixels)}H", *pixels)


def test_png_shows_the_framebuffer_pixel_for_pixel(box: SimulatedBox, wire: Wire, tmp_path: Path) -> None:
    palette = list(COLOURS)
    # chunk at row 0: every colour along row 0; chunk at row 156: a colour per row, ending at the bottom right
    top = pixels_bytes([palette[x % len(palette)] for x in range(128)] + [0] * 384)
    bottom = pixels_bytes([palette[row] for row in range(4) for _ in range(128)])
    wire.send(w.lcd(1, 0, top))
    wire.send(w.lcd(2, 156, bottom))
    path = tmp_path / "display.png"
    box.save_png(path)
    width, height, rows = read_png(path.read_bytes())
    assert (width, height) == (128, 160)
    assert rows[0] == [COLOURS[palette[x % len(palette)]] for x in range(128)]
    assert rows[1] == [(0, 0, 0)] * 128
    assert [rows[156 + r][127] for r in range(4)] == [COLOURS[palette[r]] for r in range(4)]
    assert all(row == [(0, 0, 0)] * 128 for row in rows[2:156])


@pytest.mark.parametrize("pixel, rgb", COLOURS.items(), ids=[f"0x{p:04X}" for p in COLOURS])
def test_each_rgb565_colour_is_widened_correctly(pixel: int, rgb: tuple) -> None:
    framebuffer = struct.pack("<H", pixel) * (128 * 160)
    _, _, rows = read_png(framebuffer_to_png(framebuffer))
    assert rows[0][0] == rows[159][127] == rgb


def test_pixels_are_little_endian() -> None:
    framebuffer = bytearray(40960)
    framebuffer[0:2] = b"\x00\xF8"  # 0xF800: red
    _, _, rows = read_png(framebuffer_to_png(bytes(framebuffer)))
    assert rows[0][:2] == [(255, 0, 0), (0, 0, 0)]


def test_framebuffer_of_the_wrong_size_is_refused() -> None:
    with pytest.raises(ValueError, match="40960"):
        framebuffer_to_png(bytes(40959))
