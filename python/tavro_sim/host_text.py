"""The text a host shows for the keyboard reports it receives, read through a ``tavro`` layout.

The host sees keys go down and reads each one with the modifiers held at that
moment: shift (left or right) and AltGr, which is right alt, or control
with alt as Windows also takes it. A key pressed with control, alt or GUI
otherwise is a shortcut and types nothing, as is a key the layout gives no
character. A dead key types nothing by itself; the next character shows
composed with it when the layout composes the two, as the dead key's accent
alone after a space, and as the accent followed by the character otherwise
(another dead key included), as hosts do. A dead key still waiting at the end
shows nothing.

The layout is ``tavro``'s, imported only here, so the box process itself
needs nothing but the standard library.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Tuple, Union

if TYPE_CHECKING:
    from tavro.keyboard.layout import DeadKey, Layout, Stroke

KeyboardReport = Tuple[int, Tuple[int, ...]]  # (modifier bits, held keys in slot order)
Level = Tuple[bool, bool]  # (shift, AltGr)

_CONTROL, _SHIFT, _LEFT_ALT, _RIGHT_ALT, _GUI = 0x11, 0x22, 0x04, 0x40, 0x88
_FIRST_MODIFIER = 0xE0


def level(modifiers: int) -> Optional[Level]:
    """The level a key is read on with these modifier bits; ``None`` for a shortcut."""
    altgr = bool(modifiers & _RIGHT_ALT or (modifiers & _CONTROL and modifiers & _LEFT_ALT))
    if modifiers & _GUI or (modifiers & (_CONTROL | _LEFT_ALT) and not altgr):
        return None
    return bool(modifiers & _SHIFT), altgr


def _place(stroke: Stroke) -> Optional[Tuple[int, Level]]:
    bits = 0
    for modifier in stroke.modifiers:
        bits |= 1 << (int(modifier) - _FIRST_MODIFIER)
    found = level(bits)
    return None if found is None else (int(stroke.key), found)


class HostKeyboard:
    """A host set to ``layout``, fed keyboard reports one by one."""

    def __init__(self, layout: Layout) -> None:
        self._chars: Dict[Tuple[int, Level], str] = {}
        for stroke, char in layout.legend.items():
            place = _place(stroke)
            if place is not None:
                self._chars.setdefault(place, char)
        self._dead: Dict[Tuple[int, Level], DeadKey] = {}
        for stroke, dead in layout.dead_keys.items():
            place = _place(stroke)
            if place is not None:
                self._dead[place] = dead
        self._held: Tuple[int, ...] = ()
        self._pending: Optional[DeadKey] = None
        self._shown: List[str] = []

    def receive(self, modifiers: int, keys: Tuple[int, ...]) -> None:
        read_on = level(modifiers)
        for key in keys:
            if key not in self._held and read_on is not None:
                self._press((key, read_on))
        self._held = keys

    def _press(self, place: Tuple[int, Level]) -> None:
        pending, dead = self._pending, self._dead.get(place)
        if dead is not None:
            if pending is None:
                self._pending = dead
            else:
                self._shown.append(pending.accent + dead.accent)
                self._pending = None
            return
        char = self._chars.get(place)
        if char is None:
            return
        if pending is None:
            self._shown.append(char)
        elif char == " ":
            self._shown.append(pending.accent)
        else:
            self._shown.append(pending.compose.get(char, pending.accent + char))
        self._pending = None

    def character(self, usage: int, modifiers: int) -> Optional[str]:
        """What the key types with these modifier bits held, alone: its character, a dead
        key's accent, or ``None`` (a shortcut, or no character on this layout)."""
        read_on = level(modifiers)
        if read_on is None:
            return None
        dead = self._dead.get((usage, read_on))
        return dead.accent if dead is not None else self._chars.get((usage, read_on))

    @property
    def text(self) -> str:
        return "".join(self._shown)


def host_keyboard(layout: Union[str, Layout]) -> HostKeyboard:
    """A host set to ``layout`` (a ``tavro`` layout or its name); ``ValueError`` for an unknown name."""
    from tavro.keyboard.text import as_layout

    return HostKeyboard(as_layout(layout))


def typed_text(reports: Iterable[KeyboardReport], layout: Union[str, Layout]) -> str:
    """What a host set to ``layout`` (a ``tavro`` layout or its name) shows for ``reports``."""
    host = host_keyboard(layout)
    for modifiers, keys in reports:
        host.receive(modifiers, keys)
    return host.text
