"""Recording the physical stream to a file: ``Recorder`` and ``record``.

The monitor's callback only puts each report's records, with the time they
arrived, on a queue; a writer thread turns them into lines (see
``file.py``) and hands them to the operating system every
``FLUSH_INTERVAL_S``. The callback therefore costs about a microsecond and
keeps up at 8 kHz and more, and everything the writer has handed over
survives a crash of the program. It is the monitor's own callback, not a
``Listener``'s: a recorder makes no ``Report``, has no user callback that
could stop it or fail, and is only ever stopped from outside, so the
listener's bookkeeping would only cost time on every report.

The queue holds at most ``MAX_PENDING`` reports. Should the disk stall for
longer than that covers, the reports that arrive meanwhile are dropped,
counted in ``dropped`` and marked in the file where they were lost, so memory
stays bounded and the recording says what it misses.
"""

from __future__ import annotations

import atexit
import errno
import math
import os
import sys
import threading
import time
import weakref
from collections import deque
from datetime import datetime, timezone
from typing import BinaryIO, Deque, List, Optional, Tuple, Union

from tavro_net import HardKeyboard, HardMouse, TavroNetMonitor

from .._checks import is_real
from .._types import PathLike
from ..physical._lifecycle import MonitorLifecycle
from .file import dropped_line, header_line, report_line

__all__ = ["Recorder", "record", "MAX_PENDING", "FLUSH_INTERVAL_S"]

MAX_PENDING = 65_536  # reports waiting for the writer: 8 s at 8 kHz, about 13 MB
FLUSH_INTERVAL_S = 0.05  # how often the writer hands what it has to the operating system
_CHUNK = 128  # lines joined into one write (under a millisecond); each write lets the monitor's thread run
_WAIT_STEP_S = 0.2  # record() looks up this often (Ctrl+C is seen at once anyway)

Pending = Union[Tuple[float, HardMouse, HardKeyboard], int]  # a report, or how many were lost before the next

_LIVE: "weakref.WeakSet[Recorder]" = weakref.WeakSet()


_now = time.monotonic


class Recorder(MonitorLifecycle):
    """Writes every report the box streams to ``port`` into the file ``path`` (JSON Lines).

    ``start()`` binds the port (``RuntimeError`` if it is taken), then creates
    or empties the file and writes its format line; ``stop()`` (or leaving the
    ``with`` block) stops listening, writes what is still queued and closes the
    file. A recorder runs once. Switch the stream on with the client's
    ``monitor(port)``, as for ``Listener``.

    ``written`` counts the reports in the file so far (their whole lines, also
    after a write error) and ``dropped`` those lost because the disk fell
    behind (0 unless it stalled for seconds). An error writing the file (a full
    disk) stops the recorder; ``stop()`` raises it, an ``OSError`` naming the
    file. When not even the format line fits, ``start()`` raises it and removes
    the file it created. Recorders still running when the interpreter exits
    are stopped and their files completed.
    """

    def __init__(self, port: int, path: PathLike) -> None:
        self.port = port
        self.path = os.fspath(path)
        self.written = 0
        self.dropped = 0
        self._pending: Deque[Pending] = deque()
        self._lost = 0  # dropped since the last report queued; only the monitor's thread touches it
        self._started_at = 0.0
        self._monitor: Optional[TavroNetMonitor] = None
        self._file: Optional[BinaryIO] = None
        self._writer: Optional[threading.Thread] = None
        self._finish = threading.Event()
        self._error: Optional[BaseException] = None
        self._lock = threading.Lock()
        self._state = "new"  # -> "running" -> "stopping" -> "stopped"
        self._stopping_thread = 0
        self._stopped = threading.Event()  # set once stop() has completed the file
        self._pid = os.getpid()

    def start(self) -> None:
        with self._lock:
            if self._state != "new":
                raise RuntimeError("a Recorder can be started only once")
            self._state = "running"
        self._started_at = time.monotonic()
        try:
            # the port first: a taken port leaves any file as it was
            self._monitor = TavroNetMonitor(self.port, self._store)
            created = not os.path.lexists(self.path)
            try:
                self._file = open(self.path, "wb", buffering=0)
                self._write_all(header_line(self.port, datetime.now(timezone.utc).astimezone().isoformat()))
            except BaseException as error:
                self._monitor.shutdown()
                if self._file is not None:
                    self._file.close()
                    if created:  # not even the format line fitted (a full disk): leave no file behind
                        _remove_quietly(self.path)
                raise _naming(error, self.path)
        except BaseException:
            self._state = "stopped"
            self._stopped.set()
            raise
        self._writer = threading.Thread(target=self._write, name=f"tavro recorder {self.port}", daemon=True)
        self._writer.start()
        _LIVE.add(self)

    def stop(self) -> None:
        """Stops listening, writes what is queued, closes the file; raises a write error, if any.
        Safe to call more than once, from any thread: a call while another thread stops the
        recorder returns once the file is complete."""
        with self._lock:
            state = self._state
            if state == "running":
                self._state = "stopping"
                self._stopping_thread = threading.get_ident()
            elif state == "new":
                self._state = "stopped"
                self._stopped.set()
        if state != "running":
            if state == "stopping" and self._stopping_thread != threading.get_ident():
                self._stopped.wait()  # the same thread again (a signal handler) would wait for itself
            return
        _LIVE.discard(self)
        try:
            try:
                if self._monitor is not None:
                    self._monitor.shutdown()  # returns once the last callback has: nothing more is queued
            finally:
                self._finish.set()
                if self._writer is not None:
                    self._writer.join()
                if self._file is not None:
                    self._file.close()
        finally:
            self._state = "stopped"
            self._stopped.set()
        if self._error is not None:
            raise self._error

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits until the recorder stops (``stop()`` from another thread, or a write error) and,
        once stopping, until its file is complete; at most ``timeout`` seconds. Ctrl+C is seen at once."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.is_alive() or (self._state == "stopping" and self._stopping_thread != threading.get_ident()):
            remaining = _WAIT_STEP_S if deadline is None else min(_WAIT_STEP_S, deadline - time.monotonic())
            if remaining <= 0:
                return
            time.sleep(remaining)

    def is_alive(self) -> bool:
        """True from ``start()`` until ``stop()``, or until a write error stopped the recording."""
        return self._state == "running" and self._error is None

    def _store(self, mouse: HardMouse, keyboard: HardKeyboard) -> None:
        # On the monitor's thread, for every report: keep it as cheap as it can be.
        received = _now()
        pending = self._pending
        if len(pending) >= MAX_PENDING:
            self._lost += 1
            self.dropped += 1
            return
        if self._lost:
            pending.append(self._lost)
            self._lost = 0
        pending.append((received, mouse, keyboard))

    def _write(self) -> None:
        try:
            while True:
                finishing = self._finish.wait(FLUSH_INTERVAL_S)
                self._write_pending()
                if finishing:
                    if self._lost:  # lost at the very end: still marked
                        self._write_all(dropped_line(self._lost))
                    return
        except BaseException as error:
            self._error = _naming(error, self.path)  # nothing more can be written: stop() ends the monitor and raises it

    def _write_pending(self) -> None:
        pending, started_at = self._pending, self._started_at
        lines: List[str] = []
        written = 0
        while pending:
            item = pending.popleft()
            if isinstance(item, int):
                lines.append(dropped_line(item))
                continue
            received, mouse, keyboard = item
            lines.append(
                report_line(
                    received - started_at,
                    mouse.buttons,
                    mouse.x,
                    mouse.y,
                    mouse.wheel,
                    keyboard.buttons,
                    [key for key in keyboard.data if key],
                )
            )
            written += 1
            if len(lines) >= _CHUNK:
                self._write_reports("".join(lines), written)
                lines, written = [], 0
        if lines:
            self._write_reports("".join(lines), written)

    def _write_reports(self, text: str, reports: int) -> None:
        """Writes lines holding ``reports`` report lines and counts them in ``written``; when the write
        fails midway, counts the report lines that reached the file whole, and raises."""
        data = text.encode()
        reached, error = self._write_bytes(data)
        if error is None:
            self.written += reports
            return
        whole = data[: data.rfind(b"\n", 0, reached) + 1]
        self.written += whole.count(_REPORT_LINE_START)
        raise error

    def _write_all(self, text: str) -> None:
        _, error = self._write_bytes(text.encode())
        if error is not None:
            raise error

    def _write_bytes(self, data: bytes) -> Tuple[int, Optional[BaseException]]:
        """How many bytes reached the file, and the error that stopped the rest, if any."""
        assert self._file is not None
        view = memoryview(data)
        done = 0
        try:
            while done < len(data):  # a raw file may take less than it is given
                count = self._file.write(view[done:])
                if not count:
                    raise OSError(errno.ENOSPC, "the file takes no more bytes", self.path)
                done += count
        except BaseException as error:
            return done, error
        return done, None

    def _stop_at_exit(self) -> None:
        if self._pid == os.getpid():  # a forked child does not own the parent's recording
            self.stop()

    def __repr__(self) -> str:
        return f"<Recorder port={self.port} {self.path!r} {self._state} written={self.written}>"


_REPORT_LINE_START = report_line(0, 0, 0, 0, 0, 0, [])[:6].encode()  # '{"t": ', which no other line starts with


def _naming(error: BaseException, path: str) -> BaseException:
    """error, naming the file when it is an OSError that names none (a write's error does not)."""
    if isinstance(error, OSError) and error.filename is None:
        error.filename = path
    return error


def _remove_quietly(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass  # the error that brought us here is the one to report


def record(port: int, path: PathLike, duration: Optional[float] = None) -> Recorder:
    """Records the reports the box streams to ``port`` into ``path`` for ``duration``
    seconds, or until Ctrl+C when ``duration`` is None; returns the stopped ``Recorder``
    (``written``, ``dropped``). On Ctrl+C the file is completed, then ``KeyboardInterrupt``
    is raised again."""
    if duration is not None:
        if not is_real(duration):
            raise TypeError(f"duration is a number of seconds or None, not {type(duration).__name__}")
        if not (math.isfinite(duration) and duration >= 0):
            raise ValueError(f"duration must be 0 seconds or more, not {duration!r}")
    with Recorder(port, path) as recorder:
        recorder.join(duration)
    return recorder


@atexit.register
def _stop_live_recorders() -> None:
    # Registered after tavro_net's own exit hook, so it runs first, while the monitors still run.
    for recorder in list(_LIVE):
        try:
            recorder._stop_at_exit()
        except Exception as error:  # nobody is left to raise it to
            print(f"tavro: the recording {recorder.path!r} could not be completed: {error}", file=sys.stderr)
