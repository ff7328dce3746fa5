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

__all__ = ["serve"]

PARENT_GONE_EXIT = 70


def _end_with_parent() -> None:
    # The pipe's end-of-file only shows between calls; a call can run long (a silent
    # box, a slow function). The parent's sentinel shows its death at once.
    parent = multiprocessing.parent_process()
    if parent is None:  # pragma: no cover - a worker is always started by the fleet
        return
    wait([parent.sentinel])
    os._exit(PARENT_GONE_EXIT)  # the guard lets go of the box


def _answer(pipe: Connection, ok: bool, value: object, trace: str = "") -> None:
    try:
        reply = pickle.dumps((True, value) if ok else (False, value, trace))
    except Exception as error:  # a value or an exception that cannot cross processes
        what = "the value" if ok else f"the {type(value).__name__} raised"
        substitute = TypeError(f"{what} could not be sent back to the fleet: {type(error).__name__}: {error}")
        reply = pickle.dumps((False, substitute, trace))
    pipe.send_bytes(reply)


def serve(pipe: Connection, entry: BoxEntry) -> None:
    """Runs calls for ``entry``'s box until told to end or the parent is gone."""
    # Ctrl+C reaches the whole process group: the parent decides, and ends its workers itself
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    threading.Thread(target=_end_with_parent, name="tavro-fleet-parent-watch", daemon=True).start()
    session: Optional[Session] = None
    try:
        while True:
            try:
                message = pipe.recv_bytes()
            except (EOFError, OSError):
                return
            if not message:
                return
            try:
                function, args = pickle.loads(message)
                if session is None:
                    session = Session(entry.ip, entry.port, entry.mac)
                value = function(session, *args)
            except Exception as error:  # sent back; SystemExit (SIGTERM) ends the worker instead
                _answer(pipe, False, error, traceback.format_exc())
            else:
                _answer(pipe, True, value)
    finally:
        if session is not None:
            session.close()
