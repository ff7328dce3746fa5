"""SIGTERM and SIGHUP end a program that uses ``tavro`` the way Ctrl+C does: clean-up runs.

By default either signal ends the process at once, and every ``finally``,
``with`` exit and exit hook is skipped: a key the program masked stays masked
on the box. Installed on first need (a session, a mask), only for a signal
whose handler is still the default, and only from the main thread, where
Python runs handlers. The handler raises ``SignalExit``, a ``SystemExit(128 + signal number)``
(143 for SIGTERM, 129 for SIGHUP, as a shell reports a death by that signal)
and puts the default back, so a second signal ends the program at once; the
guard still cleans up after that.
"""

from __future__ import annotations

import signal
import threading
from types import FrameType
from typing import Optional

__all__ = ["end_like_ctrl_c", "SignalExit", "SIGNALS"]

SIGNALS = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))

_installed = False


def end_like_ctrl_c() -> None:
    """Installs the handler for each signal in ``SIGNALS`` whose handler is the default."""
    global _installed
    if _installed or threading.current_thread() is not threading.main_thread():
        return
    _installed = True
    for number in SIGNALS:
        try:
            if signal.getsignal(number) == signal.SIG_DFL:
                signal.signal(number, _end)
        except (OSError, ValueError):  # not settable here (an embedding interpreter)
            pass


class SignalExit(SystemExit):
    """The program is ending because of ``signal_name``; its code is 128 plus the signal's number."""

    def __init__(self, number: int) -> None:
        super().__init__(128 + number)
        self.signal_name = signal.Signals(number).name


def _end(number: int, frame: Optional[FrameType]) -> None:
    signal.signal(number, signal.SIG_DFL)
    raise SignalExit(number)
