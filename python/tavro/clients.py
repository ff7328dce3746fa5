"""The parts of the ``tavro_net`` extension this package uses, with their types.

This is the only file that touches the extension. The extension carries no
type information of its own, so it is imported by name and the few things the
package needs are declared here as protocols: any object with these methods
(a ``TavroNetClient``, or a stand-in in a test) can be passed where a client
is expected.
"""

from __future__ import annotations

import importlib
from typing import Callable, Dict, List, Protocol

_tavro_net = importlib.import_module("tavro_net")


class KeyboardClient(Protocol):
    """What typing, chords and holds need from a ``TavroNetClient``."""

    def keydown(self, vkey: int, /) -> None: ...
    def keyup(self, vkey: int, /) -> None: ...
    def update_keyboard_state_down(self, vkey: int, /) -> None: ...
    def update_keyboard_state_up(self, vkey: int, /) -> None: ...


class MouseClient(Protocol):
    """What button holds and ``release_all`` need from a ``TavroNetClient``."""

    def mouse_left(self, is_down: bool, /) -> None: ...
    def mouse_right(self, is_down: bool, /) -> None: ...
    def mouse_middle(self, is_down: bool, /) -> None: ...
    def mouse_side1(self, is_down: bool, /) -> None: ...
    def mouse_side2(self, is_down: bool, /) -> None: ...
    def mouse_all(self, button: int, x: int, y: int, wheel: int, /) -> None: ...


class Client(KeyboardClient, MouseClient, Protocol):
    """A ``TavroNetClient`` as far as this package uses it."""


class HardMouse(Protocol):
    """One physical mouse report as the monitor decodes it."""

    @property
    def buttons(self) -> int: ...
    @property
    def x(self) -> int: ...
    @property
    def y(self) -> int: ...
    @property
    def wheel(self) -> int: ...


class HardKeyboard(Protocol):
    """One physical keyboard report as the monitor decodes it."""

    @property
    def buttons(self) -> int: ...
    @property
    def data(self) -> List[int]: ...


class Monitor(Protocol):
    """A running ``TavroNetMonitor``."""

    def shutdown(self) -> None: ...


MonitorCallback = Callable[[HardMouse, HardKeyboard], None]


def new_client(ip: str, port: int, mac: str) -> Client:
    """Connects a ``TavroNetClient`` (raises ``RuntimeError`` if the box does not answer)."""
    client: Client = _tavro_net.TavroNetClient(ip, port, mac)
    return client


def new_monitor(port: int, callback: MonitorCallback) -> Monitor:
    """Binds ``port`` and starts a ``TavroNetMonitor`` that calls ``callback`` per report."""
    monitor: Monitor = _tavro_net.TavroNetMonitor(port, callback)
    return monitor


def key_constants() -> Dict[str, int]:
    """The module's ``KEY_*`` constants by name, in the module's own order."""
    names: List[str] = _tavro_net.__all__
    return {name: int(getattr(_tavro_net, name)) for name in names if name.startswith("KEY_")}
