"""Typing text through a layout.

``"\\n"``, ``"\\r\\n"`` and a lone ``"\\r"`` each type one Enter, ``"\\t"`` a Tab.
Everything is checked before the first report leaves: the arguments, then
every character, so text is never typed with a hole in it. However typing
ends (an error, Ctrl+C, the stop chord), the key and modifiers of the
character under way are released.
"""

from __future__ import annotations

import time
from typing import Callable, List, Mapping, Optional, Sequence, Tuple, Union

from .._checks import real_in_range
from .._clients import KeyboardClient
from .._connection import Connection, split
from ..errors import add_failure
from .chords import release_keys
from .key_names import KeyLike, parse_keys
from .keys import Key, is_modifier
from .layout import Layout, Step, Stroke, get_layout, layout_from_table, layouts
from .pace import DEFAULT_PACE, Pace, get_pace

__all__ = ["type_text", "strokes_for", "MAX_INTERVAL_MS"]

MAX_INTERVAL_MS = 3_600_000  # an hour between characters; beyond that, a typing mistake
DEFAULT_ALTGR = "altgr"  # right alt

LayoutLike = Union[str, Layout, Mapping[str, Stroke]]
AltGrLike = Union[str, Sequence[KeyLike]]
Progress = Callable[[int, int], object]  # (characters typed, characters in all)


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
    pace: str = DEFAULT_PACE,
    progress: Optional[Progress] = None,
) -> None:
    """Types ``text`` as a host set to ``layout`` reads it: for each character, one
    report with its modifiers and key down, then one report with them released;
    a character made with a dead key is the dead key's two reports, then its base's.

    ``pace`` is how fast (``tavro.paces()``): ``"fast"`` (the default) waits for
    nothing; ``"steady"``, ``"remote"`` and ``"bios"``, for hosts that drop keys at
    full speed, send each modifier in a report of its own and hold every key and
    wait between keys for the pace's times. ``interval_ms`` adds a pause between
    characters. ``progress(typed, total)`` is called after each character (a line
    end counts once). However typing ends (an error, Ctrl+C, the stop chord), the
    key and modifiers of the character under way are released.

    Every argument and every character is checked before anything is sent, so
    text the layout cannot fully type raises ``ValueError`` and sends nothing; so
    does an unknown pace, naming the paces.
    ``altgr="ctrl+alt"`` holds those for AltGr, for hosts that take it so.
    Given a ``Session``, a failed exchange raises the ``BoxError`` naming its box.
    """
    if not isinstance(text, str):
        raise TypeError(f"text is a str, not {type(text).__name__}")
    pause = pause_seconds(interval_ms)
    timing = get_pace(pace)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress is called with (typed, total), not a {type(progress).__name__}")
    table = as_layout(layout)
    modifiers_for_altgr = altgr_keys(altgr)
    raw, box_errors = split(client)
    if not timing.is_immediate or pause or progress is not None:
        plans = _steps(text, table, modifiers_for_altgr)
        steps: Sequence[Step] = [step for plan in plans for step in plan]
    else:
        steps = _all_steps(text, table, modifiers_for_altgr)
    with box_errors:
        try:
            if not timing.is_immediate:
                _type_paced(raw, plans, timing, pause, progress)
            elif pause or progress is not None:
                _type_with_pauses(raw, plans, pause, progress)
            else:
                _type(raw, steps)
        except BaseException as error:
            if not isinstance(error, Exception):  # Ctrl+C, the stop chord, SIGTERM: not a failed exchange
                _let_go(raw, steps, error)
            raise


def _let_go(client: KeyboardClient, steps: Sequence[Step], error: BaseException) -> None:
    """Typing was cut short (an error, Ctrl+C, the stop chord), perhaps inside the ``finally``
    that releases a key: one report without any key or modifier of the text, so none stays held."""
    keys = {key for key, _ in steps}.union(*(modifiers for _, modifiers in steps))
    if not keys:
        return
    try:
        for key in keys:
            client.update_keyboard_state_up(key)
        client.keyup(next(iter(keys)))
    except BaseException as failure:
        add_failure(error, failure)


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
        try:
            # inside the try: an interrupt between two of these must not leave a
            # modifier in the client's report for the next one it sends
            for modifier in modifiers:
                hold(modifier)
            down(key)
        finally:
            for modifier in modifiers:
                let_go(modifier)
            up(key)


def _type_with_pauses(
    client: KeyboardClient, plans: Sequence[Tuple[Step, ...]], pause: float, progress: Optional[Progress]
) -> None:
    total = len(plans)
    for index, plan in enumerate(plans):
        if index and pause:
            time.sleep(pause)
        _type(client, plan)
        if progress is not None:
            progress(index + 1, total)


def _type_paced(
    client: KeyboardClient,
    plans: Sequence[Tuple[Step, ...]],
    pace: Pace,
    pause: float,
    progress: Optional[Progress],
) -> None:
    """Each key in reports of its own: its modifiers down, the key down, held, released in
    reverse order, with the pace's waits between; ``pause`` more between characters."""
    hold_s, gap_s, modifier_gap_s = pace.hold_ms / 1000, pace.gap_ms / 1000, pace.modifier_gap_ms / 1000
    down = client.keydown
    total = len(plans)
    first = True
    for index, plan in enumerate(plans):
        for number, (key, modifiers) in enumerate(plan):
            if not first:
                time.sleep(gap_s + (pause if number == 0 else 0))
            first = False
            pressed: List[int] = []
            try:
                for modifier in modifiers:
                    pressed.append(modifier)  # first: an interrupted press is released too
                    down(modifier)
                if modifiers:
                    time.sleep(modifier_gap_s)
                pressed.append(key)
                down(key)
                time.sleep(hold_s)
            finally:
                release_keys(client, pressed)
        if progress is not None:
            progress(index + 1, total)
