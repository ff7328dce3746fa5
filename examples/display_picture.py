"""A picture on the box's display with tavro, against the software box: no hardware needed.

Draws a small landscape as a PPM file with the standard library, shows it
(scaled to fit the 128 x 160 display, with black borders), puts a banner on
the bottom half, and saves the display as the box shows it.

    python examples/display_picture.py [PICTURE] [--out PNG]

Without --out, the display is saved in a new temporary folder, whose path
it prints: an example writes nothing into the working directory.

PICTURE is any PNG or PPM file (anything Pillow reads, with Pillow
installed: pip install 'tavro_net[image]'). On a real box the same call,
session.show(PICTURE), puts it on its display; or run
python -m tavro show IP PORT MAC PICTURE.
"""

from __future__ import annotations

import argparse
import tempfile
from pathlib import Path
from typing import List, Optional, Tuple

import tavro
from tavro_sim import SimulatedBox

MAC = "12345678"
Colour = Tuple[int, int, int]

SKY: Colour = (0, 0, 255)
GRASS: Colour = (0, 255, 0)
SUN: Colour = (255, 255, 0)


def landscape(size: int = 100) -> bytes:
    """A square picture as a binary PPM: sky above, grass below, a sun in the sky."""
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            colour = GRASS if y >= size * 3 // 5 else SUN if (x - 70) ** 2 + (y - 25) ** 2 <= 144 else SKY
            pixels += bytes(colour)
    return f"P6 {size} {size} 255\n".encode() + bytes(pixels)


def banner() -> bytes:
    """The bottom half as RGB565 pixels, low byte first: white with a red stripe every eight rows."""
    white, red = (0xFFFF).to_bytes(2, "little"), (0xF800).to_bytes(2, "little")
    rows: List[bytes] = [(red if row % 8 < 2 else white) * 128 for row in range(80)]
    return b"".join(rows)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Show a picture on the software box's display.")
    parser.add_argument("picture", nargs="?", help="a PNG or PPM file (default: a drawn landscape)")
    parser.add_argument("--out", help="where to save the display (default: a new temporary folder, kept)")
    options = parser.parse_args(argv)
    if options.out is None:
        options.out = str(Path(tempfile.mkdtemp(prefix="tavro_picture_")) / "tavro_picture.png")

    with tempfile.TemporaryDirectory() as scratch, SimulatedBox() as sim:
        picture = options.picture
        if picture is None:
            picture = str(Path(scratch) / "landscape.ppm")
            Path(picture).write_bytes(landscape())
        with tavro.Session(sim.host, sim.port, MAC) as box:
            box.show(picture)  # scaled to fit, centred, black borders
            print(f"shown {picture}")
            box.show(banner(), half="bottom")  # bytes already in the display's format are sent as they are
            print("shown a banner on the bottom half")
        sim.save_png(options.out)
    print(f"the display as the box shows it: {options.out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
