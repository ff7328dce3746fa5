"""Turning the names people type into keys and buttons.

A key name is matched without regard to case, with optional angle brackets
(``"<ctrl>"``): first against the ``Key`` member names (``"enter"``,
``"f5"``, ``"leftshift"``) but for ``"return"``, which is Enter as in every
other input library (the usage 0x9E that ``Key.RETURN`` names, which hosts
ignore, is ``"hid_return"``), then against the common short names below
(``"ctrl"``, ``"esc"``, ``"win"``), then as the character printed on a US
key (``"a"``, ``"-"``, ``"/"``). A name that matches nothing raises
``ValueError`` listing the closest accepted names.
"""

from __future__ import annotations

import difflib
from typing import Dict, FrozenSet, Iterable, List, Sequence, Tuple, Union

from .._checks import is_whole
from ._us_legends import US_LEGENDS, US_UNSHIFTED
from .keys import Button, Key

__all__ = ["KeyLike", "ButtonLike", "parse_key", "parse_keys", "parse_button", "key_names", "parse_key_choices"]

KeyLike = Union[Key, int, str]
ButtonLike = Union[Button, int, str]

# Modifier names that do not say which side: pressing one presses the left key, and a
# hotkey takes either key for it.
_EITHER_SIDE: Dict[str, Key] = {
    **dict.fromkeys(("ctrl", "control"), Key.LEFTCONTROL),
    "shift": Key.LEFTSHIFT,
    **dict.fromkeys(("alt", "option"), Key.LEFTALT),
    **dict.fromkeys(("win", "cmd", "command", "super", "meta", "gui"), Key.LEFT_GUI),
}
_RIGHT_OF_LEFT = Key.RIGHTCONTROL - Key.LEFTCONTROL  # each right modifier is its left one plus 4

_KEY_ALIASES: Dict[str, Key] = {
    **_EITHER_SIDE,
    **dict.fromkeys(("lctrl", "ctrl_l", "left_ctrl"), Key.LEFTCONTROL),
    **dict.fromkeys(("rctrl", "ctrl_r", "right_ctrl"), Key.RIGHTCONTROL),
    **dict.fromkeys(("lshift", "shift_l", "left_shift"), Key.LEFTSHIFT),
    **dict.fromkeys(("rshift", "shift_r", "right_shift"), Key.RIGHTSHIFT),
    **dict.fromkeys(("lalt", "alt_l", "left_alt"), Key.LEFTALT),
    **dict.fromkeys(("ralt", "alt_r", "right_alt", "altgr", "alt_gr"), Key.RIGHTALT),
    **dict.fromkeys(("lwin", "win_l", "cmd_l"), Key.LEFT_GUI),
    **dict.fromkeys(("rwin", "win_r", "cmd_r"), Key.RIGHT_GUI),
    "esc": Key.ESCAPE,
    "space": Key.SPACEBAR,
    "del": Key.DELETE,
    "ins": Key.INSERT,
    "end": Key.END1,
    **dict.fromkeys(("pgup", "page_up"), Key.PAGEUP),
    **dict.fromkeys(("pgdn", "page_down"), Key.PAGEDOWN),
    "up": Key.UPARROW,
    "down": Key.DOWNARROW,
    "left": Key.LEFTARROW,
    "right": Key.RIGHTARROW,
    **dict.fromkeys(("caps", "capslock"), Key.CAPS_LOCK),
    **dict.fromkeys(("numlock", "num_lock"), Key.KEYPAD_NUM_LOCK_AND_CLEAR),
    "scrolllock": Key.SCROLL_LOCK,
    **dict.fromkeys(("prtsc", "prtscr", "print_screen"), Key.PRINTSCREEN),
    **dict.fromkeys(("apps", "context_menu"), Key.APPLICATION),
    "minus": Key.MINUS_UNDERSCORE,
    **dict.fromkeys(("equal", "equals", "plus"), Key.EQUAL_PLUS),
    **dict.fromkeys(("lbracket", "bracketleft"), Key.OBRACKET_AND_OBRACE),
    **dict.fromkeys(("rbracket", "bracketright"), Key.CBRACKET_AND_CBRACE),
    "backslash": Key.BACKSLASH_VERTICAL_BAR,
    "semicolon": Key.SEMICOLON_COLON,
    **dict.fromkeys(("quote", "apostrophe"), Key.SINGLE_AND_DOUBLE_QUOTE),
    **dict.fromkeys(("grave", "backtick"), Key.GRAVE_ACCENT_AND_TILDE),
    "comma": Key.COMMA_AND_LESS,
    **dict.fromkeys(("period", "dot"), Key.DOT_GREATER),
    "slash": Key.SLASH_QUESTION,
    "hid_return": Key.RETURN,
}

# Each side's modifiers as other remappers' configs spell them, so a config moves over as it is.
# Accepted, but never offered as a close match: the names above read better.
_OTHER_REMAPPERS: Dict[str, Key] = {
    **dict.fromkeys(("leftctrl", "lctl"), Key.LEFTCONTROL),
    **dict.fromkeys(("rightctrl", "rctl"), Key.RIGHTCONTROL),
    "lsft": Key.LEFTSHIFT,
    "rsft": Key.RIGHTSHIFT,
    **dict.fromkeys(("leftmeta", "lmeta", "lmet", "leftwin", "leftgui", "lgui", "leftsuper"), Key.LEFT_GUI),
    **dict.fromkeys(("rightmeta", "rmeta", "rmet", "rightwin", "rightgui", "rgui", "rightsuper"), Key.RIGHT_GUI),
}

# Names that mean another key than the member they spell, as people expect them to.
_NAMES_OVER_MEMBERS: Dict[str, Key] = {"return": Key.ENTER}
_SHOWN_AS: Dict[Key, str] = {Key.RETURN: "hid_return"}

# Characters name their key; upper-case letters are covered by ignoring case.
_KEY_CHARACTERS: Dict[str, Key] = {
    **{plain: key for key, plain, _ in US_LEGENDS},
    **{char: key for key, char in US_UNSHIFTED},
}

_BUTTON_NAMES: Dict[str, Button] = {
    "left": Button.LEFT,
    "right": Button.RIGHT,
    "middle": Button.MIDDLE,
    **dict.fromkeys(("side1", "back", "x1"), Button.SIDE1),
    **dict.fromkeys(("side2", "forward", "x2"), Button.SIDE2),
}

def _normalise(name: str) -> str:
    text = name.strip().lower()
    if len(text) > 2 and text.startswith("<") and text.endswith(">"):
        text = text[1:-1]
    return text.replace(" ", "_").replace("-", "_")


def _unknown(kind: str, name: str, accepted: Iterable[str]) -> ValueError:
    close = difflib.get_close_matches(_normalise(name), accepted, n=3, cutoff=0.6)
    if not close:
        return ValueError(f"unknown {kind} name {name!r}; no close match")
    quoted = [repr(match) for match in close]
    choices = quoted[0] if len(quoted) == 1 else ", ".join(quoted[:-1]) + " or " + quoted[-1]
    return ValueError(f"unknown {kind} name {name!r}; did you mean {choices}?")


def key_names() -> Tuple[str, ...]:
    """Every name ``parse_key`` accepts besides single characters, lower case, sorted."""
    return tuple(sorted({*_suggested_names(), *_OTHER_REMAPPERS}))


def _suggested_names() -> Tuple[str, ...]:
    return tuple({*(name.lower() for name in Key.__members__), *_KEY_ALIASES})


def shown_name(key: Key) -> str:
    """The name a key is shown by, which ``parse_key`` reads back as that key: its member's
    name in lower case, but ``"hid_return"`` for ``Key.RETURN``."""
    return _SHOWN_AS.get(key, key.name.lower())


def parse_key(key: KeyLike) -> Key:
    """The ``Key`` for a name (see the module notes), a ``Key``, or a key value."""
    if isinstance(key, str):
        return _key_from_name(key)
    _check_int("key", key)
    try:
        return Key(key)
    except ValueError:
        raise ValueError(f"no key has the value {key:#x}") from None


def _key_from_name(name: str) -> Key:
    char = name.lower() if len(name) == 1 else name.strip().lower()
    if len(char) == 1 and char in _KEY_CHARACTERS:
        return _KEY_CHARACTERS[char]
    text = _normalise(name)
    if text in _NAMES_OVER_MEMBERS:
        return _NAMES_OVER_MEMBERS[text]
    member = Key.__members__.get(text.upper())
    if member is not None:
        return member
    alias = _KEY_ALIASES.get(text) or _OTHER_REMAPPERS.get(text)
    if alias is not None:
        return alias
    raise _unknown("key", name, sorted(_suggested_names()))


def parse_keys(*keys: KeyLike) -> Tuple[Key, ...]:
    """The keys of one or more names, chords (``"ctrl+alt+t"``), ``Key`` members or values, in order."""
    parsed: List[Key] = []
    for key in keys:
        if isinstance(key, str) and "+" in key and len(key) > 1:
            parsed.extend(_keys_from_chord(key))
        else:
            parsed.append(parse_key(key))
    return tuple(parsed)


def _chord_parts(chord: str) -> List[str]:
    parts = chord.split("+")
    if any(not part.strip() for part in parts):
        raise ValueError(f"empty key name in {chord!r}; write 'plus' for the + key")
    return parts


def _keys_from_chord(chord: str) -> Tuple[Key, ...]:
    return tuple(_key_from_name(part) for part in _chord_parts(chord))


def parse_key_choices(*keys: KeyLike) -> Tuple[FrozenSet[Key], ...]:
    """As ``parse_keys``, each key as the set of keys that count for it when the keyboard is
    read: a modifier named without a side (``"ctrl"``, ``"shift"``, ``"alt"``, ``"win"``)
    is either the left or the right key; every other name is its one key."""
    choices: List[FrozenSet[Key]] = []
    for key in keys:
        names: Sequence[KeyLike] = [key]
        if isinstance(key, str) and "+" in key and len(key) > 1:
            names = _chord_parts(key)
        for name in names:
            either = _EITHER_SIDE.get(_normalise(name)) if isinstance(name, str) and len(name) > 1 else None
            if either is not None:
                choices.append(frozenset((either, Key(either + _RIGHT_OF_LEFT))))
            else:
                choices.append(frozenset((_key_from_name(name) if isinstance(name, str) else parse_key(name),)))
    return tuple(choices)


def parse_button(button: ButtonLike) -> Button:
    """The ``Button`` for a name (``"left"``, ``"right"``, ``"middle"``, ``"side1"``/``"back"``,
    ``"side2"``/``"forward"``), a ``Button``, or its bit value."""
    if isinstance(button, str):
        found = _BUTTON_NAMES.get(_normalise(button))
        if found is None:
            raise _unknown("button", button, _BUTTON_NAMES)
        return found
    _check_int("button", button)
    for member in Button:
        if member == button:
            return member
    raise ValueError(f"no single button has the value {button:#x}")


def _check_int(kind: str, value: object) -> None:
    if not is_whole(value):
        raise TypeError(f"a {kind} is a name or an int, not {type(value).__name__}")
