"""What a key does when remapped: the actions a config names, read from their TOML values.

A value is a key or a chord (``"esc"``, ``"ctrl+c"``), ``"none"``,
``"layer:NAME"`` (a layer while held), ``"toggle:NAME"``, ``"oneshot:MOD"``,
``"text:..."``, ``"macro:CHORD CHORD ..."``, or a table
``{tap = ..., hold = ..., mode = ..., tap_hold_ms = ..., typing_streak_ms = ...,
quick_tap_ms = ...}`` for a key that is one thing tapped and another held.
Each reader raises ``ValueError`` with the problem only; the config reader adds
where it is.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Mapping, Optional, Tuple, Union

from .._checks import is_whole
from ..keyboard.key_names import parse_key, parse_keys
from ..keyboard.keys import Key, is_modifier
from ..keyboard.layout import Layout, Step
from ..keyboard.text import _all_steps

__all__ = [
    "Action", "Keys", "Nothing", "Layer", "Toggle", "OneShot", "Text", "Macro", "TapHold",
    "MODES", "parse_action", "parse_chord", "milliseconds", "layers_named",
]

MODES = ("hold-on-other-key", "permissive", "tap-preferred")
MAX_CHORD_KEYS = 8  # more keys than a hand holds: a typing mistake
MAX_TEXT_CHARACTERS = 10_000
MAX_MACRO_CHORDS = 256
MAX_MS = 10_000  # a decision time longer than ten seconds is a mistake
_LAYER_NAME = re.compile(r"[A-Za-z0-9_-]{1,32}\Z")
_TAP_HOLD_FIELDS = ("tap", "hold", "mode", "tap_hold_ms", "typing_streak_ms", "quick_tap_ms")


@dataclass(frozen=True)
class Keys:
    """Keys held while the key is held: one key, or a chord pressed in order."""

    keys: Tuple[Key, ...]


@dataclass(frozen=True)
class Nothing:
    """The key is swallowed."""


@dataclass(frozen=True)
class Layer:
    """The layer ``name`` is on while the key is held."""

    name: str


@dataclass(frozen=True)
class Toggle:
    """Each press turns the layer ``name`` on or off."""

    name: str


@dataclass(frozen=True)
class OneShot:
    """Tapped, the modifiers go with the next key only; held, they are held."""

    keys: Tuple[Key, ...]


@dataclass(frozen=True)
class Text:
    """``text`` typed through the host's layout when the key goes down; ``steps`` are its keys."""

    text: str
    steps: Tuple[Step, ...]


@dataclass(frozen=True)
class Macro:
    """Each chord pressed and released in order when the key goes down."""

    chords: Tuple[Tuple[Key, ...], ...]


Simple = Union[Keys, Nothing, Layer, Toggle, OneShot, Text, Macro]


@dataclass(frozen=True)
class TapHold:
    """``tap`` when the key is tapped, ``hold`` when held; decided as ``mode`` says (see docs/remap.md)."""

    tap: Simple
    hold: Simple
    mode: str
    tap_hold_ms: int
    typing_streak_ms: int
    quick_tap_ms: int


Action = Union[Simple, TapHold]


def milliseconds(name: str, value: object, low: int = 0, high: int = MAX_MS) -> int:
    """A whole number of milliseconds from ``low`` to ``high``, or ``ValueError`` naming ``name``."""
    if not is_whole(value) or not low <= value <= high:
        raise ValueError(f"{name} is a whole number of milliseconds from {low} to {high}, not {value!r}")
    return value


def parse_chord(text: str) -> Tuple[Key, ...]:
    """The keys of one chord (``"ctrl+a"``), at most ``MAX_CHORD_KEYS`` of them, none twice."""
    keys = parse_keys(text.strip())
    if len(keys) > MAX_CHORD_KEYS:
        raise ValueError(f"a chord holds at most {MAX_CHORD_KEYS} keys, not {len(keys)}: {text!r}")
    if len(set(keys)) != len(keys):
        raise ValueError(f"a key is named twice in {text!r}")
    return keys


def _layer_name(kind: str, name: str) -> str:
    if not _LAYER_NAME.match(name):
        raise ValueError(f"{kind}: needs a layer name (letters, digits, _ and -, at most 32), not {name!r}")
    return name


def _simple(value: str, layout: Layout) -> Simple:
    kind, colon, rest = value.partition(":")
    if not colon or len(kind) < 2:  # "a", "ctrl+a", and ":" or ";" themselves
        if value.strip().lower() == "none":
            return Nothing()
        return Keys(parse_chord(value))
    kind = kind.strip().lower()
    if kind == "layer":
        return Layer(_layer_name("layer", rest))
    if kind == "toggle":
        return Toggle(_layer_name("toggle", rest))
    if kind == "oneshot":
        keys = parse_chord(rest)
        if not all(is_modifier(key) for key in keys):
            raise ValueError(f"oneshot: takes modifiers (shift, ctrl, alt, win), not {rest!r}")
        return OneShot(keys)
    if kind == "text":
        if not rest:
            raise ValueError("text: needs the text to type")
        if len(rest) > MAX_TEXT_CHARACTERS:
            raise ValueError(f"text: types at most {MAX_TEXT_CHARACTERS:,} characters, not {len(rest):,}")
        return Text(rest, tuple(_all_steps(rest, layout, (Key.RIGHTALT,))))
    if kind == "macro":
        chords = rest.split()
        if not chords:
            raise ValueError("macro: needs one or more chords, such as 'macro:ctrl+a ctrl+c'")
        if len(chords) > MAX_MACRO_CHORDS:
            raise ValueError(f"macro: holds at most {MAX_MACRO_CHORDS} chords, not {len(chords)}")
        return Macro(tuple(parse_chord(chord) for chord in chords))
    raise ValueError(
        f"unknown action {value!r}: an action is a key or chord, 'none', 'layer:NAME', 'toggle:NAME', "
        "'oneshot:MOD', 'text:...', 'macro:...' or a table {tap = ..., hold = ...}"
    )


def _tap_hold(table: Mapping[str, object], layout: Layout, defaults: Mapping[str, object]) -> TapHold:
    unknown = [name for name in table if name not in _TAP_HOLD_FIELDS]
    if unknown:
        raise ValueError(f"unknown field {unknown[0]!r} in a tap-hold; the fields are {', '.join(_TAP_HOLD_FIELDS)}")
    parts = []
    for side in ("tap", "hold"):
        if side not in table:
            raise ValueError(f"a tap-hold needs both tap and hold; {side} is missing")
        value = table[side]
        if not isinstance(value, str):
            raise ValueError(f"{side} is an action written as a string, not {type(value).__name__}")
        parts.append(_simple(value, layout))
    mode = table.get("mode", defaults["mode"])
    if mode not in MODES:
        raise ValueError(f"mode is one of {', '.join(map(repr, MODES))}, not {mode!r}")
    return TapHold(
        parts[0],
        parts[1],
        str(mode),
        milliseconds("tap_hold_ms", table.get("tap_hold_ms", defaults["tap_hold_ms"]), 1),
        milliseconds("typing_streak_ms", table.get("typing_streak_ms", defaults["typing_streak_ms"])),
        milliseconds("quick_tap_ms", table.get("quick_tap_ms", defaults["quick_tap_ms"])),
    )


def parse_action(value: object, layout: Layout, defaults: Mapping[str, object], *, tap_hold: bool = True) -> Action:
    """The action a config value names; ``defaults`` gives a tap-hold the settings it leaves out."""
    if isinstance(value, str):
        return _simple(value, layout)
    if isinstance(value, dict) and tap_hold:
        return _tap_hold(value, layout, defaults)
    wanted = "a string or a table {tap = ..., hold = ...}" if tap_hold else "a string"
    raise ValueError(f"an action here is {wanted}, not {type(value).__name__}")


def layers_named(action: Action) -> Tuple[str, ...]:
    """The layers an action turns on or toggles."""
    if isinstance(action, TapHold):
        return layers_named(action.tap) + layers_named(action.hold)
    if isinstance(action, (Layer, Toggle)):
        return (action.name,)
    return ()


def leader_key(value: object) -> Optional[Key]:
    if value is None:
        return None
    if not isinstance(value, str):
        raise ValueError(f"key is a key name, not {type(value).__name__}")
    return parse_key(value)
