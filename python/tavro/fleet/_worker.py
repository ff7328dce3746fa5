"""The worker process of one box: it owns the box's ``Session`` and runs what the fleet sends.

One process per box because a client call keeps the interpreter lock through
its network wait: boxes driven from one process wait one after another. The
worker opens its session at the first call (so a silent box costs nothing at
start), which registers the box with the guard: if the worker dies, the guard
lets go of whatever it held.

Messages on the pipe: the parent sends a pickled ``(function, args)`` as bytes,
or ``None`` to end; the worker answers ``(True, value)`` or ``(False, error,
traceback text)``.
"""

from __future__ import annotations

import multiprocessing
import os
import pickle
import signal
import threading
import traceback
from multiprocessing.connection import Connection, wait
from typing import Optional

from ..session import Session
from ._inventory import BoxEntry

__all__ = ["BoxRunner", "serve"]

PARENT_GONE_EXIT = 70


def _end_with_parent() -> None:
    # The pipe's end-of-file only shows between calls; a call can run long (a silent
    # box, a slow function). The parent's sentinel shows its death at once.
    parent = multiprocessing.parent_process()
    if parent is None:  # pragma: no cover - a worker is always started by the fleet
        return
    wait([parent.sentinel])
    os._exit(PARENT_GONE_EXIT)  # the guard lets go of the box


def _reply(ok: bool, value: object, trace: str = "") -> bytes:
    try:
        return pickle.dumps((True, value) if ok else (False, value, trace))
    except Exception as error:  # a value or an exception that cannot cross processes
        what = "the value" if ok else f"the {type(value).__name__} raised"
        substitute = TypeError(f"{what} could not be sent back to the fleet: {type(error).__name__}: {error}")
        return pickle.dumps((False, substitute, trace))


class BoxRunner:
    """One box's session, opened at the first call, and the calls run on it.

    Shared by every engine: a worker process and a cluster's actor both hold one."""

    def __init__(self, entry: BoxEntry) -> None:
        self.entry = entry
        self.session: Optional[Session] = None

    def call(self, message: bytes) -> bytes:
        """Runs one pickled ``(function, args)``; its pickled answer."""
        try:
            function, args = pickle.loads(message)
            if self.session is None:
                self.session = Session(self.entry.ip, self.entry.port, self.entry.mac)
            value = function(self.session, *args)
        except Exception as error:  # sent back; SystemExit (SIGTERM) ends the worker instead
            return _reply(False, error, traceback.format_exc())
        return _reply(True, value)

    def close(self) -> None:
        session, self.session = self.session, None
        if session is not None:
            session.close()


def serve(pipe: Connection, entry: BoxEntry) -> None:
    """Runs calls for ``entry``'s box until told to end or the parent is gone."""
    # Ctrl+C reaches the whole process group: the parent decides, and ends its workers itself
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    threading.Thread(target=_end_with_parent, name="tavro-fleet-parent-watch", daemon=True).start()
    runner = BoxRunner(entry)
    try:
        while True:
            try:
                message = pipe.recv_bytes()
            except (EOFError, OSError):
                return
            if not message:
                return
            pipe.send_bytes(runner.call(message))
    finally:
        runner.close()
