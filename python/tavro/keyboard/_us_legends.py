"""What a US keyboard prints on each key that types a character.

One table serves two purposes: it is the US typing layout (``keyboard.layouts.us``) and
it lets a key be named by the character on it (``"-"``, ``"/"``, ``"a"``).
"""

from __future__ import annotations

import string
from typing import Tuple

from .keys import Key

# (key, character typed alone, character typed with shift)
Legend = Tuple[Key, str, str]

_PUNCTUATION_KEYS = (
    Key.MINUS_UNDERSCORE,
    Key.EQUAL_PLUS,
    Key.OBRACKET_AND_OBRACE,
    Key.CBRACKET_AND_CBRACE,
    Key.BACKSLASH_VERTICAL_BAR,
    Key.SEMICOLON_COLON,
    Key.SINGLE_AND_DOUBLE_QUOTE,
    Key.GRAVE_ACCENT_AND_TILDE,
    Key.COMMA_AND_LESS,
    Key.DOT_GREATER,
    Key.SLASH_QUESTION,
)

US_LEGENDS: Tuple[Legend, ...] = (
    tuple((Key[letter.upper()], letter, letter.upper()) for letter in string.ascii_lowercase)
    + tuple((Key[digit], digit, shifted) for digit, shifted in zip("1234567890", "!@#$%^&*()"))
    + tuple(zip(_PUNCTUATION_KEYS, "-=[]\\;'`,./", '_+{}|:"~<>?'))
)

# Keys that type a character but have no shifted one.
US_UNSHIFTED: Tuple[Tuple[Key, str], ...] = (
    (Key.SPACEBAR, " "),
    (Key.ENTER, "\n"),
    (Key.TAB, "\t"),
)
