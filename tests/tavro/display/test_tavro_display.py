"""to_rgb565 and Session.show: pictures from files, Pillow images and bytes, fitted and sent as the display takes them.

Files are written and the display read back with tests/support/picture_files.py (Pillow, and
hand-made PNGs where a file Pillow cannot write is the point); the expected bytes come from its
RGB565 packing, not from tavro's.
"""

from __future__ import annotations

import os
import struct
import sys
import warnings
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest
import tavro
import tavro.display._files
from support.picture_files import (
    BLACK, BLUE, CYAN, GREEN, MAGENTA, RED, WHITE, YELLOW, Rows, blank_png, blocks, display_bytes, letterboxed,
    png_file, ppm_file, read_rgb_png, rgb565, rgb_png, with_chunks_after_header,
)
from tavro_sim import SimulatedBox
from support.sessions import LOOPBACK, MAC_TEXT

FOUR = [[RED, GREEN], [BLUE, WHITE]]
SIXTEEN = [[RED, GREEN, BLUE, WHITE], [YELLOW, CYAN, MAGENTA, BLACK], [WHITE, RED, BLACK, GREEN],
           [CYAN, BLUE, YELLOW, MAGENTA]]


@pytest.fixture(params=["pillow", "standard_library"])
def reader(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> str:
    """Each test runs with Pillow reading and scaling, and again with Pillow made unimportable."""
    if request.param == "pillow":
        pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    else:
        monkeypatch.setitem(sys.modules, "PIL", None)
        monkeypatch.setitem(sys.modules, "PIL.Image", None)
    return str(request.param)


@pytest.fixture(scope="module")
def box() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0) as running:
        yield running


@pytest.fixture
def session(box: SimulatedBox) -> Iterator[tavro.Session]:
    with tavro.Session(box.host, box.port, MAC_TEXT) as opened:
        opened.client.lcd_color(0xFFFF)  # a white display, so what a picture leaves alone shows
        yield opened


WHITE_TOP = [[WHITE] * 128 for _ in range(80)]

# name -> (file bytes, half, the display expected afterwards). Every fit here is exact: the same
# size, a size that only gets borders, or a whole-number scale of blocks of one colour.
SHOWN = {
    "png_same_size": (rgb_png(blocks(128, 160, SIXTEEN)), None, blocks(128, 160, SIXTEEN)),
    "ppm_same_size": (ppm_file(blocks(128, 160, SIXTEEN)), None, blocks(128, 160, SIXTEEN)),
    "ppm_wide_gets_bars_above_and_below": (ppm_file(blocks(128, 80, FOUR)), None, letterboxed(blocks(128, 80, FOUR), 40, 0)),
    "png_tall_gets_bars_left_and_right": (rgb_png(blocks(64, 160, FOUR)), None, letterboxed(blocks(64, 160, FOUR), 0, 32)),
    "png_scaled_up_twice": (rgb_png(blocks(64, 80, SIXTEEN)), None, blocks(128, 160, SIXTEEN)),
    "ppm_scaled_down_twice": (ppm_file(blocks(256, 320, SIXTEEN)), None, blocks(128, 160, SIXTEEN)),
    "png_bottom_half": (rgb_png(blocks(128, 80, SIXTEEN)), "bottom", WHITE_TOP + blocks(128, 80, SIXTEEN)),
    "ppm_bottom_half_scaled": (ppm_file(blocks(64, 40, FOUR)), "bottom", WHITE_TOP + blocks(128, 80, FOUR)),
}


@pytest.mark.parametrize("data, half, expected", SHOWN.values(), ids=SHOWN.keys())
def test_a_picture_file_shows_pixel_for_pixel(
    reader: str, box: SimulatedBox, session: tavro.Session, tmp_path: Path, data: bytes, half: Optional[str],
    expected: Rows,
) -> None:
    path = tmp_path / "picture"  # no extension: files are told apart by their content
    path.write_bytes(data)
    height = 80 if half else 160
    assert tavro.to_rgb565(path, half=half) == display_bytes(expected[160 - height:])
    session.show(str(path), half=half)
    box.save_png(tmp_path / "display.png")
    assert read_rgb_png((tmp_path / "display.png").read_bytes()) == expected


def noise(width: int, height: int, seed: int = 1) -> Rows:
    """Pixels from a fixed pseudo-random sequence: every row filter meets every kind of neighbour."""
    rows, state = [], seed
    for _ in range(height):
        row = []
        for _ in range(width):
            state = (state * 1103515245 + 12345) % 2**31
            row.append(((state >> 7) & 0xFF, (state >> 15) & 0xFF, (state >> 23) & 0xFF))
        rows.append(row)
    return rows


@pytest.mark.parametrize("kind", ["rgb", "rgba", "grey"])
def test_every_row_filter_is_undone(reader: str, tmp_path: Path, kind: str) -> None:
    picture = noise(128, 160)  # rows use filters 0 to 4 in turn, on bytes with no pattern to hide a slip
    if kind == "rgb":
        data = png_file(128, 160, [pixels_of([row]) for row in picture], colour=2, step=3)
    elif kind == "rgba":
        lines = [bytes(level for pixel in row for level in (*pixel, 255)) for row in picture]
        data = png_file(128, 160, lines, colour=6, step=4)
    else:
        picture = [[(pixel[0],) * 3 for pixel in row] for row in picture]
        data = png_file(128, 160, [bytes(pixel[0] for pixel in row) for row in picture], colour=0, step=1)
    path = tmp_path / "noise.png"
    path.write_bytes(data)
    assert tavro.to_rgb565(path) == display_bytes(picture)


@pytest.mark.parametrize(
    "width, height, box_height, inside",
    [(100, 100, 160, (0, 16, 128, 128)), (320, 100, 160, (0, 60, 128, 40)), (50, 400, 160, (54, 0, 20, 160)),
     (1, 1, 80, (24, 0, 80, 80))],
    ids=["square", "wide", "narrow", "one_pixel_bottom"],
)
def test_any_shape_is_scaled_to_fit_centred_on_black(
    reader: str, tmp_path: Path, width: int, height: int, box_height: int, inside: tuple
) -> None:
    path = tmp_path / "picture.ppm"
    path.write_bytes(ppm_file([[YELLOW] * width for _ in range(height)]))
    left, top, fitted_width, fitted_height = inside
    picture = [[YELLOW] * fitted_width for _ in range(fitted_height)]
    expected = letterboxed(picture, top, left, box_height)
    assert tavro.to_rgb565(path, half="bottom" if box_height == 80 else None) == display_bytes(expected)


def pixels_of(rows: Rows) -> bytes:
    return bytes(level for row in rows for pixel in row for level in pixel)


def pack_bits(values: List[int], depth: int) -> bytes:
    """Samples of ``depth`` bits packed from the high bits of each byte down, the last byte padded."""
    bits = "".join(format(value, f"0{depth}b") for value in values)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i : i + 8], 2) for i in range(0, len(bits), 8))


GREY_LEVELS_2 = [0, 85, 170, 255]  # 2-bit grey 0..3 widened to 8 bits
PALETTE = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])  # red, green, blue, white


def colour_case(scanlines: List[bytes], pixels: Rows, **options: object) -> tuple:
    return png_file(4, 3, scanlines, **options), pixels  # type: ignore[arg-type]


def rows_of(pixels: List[tuple]) -> Rows:
    return [pixels[i : i + 4] for i in range(0, 12, 4)]


# Every PNG colour type and bit depth, 4 x 3 pixels each. Alpha is 0 or 255 here, where Pillow and
# the standard-library reader must agree exactly; partial alpha is checked on its own below.
COLOUR_TYPES = {
    "rgb_8": colour_case([pixels_of([r]) for r in rows_of([RED, GREEN, BLUE, WHITE] * 3)],
                         rows_of([RED, GREEN, BLUE, WHITE] * 3), colour=2, step=3),
    "rgb_16": colour_case([struct.pack(">12H", *[0xFFFF, 0, 0, 0x8080, 0x8080, 0x8080, 0, 0, 0xFFFF, 0, 0, 0])] * 3,
                          rows_of([RED, (128, 128, 128), BLUE, BLACK] * 3), colour=2, depth=16, step=6),
    "grey_8": colour_case([bytes([0, 255, 0x80, 0x40])] * 3, rows_of([BLACK, WHITE, (128,) * 3, (64,) * 3] * 3),
                          colour=0, step=1),
    "grey_1": colour_case([pack_bits([1, 0, 0, 1], 1)] * 3, rows_of([WHITE, BLACK, BLACK, WHITE] * 3),
                          colour=0, depth=1, step=1),
    "grey_2": colour_case([pack_bits([0, 1, 2, 3], 2)] * 3, rows_of([(level,) * 3 for level in GREY_LEVELS_2] * 3),
                          colour=0, depth=2, step=1),
    "grey_16": colour_case([struct.pack(">4H", 0, 0xFFFF, 0x8080, 0)] * 3,
                           rows_of([BLACK, WHITE, (128,) * 3, BLACK] * 3), colour=0, depth=16, step=2),
    "palette_8": colour_case([bytes([0, 1, 2, 3])] * 3, rows_of([RED, GREEN, BLUE, WHITE] * 3),
                             colour=3, palette=PALETTE, step=1),
    "palette_4": colour_case([pack_bits([3, 2, 1, 0], 4)] * 3, rows_of([WHITE, BLUE, GREEN, RED] * 3),
                             colour=3, depth=4, palette=PALETTE, step=1),
    "palette_2": colour_case([pack_bits([1, 1, 3, 0], 2)] * 3, rows_of([GREEN, GREEN, WHITE, RED] * 3),
                             colour=3, depth=2, palette=PALETTE, step=1),
    "palette_1": colour_case([pack_bits([1, 0, 1, 0], 1)] * 3, rows_of([GREEN, RED, GREEN, RED] * 3),
                             colour=3, depth=1, palette=PALETTE, step=1),
    "palette_transparent": colour_case([bytes([0, 1, 2, 3])] * 3, rows_of([BLACK, GREEN, BLACK, WHITE] * 3),
                                       colour=3, palette=PALETTE, transparency=bytes([0, 255, 0]), step=1),
    "grey_alpha_8": colour_case([bytes([255, 255, 255, 0, 0x80, 255, 200, 0])] * 3,
                                rows_of([WHITE, BLACK, (128,) * 3, BLACK] * 3), colour=4, step=2),
    "rgba_8": colour_case([bytes([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 9, 9, 9, 0])] * 3,
                          rows_of([RED, BLACK, BLUE, BLACK] * 3), colour=6, step=4),
    "grey_colour_key": colour_case([bytes([0x40, 0xFF, 0x40, 0x10])] * 3,
                                   rows_of([BLACK, WHITE, BLACK, (16,) * 3] * 3), colour=0,
                                   transparency=struct.pack(">H", 0x40), step=1),
    "rgb_colour_key": colour_case([pixels_of([[RED, GREEN, RED, BLUE]])] * 3, rows_of([BLACK, GREEN, BLACK, BLUE] * 3),
                                  colour=2, transparency=struct.pack(">3H", 255, 0, 0), step=3),
}


def expected_for_4_by_3(pixels: Rows) -> bytes:
    """A 4 x 3 picture scaled 32 times, 128 x 96, with 32 black rows above and below."""
    scaled = [[pixel for pixel in row for _ in range(32)] for row in pixels for _ in range(32)]
    return display_bytes(letterboxed(scaled, 32, 0))


@pytest.mark.parametrize("data, pixels", COLOUR_TYPES.values(), ids=COLOUR_TYPES.keys())
def test_every_png_colour_type_and_depth_is_read(reader: str, tmp_path: Path, data: bytes, pixels: Rows) -> None:
    path = tmp_path / "picture.png"
    path.write_bytes(data)
    assert tavro.to_rgb565(path) == expected_for_4_by_3(pixels)


def test_partial_alpha_is_laid_over_black(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "PIL", None)
    path = tmp_path / "picture.png"
    path.write_bytes(png_file(4, 3, [bytes([200, 100, 50, 128] * 4)] * 3, colour=6, step=4))
    half = tuple(round(level * 128 / 255) for level in (200, 100, 50))
    assert tavro.to_rgb565(path) == expected_for_4_by_3([[half] * 4] * 3)  # type: ignore[list-item]


PNM = {
    "p5_16_bit": (b"P5 2 1 65535\n" + struct.pack(">2H", 32896, 65535), [(128, 128, 128), WHITE]),
    "p6_16_bit": (b"P6 2 1 65535\n" + struct.pack(">6H", 65535, 0, 0, 0, 0, 32896), [RED, (0, 0, 128)]),
    "p3_plain": (b"P3\n# plain\n2 1\n255\n255 0 0\n0 255 0\n", [RED, GREEN]),
    "p3_small_maximum": (b"P3 2 1 15 15 15 0 0 0 15\n", [YELLOW, BLUE]),
    "p5_grey": (b"P5 2 1 255\n\x00\xff", [BLACK, WHITE]),
    "p2_plain_grey": (b"P2 2 1 255 255 0", [WHITE, BLACK]),
}


@pytest.mark.parametrize("data, pixels", PNM.values(), ids=PNM.keys())
def test_ppm_and_pgm_variants_are_read(reader: str, tmp_path: Path, data: bytes, pixels: List[tuple]) -> None:
    path = tmp_path / "picture.pnm"
    path.write_bytes(data)
    scaled = [[pixel for pixel in pixels for _ in range(64)] for _ in range(64)]  # 2 x 1, 64 times
    assert tavro.to_rgb565(path) == display_bytes(letterboxed(scaled, 48, 0))  # type: ignore[arg-type]


def good_png() -> bytes:
    return rgb_png(blocks(4, 3, FOUR))


def with_byte(data: bytes, offset: int, value: int) -> bytes:
    return data[:offset] + bytes([value]) + data[offset + 1 :]


REFUSED_FILES = {
    "interlaced": (png_file(4, 3, [bytes(12)] * 3, colour=2, interlace=1), "interlaced PNG is not supported"),
    "bad_crc": (with_byte(good_png(), 30, good_png()[30] ^ 1), "bad CRC"),
    "truncated": (good_png()[:60], "truncated"),
    "impossible_depth": (png_file(4, 3, [bytes(6)] * 3, colour=2, depth=4), "not a valid combination"),
    "palette_without_plte": (png_file(4, 3, [bytes(4)] * 3, colour=3, step=1), "PLTE"),
    "index_beyond_palette": (png_file(4, 3, [bytes([9] * 4)] * 3, colour=3, palette=PALETTE, step=1),
                             "beyond its palette"),
    "too_large": (png_file(100000, 1000, [bytes(1)], colour=0, depth=1, step=1), "too large"),
    "more_data_than_pixels": (png_file(4, 3, [bytes(12)] * 4, colour=2), "where 39 were expected"),
    "ppm_truncated": (b"P6 4 4 255\n" + bytes(47), "truncated"),
    "ppm_sample_above_maximum": (b"P5 1 1 15\n\x10", "exceeds the maximum value 15"),
    "ppm_no_size": (b"P6\n# nothing else", "incomplete"),
    "jpeg": (b"\xff\xd8\xff\xe0" + bytes(40), "not a PNG or PPM/PGM file"),
    "text": (b"hello, picture\n", "not a PNG or PPM/PGM file"),
    # From outside, made to hurt: each is refused at once, most before any pixel is decoded.
    "ppm_comment_characters": (b"P6" + b"#" * 40, "incomplete or malformed"),  # backtracked for hours
    "ppm_endless_comments": (b"P6\n" + b"# a comment\n" * 6000 + b"1 1 255\n\0\0\0", "longer than 65536 bytes"),
    "ppm_long_number": (b"P6 " + b"9" * 5000 + b" 1 255\n", "more than 10 digits"),
    "ppm_too_many_sample_bytes": (b"P6 2048 1024 65535\n", "holds 12582912 bytes of samples, more than 4194304"),
    "ppm_empty": (b"P6 0 4 255\n", "0 x 4 pixels is empty"),
    "png_grey_key_of_1_byte": (png_file(4, 3, [bytes(4)] * 3, colour=0, transparency=b"\0", step=1),
                               "transparency chunk is 1 bytes where colour type 0 \\(grey\\) takes 2"),
    "png_rgb_key_of_3_bytes": (png_file(4, 3, [bytes(12)] * 3, colour=2, transparency=b"\0" * 3),
                               "transparency chunk is 3 bytes where colour type 2 \\(RGB\\) takes 6"),
    "png_alpha_beyond_palette": (png_file(4, 3, [bytes(4)] * 3, colour=3, palette=PALETTE, transparency=bytes(5),
                                          step=1), "5 entries for a palette of 4 colours"),
    # 128 KB that the reader used to decode for seconds: refused from its header
    "png_16_bit_rgba_megapixel": (blank_png(1024, 1024, colour=6, depth=16, samples=4),
                                  "holds 8389632 bytes of image data, more than 4194304 without Pillow"),
    "png_too_many_pixels": (blank_png(4097, 1024, colour=0, depth=1, samples=1), "at most 4194304 pixels"),
    "png_too_many_chunks": (with_chunks_after_header(good_png(), b"teXt", 65536), "more than 65536 chunks"),
}


@pytest.mark.parametrize("data, message", REFUSED_FILES.values(), ids=REFUSED_FILES.keys())
def test_what_the_standard_library_reader_cannot_read_is_a_value_error(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, data: bytes, message: str
) -> None:
    monkeypatch.setitem(sys.modules, "PIL", None)
    path = tmp_path / "picture"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=message) as raised:
        tavro.to_rgb565(path)
    assert str(path) in str(raised.value)


def test_the_largest_pictures_within_the_limits_are_read(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "PIL", None)
    path = tmp_path / "picture"
    for data in (blank_png(2048, 2048, colour=0, depth=1, samples=1),  # the most pixels
                 blank_png(682, 1024, colour=2, depth=16, samples=3),  # nearly the most image data
                 b"P5 2048 2048 255\n" + bytes(2048 * 2048)):
        path.write_bytes(data)
        assert tavro.to_rgb565(path) == bytes(40960)


def test_a_picture_file_is_read_within_its_size_limit(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                      reader: str) -> None:
    path = tmp_path / "sparse.png"
    with open(path, "wb") as file:  # 64 MiB and one byte, most of it a hole: refused without reading it
        file.write(good_png())
        file.truncate(64 * 2**20 + 1)
    with pytest.raises(ValueError, match=f"^{path}: the file is 67108865 bytes, more than the 67108864 bytes"):
        tavro.to_rgb565(path)
    if os.path.exists("/dev/zero"):  # a device tells no size: reading stops one byte past the limit
        monkeypatch.setattr(tavro.display._files, "MAX_FILE_BYTES", 4096)
        with pytest.raises(ValueError, match="^/dev/zero: the file holds more than the 4096 bytes"):
            tavro.to_rgb565("/dev/zero")


def pillow_refusals() -> dict:
    return {
        "truncated": (good_png()[:60], "the picture is damaged or cut short"),
        "corrupt_data": (with_chunks_after_header(good_png()[:33] + good_png()[-12:], b"IDAT" + b"\xff" * 20, 1),
                         "the picture is damaged or cut short"),
        # Pillow 10 (the newest for Python 3.8) finds the bad chunk as it opens the file, later ones as they decode
        "key_of_3_bytes": (png_file(4, 3, [bytes(12)] * 3, colour=2, transparency=b"\0" * 3),
                           "the picture is damaged or cut short|not a picture Pillow can read"),
        # 144 megapixels: Pillow would warn, then decode 432 MB
        "huge": (png_file(12000, 12000, [bytes(1)], colour=0, depth=1, step=1),
                 "picture of 12000 x 12000 pixels is too large \\(at most 16777216 pixels\\)"),
        # 138 KB that decode to 128 MB of 16-bit RGBA, then copies of it: refused from its size
        "past_the_pixel_limit": (blank_png(4097, 4096, colour=6, depth=16, samples=4),
                                 "picture of 4097 x 4096 pixels is too large"),
        "empty": (b"P6 0 0 255\n", "not a picture Pillow can read"),
        # a TIFF whose one tag points past its end: Pillow warned of it before refusing the file
        "tiff_tag_past_the_end": (b"II*\0" + struct.pack("<IHHHIII", 8, 1, 270, 2, 1000, 10000, 0),
                                  "not a picture Pillow can read"),
    }


@pytest.mark.parametrize("name", list(pillow_refusals()))
def test_with_pillow_every_refusal_is_a_value_error_naming_the_file(tmp_path: Path, name: str) -> None:
    pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    data, message = pillow_refusals()[name]
    path = tmp_path / "picture"
    path.write_bytes(data)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning of Pillow's reaches the program
        with pytest.raises(ValueError, match=f"^{path}: ({message})") as raised:
            tavro.to_rgb565(path)
    assert type(raised.value) is ValueError


def test_with_pillow_a_photo_larger_than_the_pixel_limit_is_decoded_smaller(tmp_path: Path) -> None:
    image_module = pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    path = tmp_path / "photo.jpg"
    image_module.new("RGB", (6400, 4000), BLUE).save(path, quality=95)  # 25.6 megapixels, a few KB
    pixels = tavro.to_rgb565(path)
    middle = struct.unpack_from("<H", pixels, (80 * 128 + 64) * 2)[0]
    assert middle >> 11 <= 1 and (middle >> 5) & 0x3F <= 2 and middle & 0x1F >= 30  # blue, as JPEG keeps it


def test_an_empty_pillow_image_is_a_value_error() -> None:
    image_module = pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    with pytest.raises(ValueError, match="a picture of 0 x 0 pixels is empty"):
        tavro.to_rgb565(image_module.new("RGB", (0, 0)))


def test_pillow_reads_what_the_standard_library_cannot(tmp_path: Path) -> None:
    image_module = pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    path = tmp_path / "picture.bmp"
    image_module.new("RGB", (128, 160), MAGENTA).save(path)
    assert tavro.to_rgb565(path) == struct.pack("<H", rgb565(MAGENTA)) * (128 * 160)
    path.write_bytes(b"hello, picture\n")
    with pytest.raises(ValueError, match="not a picture Pillow can read"):
        tavro.to_rgb565(path)
    path.write_bytes(png_file(30000, 30000, [bytes(1)], colour=0, depth=1, step=1))  # a header, no pixels
    with pytest.raises(ValueError, match="decompression bomb"):
        tavro.to_rgb565(path)


PILLOW_IMAGES: dict = {
    "rgb": (lambda image: image.new("RGB", (64, 80), CYAN), CYAN),
    "rgba_transparent": (lambda image: image.new("RGBA", (64, 80), (*CYAN, 0)), BLACK),
    "grey": (lambda image: image.new("L", (64, 80), 255), WHITE),
    "palette": (lambda image: image.new("RGB", (64, 80), YELLOW).convert("P"), YELLOW),
}


@pytest.mark.parametrize("make, colour", PILLOW_IMAGES.values(), ids=PILLOW_IMAGES.keys())
def test_a_pillow_image_is_taken_as_it_is(make: Callable[..., object], colour: tuple) -> None:
    image_module = pytest.importorskip("PIL.Image", reason="Pillow comes with the test extra")
    assert tavro.to_rgb565(make(image_module)) == struct.pack("<H", rgb565(colour)) * (128 * 160)


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_bytes_of_the_right_length_are_sent_as_they_are(kind: type) -> None:
    full = bytes(range(256)) * 160
    assert tavro.to_rgb565(kind(full)) == full
    assert tavro.to_rgb565(kind(full[:20480]), half="bottom") == full[:20480]


@pytest.mark.parametrize(
    "size, half, message",
    [(40959, None, "takes 40960 bytes of RGB565 pixels, not 40959"),
     (40960, "bottom", "takes 20480 bytes of RGB565 pixels, not 40960"),
     (0, None, "takes 40960 bytes of RGB565 pixels, not 0")],
)
def test_bytes_of_another_length_name_both_lengths(size: int, half: Optional[str], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        tavro.to_rgb565(bytes(size), half=half)


def test_sources_and_halves_that_are_not_pictures(tmp_path: Path) -> None:
    with pytest.raises(TypeError, match="a picture is a Pillow image, a path to a picture file, or bytes"):
        tavro.to_rgb565(12345)
    with pytest.raises(ValueError, match="half must be None"):
        tavro.to_rgb565(bytes(40960), half="top")
    with pytest.raises(FileNotFoundError):
        tavro.to_rgb565(tmp_path / "missing.png")


def test_a_refused_picture_sends_nothing(box: SimulatedBox, session: tavro.Session) -> None:
    box.clear_log()
    with pytest.raises(ValueError):
        session.show(bytes(40960), half="bottom")
    session.client.mouse_move(1, 0)  # a marker: everything sent before it has been logged
    assert [entry.name for entry in box.log()] == ["mouse_move"]


def test_a_plain_file_larger_than_one_reading_window_keeps_every_sample() -> None:
    from tavro.display._pnm import read_pnm

    count = 1024 * 1024  # about 3.7 MB of text: read a window at a time, each ending between two numbers
    levels = bytes((index * 7) % 256 for index in range(count))
    text = b" ".join(b"%d%s" % (level, b"\n" if index % 17 == 0 else b"") for index, level in enumerate(levels))
    picture = read_pnm(b"P2 1024 1024 255\n" + text)
    assert picture.rgb[0::3] == levels
