"""Typing layouts: which key and modifiers type each character.

A layout is plain data, a mapping from each character to the keys that type
it. US is built in; others are registered by name::

    register_layout("de", {**layouts.US, "z": "y", "y": "z", "Z": "shift+y", "@": "altgr+q"})

A stroke may be given as a chord text (``"shift+a"``), as a sequence of keys,
or as a ``Stroke``; modifiers go first and the character's own key last.
"""

from __future__ import annotations

from types import MappingProxyType
from typing import Dict, Mapping, NamedTuple, Sequence, Tuple, Union

from .keys import Key, is_modifier
from .names import KeyLike, parse_keys
from .us_legends import US_LEGENDS, US_UNSHIFTED

__all__ = ["Stroke", "Layout", "US", "register_layout", "get_layout", "layout_names"]


class Stroke(NamedTuple):
    """One character's keys: ``key`` pressed while ``modifiers`` are held."""

    key: Key
    modifiers: Tuple[Key, ...] = ()


Layout = Mapping[str, Stroke]
StrokeSpec = Union[Stroke, str, Sequence[KeyLike]]

US: Layout = MappingProxyType({
    **{plain: Stroke(key) for key, plain, _ in US_LEGENDS},
    **{shifted: Stroke(key, (Key.LEFTSHIFT,)) for key, _, shifted in US_LEGENDS},
    **{char: Stroke(key) for key, char in US_UNSHIFTED},
})

_layouts: Dict[str, Layout] = {"us": US}


def make_stroke(given: StrokeSpec) -> Stroke:
    """A ``Stroke`` from a chord text, a key sequence or a ``Stroke``; checks its shape."""
    if isinstance(given, Stroke):
        keys = (*given.modifiers, given.key)
    elif isinstance(given, str):
        keys = parse_keys(given)
    else:
        keys = parse_keys(*given)
    if not keys or is_modifier(keys[-1]) or not all(is_modifier(key) for key in keys[:-1]):
        raise ValueError(f"a stroke is modifiers then one other key, not {given!r}")
    return Stroke(keys[-1], tuple(keys[:-1]))


def register_layout(name: str, table: Mapping[str, StrokeSpec]) -> Layout:
    """Adds (or replaces) the layout ``name``, checking every entry; returns it."""
    for char in table:
        if len(char) != 1:
            raise ValueError(f"layout keys are single characters, not {char!r}")
    layout: Layout = MappingProxyType({char: make_stroke(given) for char, given in table.items()})
    _layouts[name.lower()] = layout
    return layout


def get_layout(name: str) -> Layout:
    """The layout registered as ``name`` (case-insensitive)."""
    try:
        return _layouts[name.lower()]
    except KeyError:
        raise ValueError(f"unknown layout {name!r}; registered: {', '.join(layout_names())}") from None


def layout_names() -> Tuple[str, ...]:
    return tuple(sorted(_layouts))
