"""Chords and holds: keys and buttons that are always let go again.

Every press made here is undone on every way out (return, exception,
``KeyboardInterrupt``). A key counts as held in the client's stored report
as soon as it is pressed, even when the send fails, so releasing always covers
every key whose press was attempted.

Holds nest: a key or button held by two holds on the same client (a
``Session`` and its ``client`` are one) is pressed by the first and released
when the last one ends, so a ``hotkey("ctrl+c")`` inside ``hold("ctrl")``
leaves control down.

Each function takes a client or a ``Session``; given a ``Session``, a failed
exchange raises the ``BoxError`` naming its box.
"""

from __future__ import annotations

from contextlib import contextmanager
from typing import Callable, Iterator, List, Sequence, Union

from .._clients import Client, KeyboardClient, MouseClient
from .._connection import Connection, split
from ..errors import attempt_all
from ._held import HELD
from .key_names import ButtonLike, KeyLike, parse_button, parse_key, parse_keys
from .keys import Button, Key

__all__ = ["hotkey", "press", "key_down", "key_up", "hold", "hold_buttons", "release_all"]

_HIGHEST_KEY_VALUE = 0xFF


def hotkey(client: Union[KeyboardClient, Connection], *keys: KeyLike) -> None:
    """Presses a chord such as ``"ctrl+alt+t"`` (or ``"<ctrl>+<alt>+t"``, or ``Key`` members)
    key by key in order, then releases the keys in reverse order; one report per step."""
    with hold(client, *keys):
        pass


def press(client: Union[KeyboardClient, Connection], key: KeyLike) -> None:
    """Presses and releases one key (a name such as ``"enter"`` or ``"a"``, a ``Key`` or
    its value), one report each; the key is released however the press ends."""
    hotkey(client, parse_key(key))


def key_down(client: Union[KeyboardClient, Connection], key: KeyLike) -> None:
    """Presses one key and leaves it down until ``key_up``, ``release_all`` or the end of
    the ``Session``. When the press fails, the key is released again, as a hold does,
    and the failure is raised."""
    parsed = parse_key(key)
    raw, box_errors = split(client)
    with box_errors:
        try:
            raw.keydown(parsed)
        except BaseException:
            release_keys(raw, [parsed])  # the press may have arrived though its answer did not
            raise


def key_up(client: Union[KeyboardClient, Connection], key: KeyLike) -> None:
    """Releases one key, whoever pressed it; a key that is not down is released all the same."""
    parsed = parse_key(key)
    raw, box_errors = split(client)
    with box_errors:
        release_keys(raw, [parsed])


@contextmanager
def hold(client: Union[KeyboardClient, Connection], *keys: KeyLike) -> Iterator[None]:
    """Holds keys (names, chords or ``Key`` members) for the body of a ``with`` block:
    pressed in order on entry, released in reverse order on exit, one report each.
    A key another hold already keeps down is neither pressed again nor released
    while that hold lasts."""
    raw, box_errors = split(client)
    parsed = parse_keys(*keys)
    taken: List[Key] = []
    try:
        with box_errors:
            for key in parsed:
                taken.append(key)
                if HELD.take(raw, ("key", key)):
                    raw.keydown(key)
        yield
    finally:
        with box_errors:
            release_keys(raw, [key for key in reversed(taken) if HELD.give_back(raw, ("key", key))][::-1])


@contextmanager
def hold_buttons(client: Union[MouseClient, Connection], *buttons: ButtonLike) -> Iterator[None]:
    """Holds mouse buttons (``"left"``, ``Button.RIGHT``, ...) for the body of a ``with`` block:
    pressed in order on entry, released in reverse order on exit. Nested holds of a
    button release it when the last one ends."""
    raw, box_errors = split(client)
    parsed = [parse_button(button) for button in buttons]
    taken: List[Button] = []
    try:
        with box_errors:
            for button in parsed:
                taken.append(button)
                if HELD.take(raw, ("button", button)):
                    button_setter(raw, button)(True)
        yield
    finally:
        last_holds = [button for button in reversed(taken) if HELD.give_back(raw, ("button", button))]
        attempt_all([_releaser(raw, button) for button in last_holds], box_errors)


def release_all(client: Union[Client, Connection]) -> None:
    """Sends a keyboard report with nothing held, then a mouse report with no button
    down, whatever the client held before. Two exchanges with the box.

    Both are tried even when the first fails; the first failure is raised, with
    the other in its ``also_failed`` attribute (and, for a ``BoxError``, named in
    its message)."""
    raw, box_errors = split(client)

    def release_keys_report() -> None:
        # The client's stored report cannot be read, so every possible key is
        # released in it first; the one keyup then sends the empty report.
        for value in range(1, _HIGHEST_KEY_VALUE):
            raw.update_keyboard_state_up(value)
        raw.keyup(_HIGHEST_KEY_VALUE)

    attempt_all([release_keys_report, lambda: raw.mouse_all(0, 0, 0, 0)], box_errors)


def release_keys(client: KeyboardClient, keys: Sequence[int]) -> None:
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


def _releaser(client: MouseClient, button: Button) -> Callable[[], None]:
    # A button has no release that skips sending, so each one is tried even after a failure.
    set_button = button_setter(client, button)
    return lambda: set_button(False)


def button_setter(client: MouseClient, button: Button) -> Callable[[bool], None]:
    """The client's method that sets ``button`` (``mouse_left`` for ``Button.LEFT``, ...)."""
    setters = {
        Button.LEFT: client.mouse_left,
        Button.RIGHT: client.mouse_right,
        Button.MIDDLE: client.mouse_middle,
        Button.SIDE1: client.mouse_side1,
        Button.SIDE2: client.mouse_side2,
    }
    return setters[button]
