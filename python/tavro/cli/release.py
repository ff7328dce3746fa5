"""tavro release IP PORT MAC: let go of every key and button and unmask every input on the box."""

from __future__ import annotations

import argparse
from typing import TextIO

from .._connection import connect
from .._mac import check_mac
from ..errors import attempt_all
from ..keyboard.chords import release_all
from . import exit_codes
from ._subcommand import Subcommand, add_box_arguments
from ._usage_errors import checked


def _run(options: argparse.Namespace, out: TextIO) -> int:
    checked(lambda: check_mac(options.mac))
    client, box_errors = connect(options.ip, options.port, options.mac)
    attempt_all([lambda: release_all(client), client.unmask_all], box_errors)  # the unmask even if a release fails
    print(f"released every key and button and unmasked every input on {box_errors.box.address}", file=out)
    return exit_codes.OK


COMMAND = Subcommand(
    name="release",
    summary="let go of every key and button and unmask every input, whoever held or masked them",
    description="Connect to the box and send a keyboard report and a mouse report with nothing held, then "
    "unmask every mouse input and every key. For a box left holding or masking input by a program that can "
    "no longer undo it (its computer lost power, or it drove the box without a tavro Session); it also "
    "undoes masks that other programs set.",
    add_arguments=add_box_arguments,
    run=_run,
)
