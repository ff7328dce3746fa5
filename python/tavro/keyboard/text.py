"""Typing text through a layout.

``"\\n"``, ``"\\r\\n"`` and a lone ``"\\r"`` each type one Enter, ``"\\t"`` a Tab.
Everything is checked before the first report leaves: the arguments, then
every character, so text is never typed with a hole in it.
"""

from __future__ import annotations

import time
from typing import List, Mapping, Sequence, Tuple, Union

from .._checks import real_in_range
from .._clients import KeyboardClient
from .._connection import Connection, split
from .key_names import KeyLike, parse_keys
from .keys import Key, is_modifier
from .layout import Layout, Step, Stroke, get_layout, layout_from_table, layouts

__all__ = ["type_text", "strokes_for", "MAX_INTERVAL_MS"]

MAX_INTERVAL_MS = 3_600_000  # an hour between characters; beyond that, a typing mistake
DEFAULT_ALTGR = "altgr"  # right alt

LayoutLike = Union[str, Layout, Mapping[str, Stroke]]
AltGrLike = Union[str, Sequence[KeyLike]]


def as_layout(layout: LayoutLike) -> Layout:
    """The ``Layout`` for a name, a ``Layout``, or any mapping of characters to ``Stroke`` values."""
    if isinstance(layout, Layout):
        return layout
    if isinstance(layout, str):
        return get_layout(layout)
    if isinstance(layout, Mapping):
        return layout_from_table("", layout, {})
    raise TypeError(f"layout is a layout's name or a Layout, not {type(layout).__name__}")


def altgr_keys(altgr: AltGrLike) -> Tuple[Key, ...]:
    """The modifiers that stand for AltGr: ``"altgr"`` (right alt) or, for hosts that
    read AltGr as ctrl+alt, ``"ctrl+alt"``."""
    keys = parse_keys(altgr) if isinstance(altgr, str) else parse_keys(*altgr)
    if not keys or not all(is_modifier(key) for key in keys):
        raise ValueError(f"altgr is one or more modifier keys, such as 'altgr' or 'ctrl+alt', not {altgr!r}")
    return keys


def _line_ends_as_enter(text: str) -> str:
    return text.replace("\r\n", "\n").replace("\r", "\n") if "\r" in text else text


def _untypeable(text: str, layout: Layout) -> ValueError:
    for position, char in enumerate(text):
        if _line_ends_as_enter(char) not in layout:
            break
    where = repr(layout.name) if layout.name else "the given layout"
    elsewhere = [name for name in layouts() if name != layout.name and char in get_layout(name)]
    hint = f" (it is in {', '.join(map(repr, elsewhere))})" if elsewhere else ""
    return ValueError(f"cannot type {char!r} (U+{ord(char):04X}) at position {position}: it is not in {where}{hint}")


def _steps(text: str, layout: Layout, altgr: Tuple[Key, ...]) -> List[Tuple[Step, ...]]:
    """The steps of each character of ``text``; ``ValueError`` for the first one the layout lacks."""
    by_char = layout.steps(altgr)
    try:
        return [by_char[char] for char in _line_ends_as_enter(text)]
    except KeyError:
        raise _untypeable(text, layout) from None


def _all_steps(text: str, layout: Layout, altgr: Tuple[Key, ...]) -> List[Step]:
    """Every step that types ``text``, in order; one list, made in one pass when no
    character needs a dead key (the common case, and the cheap one)."""
    typed = _line_ends_as_enter(text)
    single = layout.single_steps(altgr)
    try:
        return [single[char] for char in typed]
    except KeyError:
        pass
    return [step for plan in _steps(text, layout, altgr) for step in plan]


def strokes_for(text: str, layout: LayoutLike = "us") -> List[Stroke]:
    """The stroke of each character typed for ``text`` (one Enter per line end);
    ``ValueError`` naming the first character the layout cannot type, its position
    and the layout."""
    table = as_layout(layout)
    _steps(text, table, (Key.RIGHTALT,))
    return [table[char] for char in _line_ends_as_enter(text)]


def pause_seconds(interval_ms: object) -> float:
    """``interval_ms`` checked (a real number of milliseconds, 0 to ``MAX_INTERVAL_MS``), in seconds."""
    return real_in_range("interval_ms", interval_ms, 0, MAX_INTERVAL_MS, "a number of milliseconds") / 1000


def type_text(
    client: Union[KeyboardClient, Connection],
    text: str,
    *,
    layout: LayoutLike = "us",
    interval_ms: float = 0,
    altgr: AltGrLike = DEFAULT_ALTGR,
) -> None:
    """Types ``text`` as a host set to ``layout`` reads it: for each character, one
    report with its modifiers and key down, then one report with them released;
    a character made with a dead key is the dead key's two reports, then its base's.

    Every argument and every character is checked before anything is sent, so
    text the layout cannot fully type raises ``ValueError`` and sends nothing.
    Nothing waits unless ``interval_ms`` asks for a pause between characters.
    ``altgr="ctrl+alt"`` holds those for AltGr, for hosts that take it so.
    Given a ``Session``, a failed exchange raises the ``BoxError`` naming its box.
    """
    if not isinstance(text, str):
        raise TypeError(f"text is a str, not {type(text).__name__}")
    pause = pause_seconds(interval_ms)
    table = as_layout(layout)
    modifiers_for_altgr = altgr_keys(altgr)
    if pause:
        plans = _steps(text, table, modifiers_for_altgr)
        raw, box_errors = split(client)
        with box_errors:
            _type_with_pauses(raw, plans, pause)
    else:
        steps = _all_steps(text, table, modifiers_for_altgr)
        raw, box_errors = split(client)
        with box_errors:
            _type(raw, steps)


def _type(client: KeyboardClient, steps: Sequence[Step]) -> None:
    # The hot loop of typing: bound methods and plain ints, nothing made per step.
    down, up = client.keydown, client.keyup
    hold, let_go = client.update_keyboard_state_down, client.update_keyboard_state_up
    for key, modifiers in steps:
        if not modifiers:
            try:
                down(key)
            finally:
                up(key)
            continue
        for modifier in modifiers:
            hold(modifier)
        try:
            down(key)
        finally:
            for modifier in modifiers:
                let_go(modifier)
            up(key)


def _type_with_pauses(client: KeyboardClient, plans: Sequence[Tuple[Step, ...]], pause: float) -> None:
    for index, plan in enumerate(plans):
        if index:
            time.sleep(pause)
        _type(client, plan)
