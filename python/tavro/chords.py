"""Chords and holds: keys and buttons that are always let go again.

Every press made here is undone on every way out (return, exception,
``KeyboardInterrupt``). A key counts as held in the client's stored report
as soon as it is pressed, even when the send fails, so releasing always covers
every key whose press was attempted.

Each function takes a client or a ``Session``; given a ``Session``, a failed
exchange raises the ``BoxError`` naming its box.
"""

from __future__ import annotations

from contextlib import contextmanager
from typing import Callable, Iterator, List, Sequence, Union

from .clients import Client, KeyboardClient, MouseClient
from .connection import Connection, split
from .keys import Button, Key
from .names import ButtonLike, KeyLike, parse_button, parse_keys

__all__ = ["hotkey", "hold", "hold_buttons", "release_all"]

_HIGHEST_KEY_VALUE = 0xFF


def hotkey(client: Union[KeyboardClient, Connection], *keys: KeyLike) -> None:
    """Presses a chord such as ``"ctrl+alt+t"`` (or ``"<ctrl>+<alt>+t"``, or ``Key``\\ s)
    key by key in order, then releases the keys in reverse order; one report per step."""
    with hold(client, *keys):
        pass


@contextmanager
def hold(client: Union[KeyboardClient, Connection], *keys: KeyLike) -> Iterator[None]:
    """Holds keys (names, chords or ``Key``\\ s) for the body of a ``with`` block:
    pressed in order on entry, released in reverse order on exit, one report each."""
    raw, box_errors = split(client)
    parsed = parse_keys(*keys)
    pressed: List[Key] = []
    try:
        with box_errors:
            for key in parsed:
                pressed.append(key)
                raw.keydown(key)
        yield
    finally:
        with box_errors:
            release_keys(raw, pressed)


@contextmanager
def hold_buttons(client: Union[MouseClient, Connection], *buttons: ButtonLike) -> Iterator[None]:
    """Holds mouse buttons (``"left"``, ``Button.RIGHT``, ...) for the body of a ``with`` block:
    pressed in order on entry, released in reverse order on exit."""
    raw, box_errors = split(client)
    setters = [_button_setter(raw, parse_button(button)) for button in buttons]
    pressed: List[Callable[[bool], None]] = []
    try:
        with box_errors:
            for set_button in setters:
                pressed.append(set_button)
                set_button(True)
        yield
    finally:
        with box_errors:
            _release_buttons(pressed)


def release_all(client: Union[Client, Connection]) -> None:
    """Sends a keyboard report with nothing held, then a mouse report with no button
    down, whatever the client held before. Two exchanges with the box."""
    raw, box_errors = split(client)
    with box_errors:
        # The client's stored report cannot be read, so every possible key is
        # released in it first; the one keyup then sends the empty report.
        for value in range(1, _HIGHEST_KEY_VALUE):
            raw.update_keyboard_state_up(value)
        raw.keyup(_HIGHEST_KEY_VALUE)
        raw.mouse_all(0, 0, 0, 0)


def press_together(client: KeyboardClient, keys: Sequence[Key]) -> None:
    """Presses all ``keys`` in one report (modifiers and a key go down together)."""
    for key in keys[:-1]:
        client.update_keyboard_state_down(key)
    client.keydown(keys[-1])


def release_together(client: KeyboardClient, keys: Sequence[Key]) -> None:
    """Releases all ``keys`` in one report."""
    for key in keys[:-1]:
        client.update_keyboard_state_up(key)
    client.keyup(keys[-1])


def release_keys(client: KeyboardClient, keys: Sequence[Key]) -> None:
    """Releases ``keys`` in reverse order, one report each. If a send fails, the
    keys not yet released are released in the stored report without sending
    (one failed exchange is enough to wait for), so the next report that does
    reach the box holds none of them; then the failure is raised."""
    remaining = list(reversed(keys))
    while remaining:
        key = remaining.pop(0)
        try:
            client.keyup(key)
        except BaseException:
            for rest in remaining:
                client.update_keyboard_state_up(rest)
            raise


def _release_buttons(pressed: Sequence[Callable[[bool], None]]) -> None:
    # A button has no release that skips sending, so each one is tried even
    # after a failure; the first failure is raised at the end.
    failure: BaseException | None = None
    for set_button in reversed(pressed):
        try:
            set_button(False)
        except BaseException as exc:
            failure = failure or exc
    if failure is not None:
        raise failure


def _button_setter(client: MouseClient, button: Button) -> Callable[[bool], None]:
    setters = {
        Button.LEFT: client.mouse_left,
        Button.RIGHT: client.mouse_right,
        Button.MIDDLE: client.mouse_middle,
        Button.SIDE1: client.mouse_side1,
        Button.SIDE2: client.mouse_side2,
    }
    return setters[button]
