"""Typing text through a layout."""

from __future__ import annotations

import time
from typing import List, Union

from .chords import press_together, release_together
from .clients import KeyboardClient
from .connection import Connection, split
from .layouts import Layout, Stroke, get_layout

__all__ = ["type_text", "strokes_for"]


def strokes_for(text: str, layout: Union[str, Layout] = "us") -> List[Stroke]:
    """The stroke of each character of ``text``; ``ValueError`` naming the first
    character the layout cannot type and its position."""
    table = get_layout(layout) if isinstance(layout, str) else layout
    strokes: List[Stroke] = []
    for position, char in enumerate(text):
        stroke = table.get(char)
        if stroke is None:
            layout_name = repr(layout) if isinstance(layout, str) else "the given layout"
            raise ValueError(
                f"cannot type {char!r} (U+{ord(char):04X}) at position {position}: "
                f"it is not in {layout_name}"
            )
        strokes.append(stroke)
    return strokes


def type_text(
    client: Union[KeyboardClient, Connection], text: str, *, layout: Union[str, Layout] = "us", interval_ms: int = 0
) -> None:
    """Types ``text``: for each character, one report with its modifiers and key
    down, then one report with them released.

    Every character is looked up before anything is sent, so text the layout
    cannot fully type raises ``ValueError`` and sends nothing. Nothing waits
    unless ``interval_ms`` asks for a pause between characters. Given a
    ``Session``, a failed exchange raises the ``BoxError`` naming its box.
    """
    if interval_ms < 0:
        raise ValueError(f"interval_ms must not be negative, not {interval_ms}")
    strokes = strokes_for(text, layout)
    raw, box_errors = split(client)
    with box_errors:
        for index, stroke in enumerate(strokes):
            if index and interval_ms:
                time.sleep(interval_ms / 1000)
            keys = (*stroke.modifiers, stroke.key)
            try:
                press_together(raw, keys)
            finally:
                release_together(raw, keys)
