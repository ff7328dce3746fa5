"""What a key types on a US keyboard, for the log: 0x04 is 'a', or 'A' with shift.

Kept apart from tavro's typing layout on purpose: the box reads what arrives
on its own, so a mistake in the typing layout shows in its log.
"""

from __future__ import annotations

from typing import Dict, Optional, Tuple

# (first HID usage, characters typed alone, characters typed with shift), for runs of adjacent usages
_RUNS: Tuple[Tuple[int, str, str], ...] = (
    (0x04, "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
    (0x1E, "1234567890", "!@#$%^&*()"),
    (0x28, "\n", "\n"),
    (0x2B, "\t ", "\t "),
    (0x2D, "-=[]\\", "_+{}|"),
    (0x33, ";'`,./", ':"~<>?'),
)
_SHIFT_BITS = 0x02 | 0x20  # left and right shift in the modifier byte

_TYPED: Dict[Tuple[int, bool], str] = {
    (first + offset, shifted): chars[offset]
    for first, plain, with_shift in _RUNS
    for shifted, chars in ((False, plain), (True, with_shift))
    for offset in range(len(chars))
}


def typed_character(usage: int, modifiers: int = 0) -> Optional[str]:
    """The character a key types with these modifiers on a US layout, or None."""
    return _TYPED.get((usage, bool(modifiers & _SHIFT_BITS)))
