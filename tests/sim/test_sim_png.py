"""The display picture: RGB565 framebuffer to PNG, decoded back with an independent reader."""

from __future__ import annotations

import os
import struct
from pathlib import Path

import pytest
from support import sim_wire as w
from support.sim_wire import Wire, read_png

from tavro_sim import SimulatedBox
import tavro_sim.png as png_module
from tavro_sim.png import framebuffer_to_png, write_png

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


BLACK = bytes(40960)


def make_fifo(path: Path) -> None:
    os.mkfifo(path)


def make_directory(path: Path) -> None:
    path.mkdir()


def link_to_null(path: Path) -> None:
    path.symlink_to(os.devnull)  # a device node, reached through a link


def link_to_fifo(path: Path) -> None:
    os.mkfifo(path.with_name("fifo"))
    path.symlink_to(path.with_name("fifo"))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs and symbolic links as on POSIX")
@pytest.mark.parametrize(
    "make, kind",
    [(make_fifo, "a FIFO"), (make_directory, "a directory"), (link_to_null, "a character device"),
     (link_to_fifo, "a FIFO")],
    ids=["fifo", "directory", "link_to_device", "link_to_fifo"],
)
def test_save_png_refuses_what_is_not_a_regular_file_and_leaves_it(tmp_path: Path, make, kind: str) -> None:
    path = tmp_path / "display.png"
    make(path)
    before = {entry.name: os.lstat(entry).st_mode for entry in tmp_path.iterdir()}
    with pytest.raises(OSError, match=f"^not a regular file but {kind}$"):
        write_png(path, BLACK)
    assert {entry.name: os.lstat(entry).st_mode for entry in tmp_path.iterdir()} == before  # nothing replaced or left


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="symbolic links")
def test_save_png_through_a_link_rewrites_the_file_it_names_and_keeps_the_link(tmp_path: Path) -> None:
    target = tmp_path / "real.png"
    target.write_bytes(b"old")
    link = tmp_path / "display.png"
    link.symlink_to(target)
    write_png(link, BLACK)
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert read_png(target.read_bytes())[:2] == (128, 160)
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["display.png", "real.png"]


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="symbolic links")
def test_save_png_never_writes_through_a_partial_file_someone_else_made(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    path = tmp_path / "display.png"
    names = iter(["planted", "ours"])
    monkeypatch.setattr(png_module.secrets, "token_hex", lambda size: next(names))
    planted = tmp_path / "display.png.planted.partial"
    planted.symlink_to(victim)
    write_png(path, BLACK)
    assert victim.read_bytes() == b"keep me"
    assert read_png(path.read_bytes())[:2] == (128, 160)
    assert planted.is_symlink()
