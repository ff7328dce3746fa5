"""tavro show IP PORT MAC IMAGE: a picture on the box's display."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._connection import connect
from .._mac import check_mac
from ..display.screen import HALF_HEIGHT, HEIGHT, WIDTH, show, to_rgb565
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments
from ._usage_errors import checked


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    add_box_arguments(parser)
    parser.add_argument("image", metavar="IMAGE", help="a PNG or PPM file (any format Pillow reads, with Pillow)")
    parser.add_argument(
        "--bottom", action="store_true", help=f"draw on the bottom half only ({WIDTH}x{HALF_HEIGHT} pixels)"
    )


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    half = "bottom" if options.bottom else None
    pixels = checked(lambda: to_rgb565(options.image, half=half))  # read before the box is contacted
    client, box_errors = connect(options.ip, options.port, options.mac)
    with box_errors:
        show(client, pixels, half)
    print(f"shown {options.image}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="show",
    summary="show a picture on the box's display",
    description=f"Scale IMAGE to fit the {WIDTH}x{HEIGHT} display (or its bottom {WIDTH}x{HALF_HEIGHT} half), "
    "keeping its aspect ratio, with black borders, and send it. Nothing else on the box changes.",
    add_arguments=_add_arguments,
    run=_run,
)
