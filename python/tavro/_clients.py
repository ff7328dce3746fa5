"""What this package needs from a client, as protocols.

A ``tavro_net.TavroNetClient`` has all of it; so may a stand-in, which lets
code built on this package be exercised without a box.
"""

from __future__ import annotations

from typing import Protocol

__all__ = ["KeyboardClient", "MouseClient", "PointerClient", "Client", "DisplayClient", "MaskingClient"]


class KeyboardClient(Protocol):
    """What typing, chords and key holds use."""

    def keydown(self, vkey: int, /) -> None: ...
    def keyup(self, vkey: int, /) -> None: ...
    def update_keyboard_state_down(self, vkey: int, /) -> None: ...
    def update_keyboard_state_up(self, vkey: int, /) -> None: ...


class MouseClient(Protocol):
    """What button holds use."""

    def mouse_left(self, is_down: bool, /) -> None: ...
    def mouse_right(self, is_down: bool, /) -> None: ...
    def mouse_middle(self, is_down: bool, /) -> None: ...
    def mouse_side1(self, is_down: bool, /) -> None: ...
    def mouse_side2(self, is_down: bool, /) -> None: ...
    def mouse_all(self, button: int, x: int, y: int, wheel: int, /) -> None: ...


class PointerClient(MouseClient, Protocol):
    """What moves, drags and the wheel use besides the buttons."""

    def mouse_move(self, x: int, y: int, /) -> None: ...
    def mouse_wheel(self, wheel: int, /) -> None: ...


class Client(KeyboardClient, MouseClient, Protocol):
    """Everything above: what ``release_all`` and ``Session`` use."""


class StreamingClient(Protocol):
    """Switching the box's stream of physical input to a port on this machine (0: off)."""

    def monitor(self, port: int, /) -> None: ...


class StoppableClient(Client, StreamingClient, Protocol):
    """What a stop chord uses: the stream it watches, and ``release_all``."""


class NudgingClient(PointerClient, StreamingClient, Protocol):
    """What a keep-awake uses: the stream it watches, and moves."""


class DisplayClient(Protocol):
    """What ``show`` uses."""

    def lcd_picture(self, buff: bytes, /) -> None: ...
    def lcd_picture_bottom(self, buff: bytes, /) -> None: ...


class MaskingClient(Protocol):
    """What ``Hotkeys(..., block=True)`` uses."""

    def mask_keyboard(self, vkey: int, /) -> None: ...
    def unmask_keyboard(self, vkey: int, /) -> None: ...
