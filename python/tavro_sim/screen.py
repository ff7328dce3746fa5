"""The host's screen the box can model: its size, and a pointer kept on it."""

from __future__ import annotations

import re
from typing import Optional, Tuple, Union

Screen = Tuple[int, int]  # width, height in pixels
ScreenGiven = Union[None, str, Tuple[int, int]]

LARGEST = 1 << 20  # pixels along either side; anything larger is a typing mistake


def parse_screen(given: ScreenGiven) -> Optional[Screen]:
    """``(width, height)`` from a pair of ints or ``"WIDTHxHEIGHT"``; ``None`` for no screen."""
    if given is None:
        return None
    if isinstance(given, str):
        match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", given)
        if match is None:
            raise ValueError(f"a screen is WIDTHxHEIGHT in pixels, such as 1920x1080, not {given!r}")
        width, height = int(match.group(1)), int(match.group(2))
    elif isinstance(given, tuple) and len(given) == 2 and all(type(side) is int for side in given):
        width, height = given
    else:
        raise ValueError(f"a screen is (width, height) in pixels, not {given!r}")
    if not (1 <= width <= LARGEST and 1 <= height <= LARGEST):
        raise ValueError(f"a screen's sides are 1 to {LARGEST} pixels, not {width}x{height}")
    return width, height


def centre(screen: Screen) -> Tuple[int, int]:
    return screen[0] // 2, screen[1] // 2


def clamped(screen: Screen, x: int, y: int) -> Tuple[int, int]:
    """Where the host leaves a pointer sent to ``(x, y)``: on the screen, at the nearest edge."""
    return min(max(x, 0), screen[0] - 1), min(max(y, 0), screen[1] - 1)
