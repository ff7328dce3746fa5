"""The thread-like habits of everything that listens on a monitor port.

``Listener``, ``Events``, ``Hotkeys`` and ``Recorder`` each run once:
``start()`` binds the port, ``stop()`` may come from anywhere and more than
once, ``join(timeout)`` waits for the end and ``is_alive()`` tells whether it
has come. The ``with`` block is written once, here: it starts on entry and,
however it is left, finishes (stops and waits) on the way out. An error from
finishing is raised when the block ended normally; when another error is
leaving the block, it goes into that error's ``also_failed`` instead, so
neither hides the other.
"""

from __future__ import annotations

from types import TracebackType
from typing import Optional, Type, TypeVar

from ..errors import add_failure

__all__ = ["MonitorLifecycle"]

L = TypeVar("L", bound="MonitorLifecycle")


class MonitorLifecycle:
    """Start, stop, join and the ``with`` block; subclasses say how each is done."""

    port: int

    def start(self) -> None:
        raise NotImplementedError

    def stop(self) -> None:
        raise NotImplementedError

    def join(self, timeout: Optional[float] = None) -> None:
        raise NotImplementedError

    def is_alive(self) -> bool:
        raise NotImplementedError

    def _leave(self, leaving: Optional[BaseException]) -> None:
        """What leaving the ``with`` block does, ``leaving`` being the error on its way out, if any."""
        self.stop()
        self.join()

    def __enter__(self: L) -> L:
        self.start()
        return self

    def __exit__(
        self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException], tb: Optional[TracebackType]
    ) -> None:
        try:
            self._leave(exc)
        except BaseException as error:
            if exc is None:
                raise
            add_failure(exc, error)  # the error leaving the block is the one to see
