"""Pointer motion through the config's speed: physical counts in, the host's counts out, nothing lost.

The host must move ``gain`` times the physical motion in total, however the
reports are grouped into commands. So the motion is summed as it comes and
each command sends the difference between the whole rounded and what was
sent so far: a remainder is never dropped, only carried, and the host is never
more than half a count from the exact figure. With one ``scale`` the sum is
kept in whole physical counts and multiplied once per command, so it is
exact; a ``curve`` gives each report its own gain, summed as it comes.
"""

from __future__ import annotations

import math
from typing import Tuple

from ._config import Mouse

__all__ = ["Motion", "gain_at"]

_MOVE_LIMIT = 32767  # one mouse command moves at most this far on each axis


def gain_at(curve: Tuple[Tuple[float, float], ...], speed: float) -> float:
    """The curve's gain at ``speed`` (counts per report): straight lines between its points, flat beyond them."""
    if speed <= curve[0][0]:
        return curve[0][1]
    for (low, low_gain), (high, high_gain) in zip(curve, curve[1:]):
        if speed <= high:
            return low_gain + (high_gain - low_gain) * (speed - low) / (high - low)
    return curve[-1][1]


class Motion:
    """Sums physical motion (``add``, per report) and hands out what the host should move now (``take``).

    Not thread-safe: the caller keeps ``add`` and ``take`` apart."""

    def __init__(self, mouse: Mouse) -> None:
        self._scale = mouse.scale
        self._curve = mouse.curve
        self._sign_x = -1 if mouse.invert_x else 1
        self._sign_y = -1 if mouse.invert_y else 1
        self._counts_x = 0  # physical counts so far (with one scale)
        self._counts_y = 0
        self._ideal_x = 0.0  # the host's exact motion so far (with a curve)
        self._ideal_y = 0.0
        self._sent_x = 0
        self._sent_y = 0

    def add(self, x: int, y: int) -> None:
        x, y = x * self._sign_x, y * self._sign_y
        if self._curve:
            gain = gain_at(self._curve, math.hypot(x, y))
            self._ideal_x += gain * x
            self._ideal_y += gain * y
        else:
            self._counts_x += x
            self._counts_y += y

    @property
    def pending(self) -> bool:
        return self._target() != (self._sent_x, self._sent_y)

    def take(self) -> Tuple[int, int]:
        """The motion to send now, at most ``_MOVE_LIMIT`` on each axis (the rest comes next time)."""
        target_x, target_y = self._target()
        x = max(-_MOVE_LIMIT, min(_MOVE_LIMIT, target_x - self._sent_x))
        y = max(-_MOVE_LIMIT, min(_MOVE_LIMIT, target_y - self._sent_y))
        self._sent_x += x
        self._sent_y += y
        return x, y

    def _target(self) -> Tuple[int, int]:
        if self._curve:
            return round(self._ideal_x), round(self._ideal_y)
        return round(self._counts_x * self._scale), round(self._counts_y * self._scale)
