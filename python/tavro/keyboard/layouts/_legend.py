"""Reading a layout's table: what each key types on each level, and its dead keys.

A table is a grid with one line per key: the key's HID usage, then what it
types alone, with shift, with AltGr and with shift and AltGr, as printed on
the key. ``--`` marks a level that types nothing (needed only before a level
that does); a trailing ``*`` marks a dead key, named by the accent it shows
alone (``^*``). Letter keys type their letter alone and its capital with shift
unless a line says otherwise, and space, Enter and Tab type ``" "``,
``"\\n"`` and ``"\\t"`` on every layout.

Dead keys compose as their table says: pairs of a base character and what
the dead key makes of it (``"aâ eê"``). A character two keys can type is typed
with the first in the grid, read line by line and level by level; a character
with a key of its own is never typed through a dead key.
"""

from __future__ import annotations

import string
from typing import Dict, Iterable, List, Mapping, Sequence, Set, Tuple

from ..keys import Key
from ..layout import Layout, Stroke

# A key and what it types on each level, in order: alone, shift, AltGr, shift+AltGr.
Row = Tuple[Key, Sequence[str]]

LEVELS: Tuple[Tuple[Key, ...], ...] = ((), (Key.LEFTSHIFT,), (Key.RIGHTALT,), (Key.LEFTSHIFT, Key.RIGHTALT))
NOTHING = "--"
DEAD = "*"

LETTERS: Tuple[Row, ...] = tuple((Key[letter.upper()], (letter, letter.upper())) for letter in string.ascii_lowercase)
EVERY_LAYOUT: Tuple[Tuple[str, Key], ...] = ((" ", Key.SPACEBAR), ("\n", Key.ENTER), ("\t", Key.TAB))


def grid(text: str) -> List[Row]:
    """The rows of a grid (see the module notes)."""
    rows: List[Row] = []
    for line in text.strip().splitlines():
        usage, *levels = line.split()
        if not 1 <= len(levels) <= len(LEVELS):
            raise ValueError(f"a key types one to four levels: {line!r}")
        rows.append((Key(int(usage, 16)), tuple(levels)))
    return rows


def pairs(text: str) -> Dict[str, str]:
    """A dead key's compositions from ``"aâ eê"``: base -> composed."""
    found: Dict[str, str] = {}
    for pair in text.split():
        if len(pair) != 2:
            raise ValueError(f"a composition is a base character and what it becomes, not {pair!r}")
        found[pair[0]] = pair[1]
    return found


def build(
    name: str, rows: Iterable[Row], compositions: Mapping[str, str] = {}, base: Iterable[Row] = ()
) -> Layout:
    """The layout ``name`` from its rows, each dead key's compositions (accent ->
    pairs text), and the rows of a layout it is based on for keys it does not
    list (letters default as the module notes say)."""
    keys: List[Row] = []
    listed: Set[Key] = set()
    for key, levels in [*rows, *base, *LETTERS]:
        if key not in listed:
            listed.add(key)
            keys.append((key, levels))
    direct: Dict[str, Stroke] = {}
    dead_strokes: Dict[str, Stroke] = {}
    legend: Dict[Stroke, str] = {}
    for key, levels in keys:
        for level, cell in zip(LEVELS, levels):
            stroke = Stroke(key, level)
            if cell == NOTHING:
                continue
            if len(cell) == 2 and cell.endswith(DEAD):
                _add(name, dead_strokes, cell[0], stroke)
            elif len(cell) == 1:
                direct.setdefault(cell, stroke)
                legend[stroke] = cell
            else:
                raise ValueError(f"{name}: {cell!r} on key {key:#04x} is not one character")
    for char, key in EVERY_LAYOUT:
        direct.setdefault(char, Stroke(key))
        legend.setdefault(Stroke(key), char)
    compositions_by_accent = {accent: pairs(text) for accent, text in compositions.items()}
    return Layout.from_parts(name, direct, dead_strokes, compositions_by_accent, legend)


def _add(name: str, dead_strokes: Dict[str, Stroke], accent: str, stroke: Stroke) -> None:
    if accent in dead_strokes:
        raise ValueError(f"{name}: two dead keys show {accent!r}")
    dead_strokes[accent] = stroke
