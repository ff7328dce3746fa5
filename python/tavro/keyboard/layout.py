"""Typing layouts: which keys type each character on a host with that layout.

The box sends key positions, not characters: what appears depends on the
keyboard layout the host is set to, so text is typed through a ``Layout``
that matches it. The built-in ones (``layouts()``: ``"us"``, ``"us-intl"``,
``"uk"``, ``"de"``, ``"fr"``, ``"es"``, ``"it"``, ``"se"``, ``"no"``,
``"dk"``) are each one table in ``tavro.keyboard.layouts``; others are
registered by name::

    register_layout("mine", {**get_layout("us"), "z": "y", "y": "z", "@": "altgr+q"})

A stroke is given as a chord text (``"shift+a"``), as a sequence of keys, or
as a ``Stroke``; modifiers go first and the character's own key last. A
character typed with a dead key is the dead key's chord, a space, then the
base character's chord (``"ê": "lbracket e"``); the dead keys themselves are
named by the accent they show alone (``dead_keys={"^": "lbracket"}``).
"""

from __future__ import annotations

import importlib
from types import MappingProxyType
from typing import Dict, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from .key_names import KeyLike, parse_keys
from .keys import Key, is_modifier

__all__ = ["Stroke", "DeadKey", "Layout", "register_layout", "get_layout", "layouts", "layout_names", "make_stroke"]


class Stroke(NamedTuple):
    """One character's keys: ``key`` pressed while ``modifiers`` are held, after the
    ``dead`` key's stroke when the character needs one."""

    key: Key
    modifiers: Tuple[Key, ...] = ()
    dead: Optional[Stroke] = None


class DeadKey(NamedTuple):
    """What a dead key does on the host: ``accent`` alone (before a space or a
    character it does not combine with), ``compose[base]`` before ``base``."""

    accent: str
    compose: Mapping[str, str]


StrokeSpec = Union[Stroke, str, Sequence[KeyLike]]

# One typing step: the key's value and its modifiers' values, as plain ints.
Step = Tuple[int, Tuple[int, ...]]

SPACE_STROKE = Stroke(Key.SPACEBAR)


class Layout(Mapping[str, Stroke]):
    """A typing layout: the ``Stroke`` for each character it can type, its
    ``dead_keys`` (each dead key's stroke -> its ``DeadKey``), and its
    ``legend``: what every key it knows types on each level (a ``Stroke``
    without ``dead`` -> the character), second keys for a character included,
    as a host reads them. Immutable."""

    def __init__(
        self,
        name: str,
        strokes: Mapping[str, Stroke],
        dead_keys: Mapping[Stroke, DeadKey],
        legend: Optional[Mapping[Stroke, str]] = None,
    ) -> None:
        self.name = name
        self._strokes: Dict[str, Stroke] = dict(strokes)
        self.dead_keys: Mapping[Stroke, DeadKey] = MappingProxyType(dict(dead_keys))
        if legend is None:
            legend = {stroke: char for char, stroke in reversed(list(strokes.items())) if stroke.dead is None}
        self.legend: Mapping[Stroke, str] = MappingProxyType(dict(legend))
        self._steps: Dict[Tuple[int, ...], Dict[str, Tuple[Step, ...]]] = {}
        self._single_steps: Dict[Tuple[int, ...], Dict[str, Step]] = {}

    @classmethod
    def from_parts(
        cls,
        name: str,
        direct: Mapping[str, Stroke],
        dead_strokes: Mapping[str, Stroke],
        compositions: Mapping[str, Mapping[str, str]],
        legend: Optional[Mapping[Stroke, str]] = None,
    ) -> Layout:
        """A layout from the characters keys type directly (``Stroke`` values without
        ``dead``), the dead keys by accent, and each accent's base -> composed
        characters. A character with a stroke of its own is typed with it; one
        only a dead key makes is typed as the dead key, then its base. ``legend``
        defaults to what ``direct`` says."""
        strokes = dict(direct)
        dead_keys: Dict[Stroke, DeadKey] = {}
        typed_by = {stroke: char for char, stroke in direct.items()}
        for accent, dead in dead_strokes.items():
            if dead in typed_by:
                raise ValueError(f"{name}: the dead key {accent!r} is the key that types {typed_by[dead]!r}")
            composed = dict(compositions.get(accent, {}))
            dead_keys[dead] = DeadKey(accent, MappingProxyType(composed))
            strokes.setdefault(accent, SPACE_STROKE._replace(dead=dead))
            for base, char in composed.items():
                base_stroke = direct.get(base)
                if base_stroke is None:
                    raise ValueError(f"{name}: {char!r} is {accent!r} then {base!r}, which no key types")
                strokes.setdefault(char, base_stroke._replace(dead=dead))
        unknown = set(compositions) - set(dead_strokes)
        if unknown:
            raise ValueError(f"{name}: no dead key shows {', '.join(map(repr, sorted(unknown)))}")
        return cls(name, strokes, dead_keys, legend)

    def __getitem__(self, char: str) -> Stroke:
        return self._strokes[char]

    def __iter__(self) -> Iterator[str]:
        return iter(self._strokes)

    def __len__(self) -> int:
        return len(self._strokes)

    def __contains__(self, char: object) -> bool:
        return char in self._strokes

    def __repr__(self) -> str:
        return f"<Layout {self.name!r}: {len(self)} characters, {len(self.dead_keys)} dead keys>"

    def steps(self, altgr: Tuple[Key, ...] = (Key.RIGHTALT,)) -> Mapping[str, Tuple[Step, ...]]:
        """Each character's typing steps, AltGr held as the keys ``altgr``; made once per choice."""
        key = tuple(int(k) for k in altgr)
        found = self._steps.get(key)
        if found is None:
            found = self._steps[key] = {char: _steps_of(stroke, key) for char, stroke in self._strokes.items()}
        return found

    def single_steps(self, altgr: Tuple[Key, ...] = (Key.RIGHTALT,)) -> Mapping[str, Step]:
        """The step of each character typed in one (no dead key), as ``steps`` gives it."""
        key = tuple(int(k) for k in altgr)
        found = self._single_steps.get(key)
        if found is None:
            every = self.steps(altgr)
            found = self._single_steps[key] = {char: steps[0] for char, steps in every.items() if len(steps) == 1}
        return found


def _steps_of(stroke: Stroke, altgr: Tuple[int, ...]) -> Tuple[Step, ...]:
    modifiers: List[int] = []
    for modifier in stroke.modifiers:
        modifiers.extend(altgr if modifier == Key.RIGHTALT else (int(modifier),))
    own: Step = (int(stroke.key), tuple(modifiers))
    return (own,) if stroke.dead is None else (*_steps_of(stroke.dead, altgr), own)


# Built-in layouts are read from their tables the first time they are asked for.
_BUILT_IN = {
    "us": "us",
    "us-intl": "us_intl",
    "uk": "uk",
    "de": "de",
    "fr": "fr",
    "es": "es",
    "it": "it",
    "se": "nordic",
    "no": "nordic",
    "dk": "nordic",
}
_layouts: Dict[str, Layout] = {}


def make_stroke(given: StrokeSpec) -> Stroke:
    """A ``Stroke`` from a chord text (``"shift+a"``, or ``"lbracket e"`` after a dead
    key), a key sequence or a ``Stroke``; checks its shape."""
    if isinstance(given, Stroke):
        dead = None if given.dead is None else make_stroke(given.dead)
        return _checked((*given.modifiers, given.key), given)._replace(dead=dead)
    if isinstance(given, str):
        chords = given.split()
        if len(chords) == 2 and not chords[0].endswith("+") and not chords[1].startswith("+"):
            return _checked(parse_keys(chords[1]), given)._replace(dead=_checked(parse_keys(chords[0]), given))
        return _checked(parse_keys(given), given)
    return _checked(parse_keys(*given), given)


def _checked(keys: Sequence[Key], given: object) -> Stroke:
    if not keys or is_modifier(keys[-1]) or not all(is_modifier(key) for key in keys[:-1]):
        raise ValueError(f"a stroke is modifiers then one other key, not {given!r}")
    return Stroke(keys[-1], tuple(keys[:-1]))


def register_layout(
    name: str, table: Mapping[str, StrokeSpec], *, dead_keys: Optional[Mapping[str, StrokeSpec]] = None
) -> Layout:
    """Adds (or replaces) the layout ``name``, checking every entry; returns it.

    ``dead_keys`` maps the accent each dead key shows alone to its stroke; a
    dead key used in ``table`` needs no entry there when ``table`` types its
    accent as the dead key then space.
    """
    layout = layout_from_table(name.lower(), table, dead_keys or {})
    _layouts[layout.name] = layout
    return layout


def layout_from_table(name: str, table: Mapping[str, StrokeSpec], dead_keys: Mapping[str, StrokeSpec]) -> Layout:
    """A ``Layout`` from a user's table, checked, without registering it."""
    direct: Dict[str, Stroke] = {}
    composed: Dict[str, Stroke] = {}
    for char, given in table.items():
        if not isinstance(char, str) or len(char) != 1:
            raise ValueError(f"layout keys are single characters, not {char!r}")
        stroke = make_stroke(given)
        (direct if stroke.dead is None else composed)[char] = stroke
    dead_strokes = {accent: _checked_dead(accent, make_stroke(given)) for accent, given in dead_keys.items()}
    by_stroke = {stroke: char for char, stroke in reversed(list(direct.items()))}  # the first character wins
    by_stroke[SPACE_STROKE] = " "
    accents = {stroke: accent for accent, stroke in dead_strokes.items()}
    bases_by_dead: Dict[Stroke, Dict[str, str]] = {}
    for char, stroke in composed.items():
        dead = stroke.dead
        assert dead is not None
        base = by_stroke.get(stroke._replace(dead=None))
        if base is None:
            raise ValueError(f"{name}: the key that {char!r} is typed with after its dead key types no character")
        if base == " ":
            accents.setdefault(dead, char)
        else:
            bases_by_dead.setdefault(dead, {})[base] = char
    for dead, bases in bases_by_dead.items():
        if dead not in accents:
            example = next(iter(bases.values()))
            raise ValueError(
                f"{name}: the dead key of {example!r} needs its accent, in dead_keys or as the dead key then space"
            )
    return Layout.from_parts(
        name,
        direct,
        {accent: dead for dead, accent in accents.items()},
        {accents[dead]: bases for dead, bases in bases_by_dead.items()},
    )


def _checked_dead(accent: str, stroke: Stroke) -> Stroke:
    if len(accent) != 1:
        raise ValueError(f"a dead key is named by the one character it shows alone, not {accent!r}")
    if stroke.dead is not None:
        raise ValueError(f"the dead key {accent!r} is one chord, not two")
    return stroke


def get_layout(name: str) -> Layout:
    """The layout registered or built in as ``name`` (case-insensitive)."""
    key = name.lower() if isinstance(name, str) else name
    found = _layouts.get(key)
    if found is not None:
        return found
    module = _BUILT_IN.get(key)
    if module is None:
        raise ValueError(f"unknown layout {name!r}; registered: {', '.join(layouts())}")
    tables = importlib.import_module(f"tavro.keyboard.layouts.{module}")
    built: Layout = tables.layout(key)
    _layouts[key] = built
    return built


def layouts() -> Tuple[str, ...]:
    """The names of every layout: the built-in ones and those registered, sorted."""
    return tuple(sorted({*_BUILT_IN, *_layouts}))


layout_names = layouts
"""The same as ``layouts``: the name this list had first."""
