"""The argument checks the rooms share: a number is an int or a float, never a bool.

``bool`` is a subclass of ``int``, so ``isinstance(True, int)`` holds; a
caller who passes ``True`` for a count or a distance has made a mistake that
these checks catch. Each caller keeps its own wording where its messages
differ (a recording file names the line, the command line the option).
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing_extensions import TypeGuard  # typing has it from 3.10 only

__all__ = ["is_whole", "is_real", "whole_in_range", "real_in_range"]


def is_whole(value: object) -> TypeGuard[int]:
    """An ``int`` that is not a ``bool``."""
    return isinstance(value, int) and not isinstance(value, bool)


def is_real(value: object) -> TypeGuard[float]:
    """An ``int`` or a ``float`` that is not a ``bool`` (infinities and NaN included)."""
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def whole_in_range(name: str, value: object, low: int, high: int) -> int:
    """``value`` if a whole number from ``low`` to ``high``; else ``TypeError`` or ``ValueError`` naming ``name``."""
    if not is_whole(value):
        raise TypeError(f"{name} is a whole number, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {value}")
    return value


def real_in_range(name: str, value: object, low: float, high: float, kind: str = "a number") -> float:
    """``value`` as a float if a finite number from ``low`` to ``high``; else ``TypeError`` (saying
    ``name`` is ``kind``) or ``ValueError``."""
    if not is_real(value):
        raise TypeError(f"{name} is {kind}, not {type(value).__name__}")
    if not (math.isfinite(value) and low <= value <= high):
        raise ValueError(f"{name} must be from {low} to {high}, not {value!r}")
    return float(value)
