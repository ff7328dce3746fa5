"""Physical input reports, with what changed since the report before."""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Iterable, List, Optional, Tuple

from tavro_net import HardKeyboard, HardMouse

from ..keyboard.key_names import shown_name
from ..keyboard.keys import FIRST_MODIFIER, Button, Key, modifier_bit

__all__ = ["Report"]

_MODIFIER_COUNT = 8


@dataclass(frozen=True)
class Report:
    """One report of the physical mouse and keyboard behind the box.

    The first six fields are the state the box sent, as it sent it; the next
    four say what changed against the report delivered before this one (the
    first report is compared with nothing held). Modifier keys appear in
    ``keys_pressed`` and ``keys_released`` like any other key. ``time`` is the
    ``time.monotonic()`` at which the listener received the report (0.0 for a
    report made by hand).
    """

    buttons: int  # mouse button bits, as in ``Button``
    x: int  # relative movement carried by this report
    y: int
    wheel: int
    modifiers: int  # keyboard modifier bits: bit n is key 0xE0 + n
    keys: Tuple[int, ...]  # held non-modifier keys in the box's order (``Key`` where one exists)
    buttons_pressed: Button = Button(0)
    buttons_released: Button = Button(0)
    keys_pressed: Tuple[int, ...] = ()
    keys_released: Tuple[int, ...] = ()
    time: float = 0.0  # time.monotonic() at receipt

    @classmethod
    def from_records(cls, mouse: HardMouse, keyboard: HardKeyboard, time: float = 0.0) -> Report:
        """The raw state of one monitor report, received at ``time``, with no changes computed yet."""
        data = keyboard.data  # a new list on every read
        keys = tuple(_as_key(value) for value in data if value) if any(data) else ()
        return cls(mouse.buttons, mouse.x, mouse.y, mouse.wheel, keyboard.buttons, keys, time=time)

    def since(self, previous: Optional[Report]) -> Report:
        """This report's state with its changes computed against ``previous``."""
        before = previous or _NOTHING_HELD
        unchanged = (
            self.buttons == before.buttons and self.modifiers == before.modifiers and self.keys == before.keys
        )
        if unchanged and not self._has_changes():
            return self  # most reports only move the mouse: nothing to compute or copy
        held_before = before.held_keys()
        held_now = self.held_keys()
        return replace(
            self,
            buttons_pressed=Button(self.buttons & ~before.buttons & 0xFF),
            buttons_released=Button(before.buttons & ~self.buttons & 0xFF),
            keys_pressed=tuple(key for key in held_now if key not in held_before),
            keys_released=tuple(key for key in held_before if key not in held_now),
        )

    def _has_changes(self) -> bool:
        return bool(self.buttons_pressed or self.buttons_released or self.keys_pressed or self.keys_released)

    def describe(self) -> str:
        """One readable line: buttons held, movement, wheel, keys held, then what went down and up,
        e.g. ``buttons=left dx=+5 dy=-3 wheel=+0 keys=leftshift+a pressed=a``."""
        line = (
            f"buttons={_joined(_button_names(self.buttons))} dx={self.x:+d} dy={self.y:+d} "
            f"wheel={self.wheel:+d} keys={_joined(_key_name(key) for key in self.held_keys())}"
        )
        pressed = _button_names(self.buttons_pressed) + [_key_name(key) for key in self.keys_pressed]
        released = _button_names(self.buttons_released) + [_key_name(key) for key in self.keys_released]
        if pressed:
            line += f" pressed={_joined(pressed, ',')}"
        if released:
            line += f" released={_joined(released, ',')}"
        return line

    def held_keys(self) -> Tuple[int, ...]:
        """Every held key: the modifier keys first, then the others."""
        modifiers = tuple(
            Key(FIRST_MODIFIER + bit)
            for bit in range(_MODIFIER_COUNT)
            if self.modifiers & modifier_bit(FIRST_MODIFIER + bit)
        )
        return modifiers + self.keys


_KNOWN_BUTTONS = sum(Button)


def _key_name(key: int) -> str:
    try:
        return shown_name(Key(key))
    except ValueError:
        return f"0x{key:02X}"


def _button_names(buttons: int) -> List[str]:
    names = [str(button.name).lower() for button in Button if buttons & button]
    if buttons & ~_KNOWN_BUTTONS:
        names.append(f"0x{buttons & ~_KNOWN_BUTTONS:02X}")
    return names


def _joined(names: Iterable[str], separator: str = "+") -> str:
    return separator.join(names) or "none"


def _as_key(value: int) -> int:
    try:
        return Key(value)
    except ValueError:
        return value


_NOTHING_HELD = Report(0, 0, 0, 0, 0, ())
