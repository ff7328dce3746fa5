"""Key and button names: ``Key`` mirrors the ``tavro_net.KEY_*`` constants.

``Key`` is built at import from the constants the extension registers, in
their order, so it can never disagree with the module: ``Key.A`` is
``tavro_net.KEY_A``, ``Key.LEFTSHIFT`` is ``tavro_net.KEY_LEFTSHIFT``. The
digit keys keep their names too, which are not identifiers: ``Key["1"]``,
``Key["1_EXCLAMATION_MARK"]`` (the same member, as the two constants share a
value).

Type checkers cannot run that import, so they read the listing under
``TYPE_CHECKING`` instead; it carries names only, no values, and a test keeps
it equal to the module's identifier-shaped names.
"""

from __future__ import annotations

from enum import IntEnum, IntFlag
from typing import TYPE_CHECKING, cast

import tavro_net

__all__ = ["Key", "Button", "is_modifier", "modifier_bit"]

FIRST_MODIFIER = 0xE0
LAST_MODIFIER = 0xE7


def _key_enum() -> type[IntEnum]:
    members = [
        (name[len("KEY_"):], int(getattr(tavro_net, name)))
        for name in tavro_net.__all__
        if name.startswith("KEY_")
    ]
    # The functional form makes a class; type checkers read the call as a value.
    return cast("type[IntEnum]", IntEnum("Key", members, module=__name__))


if TYPE_CHECKING:
    from enum import auto

    class Key(IntEnum):
        A = auto()
        B = auto()
        C = auto()
        D = auto()
        E = auto()
        F = auto()
        G = auto()
        H = auto()
        I = auto()
        J = auto()
        K = auto()
        L = auto()
        M = auto()
        N = auto()
        O = auto()
        P = auto()
        Q = auto()
        R = auto()
        S = auto()
        T = auto()
        U = auto()
        V = auto()
        W = auto()
        X = auto()
        Y = auto()
        Z = auto()
        ENTER = auto()
        ESCAPE = auto()
        BACKSPACE = auto()
        TAB = auto()
        SPACEBAR = auto()
        CAPS_LOCK = auto()
        F1 = auto()
        F2 = auto()
        F3 = auto()
        F4 = auto()
        F5 = auto()
        F6 = auto()
        F7 = auto()
        F8 = auto()
        F9 = auto()
        F10 = auto()
        F11 = auto()
        F12 = auto()
        LEFTCONTROL = auto()
        LEFTSHIFT = auto()
        LEFTALT = auto()
        LEFT_GUI = auto()
        RIGHTCONTROL = auto()
        RIGHTSHIFT = auto()
        RIGHTALT = auto()
        RIGHT_GUI = auto()
        NONE = auto()
        ERRORROLLOVER = auto()
        POSTFAIL = auto()
        ERRORUNDEFINED = auto()
        MINUS_UNDERSCORE = auto()
        EQUAL_PLUS = auto()
        OBRACKET_AND_OBRACE = auto()
        CBRACKET_AND_CBRACE = auto()
        BACKSLASH_VERTICAL_BAR = auto()
        NONUS_NUMBER_SIGN_TILDE = auto()
        SEMICOLON_COLON = auto()
        SINGLE_AND_DOUBLE_QUOTE = auto()
        GRAVE_ACCENT_AND_TILDE = auto()
        COMMA_AND_LESS = auto()
        DOT_GREATER = auto()
        SLASH_QUESTION = auto()
        PRINTSCREEN = auto()
        SCROLL_LOCK = auto()
        PAUSE = auto()
        INSERT = auto()
        HOME = auto()
        PAGEUP = auto()
        DELETE = auto()
        END1 = auto()
        PAGEDOWN = auto()
        RIGHTARROW = auto()
        LEFTARROW = auto()
        DOWNARROW = auto()
        UPARROW = auto()
        KEYPAD_NUM_LOCK_AND_CLEAR = auto()
        KEYPAD_SLASH = auto()
        KEYPAD_ASTERIKS = auto()
        KEYPAD_MINUS = auto()
        KEYPAD_PLUS = auto()
        KEYPAD_ENTER = auto()
        KEYPAD_1_END = auto()
        KEYPAD_2_DOWN_ARROW = auto()
        KEYPAD_3_PAGEDN = auto()
        KEYPAD_4_LEFT_ARROW = auto()
        KEYPAD_5 = auto()
        KEYPAD_6_RIGHT_ARROW = auto()
        KEYPAD_7_HOME = auto()
        KEYPAD_8_UP_ARROW = auto()
        KEYPAD_9_PAGEUP = auto()
        KEYPAD_0_INSERT = auto()
        KEYPAD_DECIMAL_SEPARATOR_DELETE = auto()
        NONUS_BACK_SLASH_VERTICAL_BAR = auto()
        APPLICATION = auto()
        POWER = auto()
        KEYPAD_EQUAL = auto()
        F13 = auto()
        F14 = auto()
        F15 = auto()
        F16 = auto()
        F17 = auto()
        F18 = auto()
        F19 = auto()
        F20 = auto()
        F21 = auto()
        F22 = auto()
        F23 = auto()
        F24 = auto()
        EXECUTE = auto()
        HELP = auto()
        MENU = auto()
        SELECT = auto()
        STOP = auto()
        AGAIN = auto()
        UNDO = auto()
        CUT = auto()
        COPY = auto()
        PASTE = auto()
        FIND = auto()
        MUTE = auto()
        VOLUME_UP = auto()
        VOLUME_DOWN = auto()
        LOCKING_CAPS_LOCK = auto()
        LOCKING_NUM_LOCK = auto()
        LOCKING_SCROLL_LOCK = auto()
        KEYPAD_COMMA = auto()
        KEYPAD_EQUAL_SIGN = auto()
        INTERNATIONAL1 = auto()
        INTERNATIONAL2 = auto()
        INTERNATIONAL3 = auto()
        INTERNATIONAL4 = auto()
        INTERNATIONAL5 = auto()
        INTERNATIONAL6 = auto()
        INTERNATIONAL7 = auto()
        INTERNATIONAL8 = auto()
        INTERNATIONAL9 = auto()
        LANG1 = auto()
        LANG2 = auto()
        LANG3 = auto()
        LANG4 = auto()
        LANG5 = auto()
        LANG6 = auto()
        LANG7 = auto()
        LANG8 = auto()
        LANG9 = auto()
        ALTERNATE_ERASE = auto()
        SYSREQ = auto()
        CANCEL = auto()
        CLEAR = auto()
        PRIOR = auto()
        RETURN = auto()
        SEPARATOR = auto()
        OUT = auto()
        OPER = auto()
        CLEAR_AGAIN = auto()
        CRSEL = auto()
        EXSEL = auto()
        KEYPAD_00 = auto()
        KEYPAD_000 = auto()
        THOUSANDS_SEPARATOR = auto()
        DECIMAL_SEPARATOR = auto()
        CURRENCY_UNIT = auto()
        CURRENCY_SUB_UNIT = auto()
        KEYPAD_OPARENTHESIS = auto()
        KEYPAD_CPARENTHESIS = auto()
        KEYPAD_OBRACE = auto()
        KEYPAD_CBRACE = auto()
        KEYPAD_TAB = auto()
        KEYPAD_BACKSPACE = auto()
        KEYPAD_A = auto()
        KEYPAD_B = auto()
        KEYPAD_C = auto()
        KEYPAD_D = auto()
        KEYPAD_E = auto()
        KEYPAD_F = auto()
        KEYPAD_XOR = auto()
        KEYPAD_CARET = auto()
        KEYPAD_PERCENT = auto()
        KEYPAD_LESS = auto()
        KEYPAD_GREATER = auto()
        KEYPAD_AMPERSAND = auto()
        KEYPAD_LOGICAL_AND = auto()
        KEYPAD_VERTICAL_BAR = auto()
        KEYPAD_LOGIACL_OR = auto()
        KEYPAD_COLON = auto()
        KEYPAD_NUMBER_SIGN = auto()
        KEYPAD_SPACE = auto()
        KEYPAD_AT = auto()
        KEYPAD_EXCLAMATION_MARK = auto()
        KEYPAD_MEMORY_STORE = auto()
        KEYPAD_MEMORY_RECALL = auto()
        KEYPAD_MEMORY_CLEAR = auto()
        KEYPAD_MEMORY_ADD = auto()
        KEYPAD_MEMORY_SUBTRACT = auto()
        KEYPAD_MEMORY_MULTIPLY = auto()
        KEYPAD_MEMORY_DIVIDE = auto()
        KEYPAD_PLUSMINUS = auto()
        KEYPAD_CLEAR = auto()
        KEYPAD_CLEAR_ENTRY = auto()
        KEYPAD_BINARY = auto()
        KEYPAD_OCTAL = auto()
        KEYPAD_DECIMAL = auto()
        KEYPAD_HEXADECIMAL = auto()

else:
    Key = _key_enum()
    Key.__doc__ = "USB HID keyboard usages, named as the tavro_net.KEY_* constants without the prefix."


class Button(IntFlag):
    """Mouse buttons, with the bit each one has in a mouse report."""

    LEFT = 0x01
    RIGHT = 0x02
    MIDDLE = 0x04
    SIDE1 = 0x08
    SIDE2 = 0x10


def is_modifier(key: int) -> bool:
    """True for the eight modifier keys (left and right control, shift, alt, GUI)."""
    return FIRST_MODIFIER <= key <= LAST_MODIFIER


def modifier_bit(key: int) -> int:
    """The key's bit in a keyboard report's modifier byte; 0 for a non-modifier."""
    return 1 << (key - FIRST_MODIFIER) if is_modifier(key) else 0
