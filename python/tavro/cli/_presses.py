"""What `tavro key` and `tavro hotkey` share: every name checked first, then each pressed in turn."""

from __future__ import annotations

import argparse
from typing import Callable, Sequence, TextIO

from .._mac import check_mac
from ..session import Session
from . import exit_codes
from ._usage_errors import checked


def press_each(
    options: argparse.Namespace,
    names: Sequence[str],
    check: Callable[[str], object],
    press: Callable[[Session, str], None],
    noun: str,
    out: TextIO,
) -> int:
    checked(lambda: check_mac(options.mac))
    for name in names:  # every name is checked before the box is
        checked(lambda: check(name))
    with Session(options.ip, options.port, options.mac) as box:
        for name in names:
            press(box, name)
    print(f"pressed {len(names)} {noun}{'s' if len(names) > 1 else ''}", file=out)
    return exit_codes.OK
