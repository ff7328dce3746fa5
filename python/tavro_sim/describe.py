"""One readable line per logged command, e.g. "#12 mouse_move x=10 y=-5".

Keys show their HID usage with the character they type on a US layout beside
it: ``keys=0x0B('H')`` for 0x0B with shift held (or on another layout, given
``typed``).

A line names what a report does, which is not always its command's name:
``mouse_wheel``'s code also carries whole mouse reports (``mouse_all``), so
a report on that code that moves the pointer, or turns no wheel, is shown as
``mouse_all``. The log itself keeps the command's name.
"""

from __future__ import annotations

from typing import Callable, Optional

from .state_and_log import LoggedCommand
from .us_keys import typed_character

TypedCharacter = Callable[[int, int], Optional[str]]  # (usage, modifier bits) -> the character, if any

_HEX_FIELDS = {"mac", "buttons", "modifiers", "mouse_mask", "key", "vid", "pid", "cmd"}
# report fields where 0 means "nothing happened": left out to keep lines short,
# except the buttons of a button command, whose 0 is the release
_REPORT_FIELDS = {"buttons", "x", "y", "wheel", "points", "modifiers", "keys"}
_BUTTON_COMMANDS = {"mouse_left", "mouse_right", "mouse_middle"}


def _is_zero(value: object) -> bool:
    return value == 0 or (isinstance(value, tuple) and not any(value))


def _key(usage: int, modifiers: int, typed: TypedCharacter) -> str:
    char = typed(usage, modifiers)
    return f"0x{usage:02X}" if char is None else f"0x{usage:02X}({char!r})"


def _format(name: str, value: object, modifiers: int, typed: TypedCharacter) -> str:
    if name == "keys" and isinstance(value, tuple):
        return ",".join(_key(key, modifiers, typed) for key in value if key)
    if name == "key" and isinstance(value, int) and value:
        return _key(value, 0, typed)
    if name == "points" and isinstance(value, tuple):
        points = list(value)
        while points and not points[-1]:
            points.pop()
        return ",".join(str(point) for point in points)
    if name in _HEX_FIELDS and isinstance(value, int):
        return f"0x{value:02X}"
    return str(value)


def shown_name(entry: LoggedCommand) -> str:
    """What the report does: the command's name, but ``mouse_all`` for a report on
    ``mouse_wheel``'s code that moves the pointer or turns no wheel."""
    fields = entry.fields
    if entry.name == "mouse_wheel" and (fields.get("x") or fields.get("y") or not fields.get("wheel")):
        return "mouse_all"
    return entry.name


def describe(entry: LoggedCommand, typed: TypedCharacter = typed_character) -> str:
    """The entry's line; ``typed`` names the character each key types (US by default)."""
    parts = ["#?" if entry.seq < 0 else f"#{entry.seq}", shown_name(entry)]
    if entry.enciphered:
        parts.append("(enciphered)")
    modifiers = entry.fields.get("modifiers", 0)
    held = modifiers if isinstance(modifiers, int) else 0  # what a key types depends on shift
    for name, value in entry.fields.items():
        omitted = name in _REPORT_FIELDS and _is_zero(value)
        if not omitted or (name == "buttons" and entry.name in _BUTTON_COMMANDS):
            parts.append(f"{name}={_format(name, value, held, typed)}")
    if entry.name in ("keyboard", "mouse_wheel") and all(_is_zero(value) for value in entry.fields.values()):
        parts.append("(nothing held)")
    if entry.note is not None:
        parts.append(f"[{entry.note}]")
    if entry.ignored is not None:
        parts.append(f"[ignored: {entry.ignored}]")
    return " ".join(parts)
