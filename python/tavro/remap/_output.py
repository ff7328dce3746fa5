"""What a running remapper sends: whole keyboard reports, one command each, and the dry run that prints them."""

from __future__ import annotations

from typing import List, TextIO, Tuple

from ..keyboard.keys import FIRST_MODIFIER, is_modifier, modifier_bit
from ..physical.report import _key_name

__all__ = ["KeyboardOut", "PrintingClient", "REPORT_KEYS", "held_names"]

REPORT_KEYS = 6  # keys besides the modifiers that one keyboard report gives the host


class KeyboardOut:
    """Sends the host's keyboard as a whole report, in one command, whatever changed.

    The client keeps a report of its own that cannot be read, so this keeps a copy:
    every change but the last is made in the client's report without sending, and
    the last one sends it. The remapper owns the client's keyboard report while it
    runs. Beyond ``REPORT_KEYS`` keys, the first ones pressed stay and the later ones
    wait for a free place: they reach the host once keys before them are let go.
    """

    def __init__(self, client: object) -> None:
        self._client = client
        self._modifiers = 0
        self._keys: Tuple[int, ...] = ()

    @property
    def holding(self) -> bool:
        return bool(self._modifiers or self._keys)

    def send(self, modifiers: int, keys: Tuple[int, ...]) -> bool:
        """Makes the host's report ``modifiers`` and the first six of ``keys``; False when it already was."""
        keys = keys[:REPORT_KEYS]
        if (modifiers, keys) == (self._modifiers, self._keys):
            return False
        changes: List[Tuple[bool, int]] = [(False, key) for key in self._keys if key not in keys]
        for bit in range(8):
            was, now = self._modifiers >> bit & 1, modifiers >> bit & 1
            if was != now:
                changes.append((bool(now), FIRST_MODIFIER + bit))
        changes += [(True, key) for key in keys if key not in self._keys]
        client = self._client
        # the copy is updated first: a report that fails to go out is still the client's own from now on
        self._modifiers, self._keys = modifiers, keys
        for down, key in changes[:-1]:
            (client.update_keyboard_state_down if down else client.update_keyboard_state_up)(key)  # type: ignore[attr-defined]
        down, key = changes[-1]
        (client.keydown if down else client.keyup)(key)  # type: ignore[attr-defined]
        return True


def held_names(modifiers: int, keys: Tuple[int, ...]) -> str:
    """A keyboard report as a line: ``leftshift+i``, or ``(nothing held)``."""
    names = [_key_name(FIRST_MODIFIER + bit) for bit in range(8) if modifiers & modifier_bit(FIRST_MODIFIER + bit)]
    names += [_key_name(key) for key in keys]
    return "+".join(names) or "(nothing held)"


class PrintingClient:
    """Stands in for a client in a dry run: each command it would send is a line on ``out``."""

    def __init__(self, out: TextIO) -> None:
        self._out = out
        self._modifiers = 0
        self._keys: List[int] = []
        self._mouse_mask: List[str] = []

    def _say(self, line: str) -> None:
        print(f"would send: {line}", file=self._out, flush=True)

    def update_keyboard_state_down(self, key: int) -> None:
        if is_modifier(key):
            self._modifiers |= 1 << (key - FIRST_MODIFIER)
        elif key not in self._keys:
            self._keys.append(key)

    def update_keyboard_state_up(self, key: int) -> None:
        if is_modifier(key):
            self._modifiers &= ~(1 << (key - FIRST_MODIFIER))
        elif key in self._keys:
            self._keys.remove(key)

    def keydown(self, key: int) -> None:
        self.update_keyboard_state_down(key)
        self._report()

    def keyup(self, key: int) -> None:
        self.update_keyboard_state_up(key)
        self._report()

    def _report(self) -> None:
        self._say(f"keyboard {held_names(self._modifiers, tuple(self._keys))}")

    def mouse_move(self, x: int, y: int) -> None:
        self._say(f"mouse move {x:+d} {y:+d}")

    def mouse_wheel(self, wheel: int) -> None:
        self._say(f"mouse wheel {wheel:+d}")

    def mouse_all(self, buttons: int, x: int, y: int, wheel: int) -> None:
        self._say(f"mouse buttons=0x{buttons:02X} move {x:+d} {y:+d} wheel {wheel:+d}")

    def mask_keyboard(self, key: int) -> None:
        self._say(f"mask {_key_name(key)}")

    def unmask_keyboard(self, key: int) -> None:
        self._say(f"unmask {_key_name(key)}")

    def __getattr__(self, name: str) -> object:
        # mask_mouse_x(True) and the other mouse masks: one line each
        if name.startswith("mask_mouse_"):
            part = name[len("mask_mouse_"):]
            return lambda enable: self._say(f"{'mask' if enable else 'unmask'} mouse {part}")
        raise AttributeError(name)
