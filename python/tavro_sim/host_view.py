"""What the host sees: the physical mouse and keyboard, less what is masked, merged with what the box sends.

The box stands on the USB cable. Physical input it does not hold back passes
through to the host; the reports a client sends are merged with it. The box
decides at each key's or button's press whether it is held back: a key
pressed while masked stays hidden until it is let go, and a key that was
already down when its mask came stays down for the host until it is let go
(the host never sees a key go up or down that the person did not move).
Motion and the wheel are held back report by report, by the axis masks.

Keyboard: the host has down every physical key let through, in the order they
were pressed, then every key the box was told to hold; modifiers are the union
of both. Mouse: the buttons are the union; the motion of each report is the
physical motion let through plus what the box was told to move.
"""

from __future__ import annotations

from typing import Callable, Dict, List, Set, Tuple

from .physical_report import REPORT
from .state_and_log import HostInput

_FIRST_MODIFIER = 0xE0
_BUTTON_BITS = (0x01, 0x02, 0x04, 0x08, 0x10)  # left, right, middle, side 1, side 2: mask bits alike
_MASK_X, _MASK_Y, _MASK_WHEEL = 0x20, 0x40, 0x80


class HostView:
    """The host's keyboard and mouse, and the log of every change it saw. Not thread-safe."""

    def __init__(self, keep_log: bool = True) -> None:
        self._keep_log = keep_log  # a box on the command line keeps none: it may run for days
        self._physical_keys: Dict[int, bool] = {}  # held physically, in order pressed -> let through
        self._physical_modifiers: Dict[int, bool] = {}  # modifier bit -> let through
        self._physical_buttons: Dict[int, bool] = {}  # button bit -> let through
        self._sent_modifiers = 0
        self._sent_keys: Tuple[int, ...] = ()
        self._sent_buttons = 0
        self._shown: Tuple[int, Tuple[int, ...], int] = (0, (), 0)
        self._log: List[HostInput] = []

    # -- what happens -------------------------------------------------------------------------

    def physical(self, report: bytes, at: float, mouse_mask: int, masked_keys: Set[int]) -> Tuple[int, int]:
        """A physical report reaches the box; returns the motion (x, y) the host gets from it."""
        buttons, x, y, wheel, kb_buttons, key_bytes = REPORT.unpack(report)
        keys = [key for key in key_bytes if key]
        self._physical_keys = _decided(self._physical_keys, keys, lambda key: key not in masked_keys)
        bits = [1 << bit for bit in range(8) if kb_buttons & (1 << bit)]
        self._physical_modifiers = _decided(
            self._physical_modifiers, bits, lambda bit: _FIRST_MODIFIER + bit.bit_length() - 1 not in masked_keys
        )
        pressed_buttons = [bit for bit in _BUTTON_BITS if buttons & bit]
        self._physical_buttons = _decided(self._physical_buttons, pressed_buttons, lambda bit: not mouse_mask & bit)
        x = 0 if mouse_mask & _MASK_X else x
        y = 0 if mouse_mask & _MASK_Y else y
        wheel = 0 if mouse_mask & _MASK_WHEEL else wheel
        self._record(at, "physical", x, y, wheel)
        return x, y

    def sent_keyboard(self, modifiers: int, keys: Tuple[int, ...], at: float) -> None:
        self._sent_modifiers, self._sent_keys = modifiers, keys
        self._record(at, "command", 0, 0, 0)

    def sent_mouse(self, buttons: int, x: int, y: int, wheel: int, at: float) -> None:
        self._sent_buttons = buttons
        self._record(at, "command", x, y, wheel)

    # -- what the host has ----------------------------------------------------------------------

    @property
    def modifiers(self) -> int:
        passed = 0
        for bit, through in self._physical_modifiers.items():
            if through:
                passed |= bit
        return passed | self._sent_modifiers

    @property
    def keys(self) -> Tuple[int, ...]:
        passed = [key for key, through in self._physical_keys.items() if through]
        return tuple(passed + [key for key in self._sent_keys if key not in passed])

    @property
    def buttons(self) -> int:
        passed = 0
        for bit, through in self._physical_buttons.items():
            if through:
                passed |= bit
        return passed | self._sent_buttons

    def log(self) -> List[HostInput]:
        return list(self._log)

    def clear_log(self) -> None:
        self._log.clear()

    def _record(self, at: float, source: str, x: int, y: int, wheel: int) -> None:
        shown = (self.modifiers, self.keys, self.buttons)
        if shown == self._shown and not (x or y or wheel):
            return  # nothing the host could notice
        self._shown = shown
        if self._keep_log:
            self._log.append(HostInput(at, source, shown[0], shown[1], shown[2], x, y, wheel))


def _decided(before: Dict[int, bool], held: List[int], let_through: Callable[[int], bool]) -> Dict[int, bool]:
    """The inputs held now, each with the decision made at its press (new ones decided now)."""
    return {item: before[item] if item in before else let_through(item) for item in held}
