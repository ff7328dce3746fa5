"""The client's stored state as the box must see it: the mouse buttons word,
the keyboard report and the mouse mask word, changed only by accepted calls."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from callables import BUTTON_BITS, MASK_BITS

Converted = Dict[str, object]


def _modifier(key: int) -> bool:
    return 0xE0 <= key <= 0xE7


@dataclass
class Keyboard:
    modifiers: int = 0
    held: List[int] = field(default_factory=list)  # non-zero keys, oldest first, at most ten

    def press(self, vkey: int) -> None:
        key = vkey & 0xFF
        if _modifier(key):
            self.modifiers |= 1 << (key - 0xE0)
        elif key == 0:
            if len(self.held) == 10:  # key 0 matches an empty slot; with none free the oldest goes
                self.held.pop(0)
        elif key not in self.held:
            if len(self.held) == 10:
                self.held.pop(0)
            self.held.append(key)

    def release(self, vkey: int) -> None:
        key = vkey & 0xFF
        if _modifier(key):
            self.modifiers &= ~(1 << (key - 0xE0))
        elif key in self.held:
            self.held.remove(key)

    def report(self) -> Tuple[int, Tuple[int, ...]]:
        return self.modifiers, tuple(self.held)


@dataclass
class ClientModel:
    buttons: int = 0  # unsigned view of the int32 word
    mouse_mask: int = 0
    keyboard: Keyboard = field(default_factory=Keyboard)
    # what the box last received of each, None before any
    sent_buttons: Optional[int] = None
    sent_keyboard: Optional[Tuple[int, Tuple[int, ...]]] = None
    sent_mask: Optional[int] = None

    def apply(self, method: str, values: Converted) -> None:
        """An accepted call: change the state as the client does, and note what it sent."""
        name = method[len("enc_"):] if method.startswith("enc_") else method
        if name.startswith("mouse_"):
            button = name[len("mouse_"):]
            if button in BUTTON_BITS:
                bit = BUTTON_BITS[button]
                self.buttons = (self.buttons & ~bit) | (bit if values["is_down"] else 0)
            elif name == "mouse_all":
                self.buttons = int(values["button"]) & 0xFFFFFFFF  # type: ignore[call-overload]
            self.sent_buttons = self.buttons
        elif name in ("keydown", "update_keyboard_state_down"):
            self.keyboard.press(int(values["vkey"]))  # type: ignore[call-overload]
        elif name in ("keyup", "update_keyboard_state_up"):
            self.keyboard.release(int(values["vkey"]))  # type: ignore[call-overload]
        elif name == "keypress":
            self.keyboard.press(int(values["vkey"]))  # type: ignore[call-overload]
            self.keyboard.release(int(values["vkey"]))  # type: ignore[call-overload]
        elif name.startswith("mask_mouse_"):
            bit = MASK_BITS[name[len("mask_mouse_"):]]
            self.mouse_mask = (self.mouse_mask & ~bit) | (bit if values["enable"] else 0)
            self.sent_mask = self.mouse_mask
        elif name in ("mask_keyboard", "unmask_keyboard"):
            self.sent_mask = self.mouse_mask & 0xFF
        elif name == "unmask_all":
            self.mouse_mask = 0
            self.sent_mask = 0
        elif name == "send_mask_command":
            self.sent_mask = int(values["rand_val"]) & 0xFF  # type: ignore[call-overload]
        if name in ("keydown", "keyup", "keypress"):
            self.sent_keyboard = self.keyboard.report()
