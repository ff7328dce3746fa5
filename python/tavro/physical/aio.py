"""The box's physical reports for ``asyncio``: ``tavro.aio.Events``.

::

    async with tavro.aio.Events(9000) as events:
        async for report in events:
            print(report.describe())

A client call keeps the interpreter lock for its whole round trip (up to
``tavro.errors.READ_TIMEOUT_S`` when the box does not answer), so a client call made in a coroutine
blocks the event loop, and every other thread, until it returns.
``loop.run_in_executor`` does not help: the executor's thread holds the same
lock. Keep client calls short and few in coroutines (one exchange is well
under a millisecond on a local network), or make them in another process.
"""

from __future__ import annotations

import asyncio
import os
import weakref
from typing import Optional

from ._queue import DEFAULT_MAXSIZE, DroppingQueue, checked_maxsize
from .listener import Listener
from .report import Report

__all__ = ["Events", "DEFAULT_MAXSIZE"]

_LET_GO_S = 2.0  # a report's callback takes microseconds: this is for a machine that is very busy
_LET_GO_POLL_S = 0.002


def _wake(waiter: "asyncio.Future[None]") -> None:
    if not waiter.done():  # a get() that timed out or was cancelled has let go of it
        waiter.set_result(None)


class _Channel:
    """Between the monitor's thread and the loop: the queue, and the one waiting ``get()``.

    It is the listener's callback and refers to nothing but the loop, so an
    ``Events`` that is dropped can be collected (and stops its listener). The
    waiter is set only while the queue is empty and taken by the next report,
    both under the queue's lock, so neither can miss the other.
    """

    def __init__(self, loop: asyncio.AbstractEventLoop, maxsize: int) -> None:
        self._loop = loop
        self.queue = DroppingQueue(maxsize)
        self._waiter: Optional["asyncio.Future[None]"] = None

    def __call__(self, report: Report) -> Optional[bool]:
        # On the monitor's thread.
        if self._loop.is_closed():
            self.close()
            return False  # nobody will read again: stop listening
        queue = self.queue
        with queue.lock:
            if queue.closed:
                return False
            queue.put(report)  # when full, dropped and counted; then no get() waits, as the queue is not empty
            waiter, self._waiter = self._waiter, None
        if waiter is not None and not self._call_in_loop(waiter):
            self.close()
            return False  # the loop is closed: nobody will read again, so stop listening
        return None

    def take(self) -> Optional[Report]:
        return self.queue.take(0)

    def wait_for_more(self) -> Optional["asyncio.Future[None]"]:
        """A future the next report (or the close) completes; None if one is there already."""
        queue = self.queue
        with queue.lock:
            if not queue.is_empty() or queue.closed:
                return None
            if self._waiter is not None and not self._waiter.done():
                raise RuntimeError("another coroutine is already waiting in get()")
            self._waiter = self._loop.create_future()
            return self._waiter

    def forget(self, waiter: "asyncio.Future[None]") -> None:
        with self.queue.lock:
            if self._waiter is waiter:
                self._waiter = None

    def close(self) -> None:
        with self.queue.lock:
            self.queue.close()
            waiter, self._waiter = self._waiter, None
        if waiter is not None:
            self._call_in_loop(waiter)

    def _call_in_loop(self, waiter: "asyncio.Future[None]") -> bool:
        """Completes ``waiter`` on its loop; False when the loop is closed and nothing was done."""
        loop = self._loop
        if loop.is_closed():
            return False
        try:
            loop.call_soon_threadsafe(_wake, waiter)
        except RuntimeError:  # closed after the look above
            return False
        return True


def _stop_listener(listener: Listener, pid: int) -> None:
    if os.getpid() == pid:
        listener.stop()


class Events:
    """The reports the box streams to ``port``, for coroutines of one event loop.

    ``async with`` it (or call ``start()`` from a coroutine, then ``stop()``), then
    ``await events.get(timeout=...)`` or ``async for report in events``. Reports wait
    in a queue of at most ``maxsize`` (``DEFAULT_MAXSIZE``, 1024); while it is full,
    new reports are dropped and counted in ``dropped``, so a loop that falls behind
    costs reports, never memory. The changes each report carries are computed against
    the report handed out before it, so they stay true across drops.

    Reports reach the loop through ``call_soon_threadsafe``, at most one wake-up per
    waiting ``get()``. Once the loop is closed nothing touches it again: the listener
    stops at the next report, or when the ``Events`` is collected, and at the latest
    at interpreter exit. Meant for one consuming coroutine at a time.
    """

    def __init__(self, port: int, *, maxsize: int = DEFAULT_MAXSIZE) -> None:
        self.port = port
        self._maxsize = checked_maxsize(maxsize)
        self._channel: Optional[_Channel] = None
        self._listener: Optional[Listener] = None
        self._delivered: Optional[Report] = None

    @property
    def dropped(self) -> int:
        """How many reports arrived while the queue was full."""
        return self._channel.queue.dropped if self._channel is not None else 0

    def start(self) -> None:
        """Binds the port (``RuntimeError`` if it is taken); called where a loop runs, which
        the reports are handed to."""
        if self._listener is not None:
            raise RuntimeError("Events can be started only once")
        self._channel = _Channel(asyncio.get_running_loop(), self._maxsize)
        self._listener = Listener(self.port, self._channel)
        weakref.finalize(self, _stop_listener, self._listener, os.getpid())
        self._listener.start()

    def stop(self) -> None:
        """Stops receiving (within about 100 ms); reports already queued can still be read."""
        if self._listener is not None:
            self._listener.stop()
        if self._channel is not None:
            self._channel.close()

    async def get(self, timeout: Optional[float] = None) -> Optional[Report]:
        """The next report; ``None`` after ``timeout`` seconds, or once stopped and drained."""
        channel = self._channel
        if channel is None:
            raise RuntimeError("Events not started: use 'async with' or call start() first")
        loop = asyncio.get_running_loop()
        deadline = None if timeout is None else loop.time() + timeout
        while True:
            report = channel.take()
            if report is not None:
                self._delivered = report.since(self._delivered)
                return self._delivered
            waiter = channel.wait_for_more()
            if waiter is None:
                if channel.queue.closed and channel.take() is None:
                    return None
                continue
            remaining = None if deadline is None else deadline - loop.time()
            if remaining is not None and remaining <= 0:
                channel.forget(waiter)
                return None
            try:
                await asyncio.wait_for(waiter, remaining)
            except asyncio.TimeoutError:
                return None  # a report that came just then stays queued for the next get()
            finally:
                channel.forget(waiter)

    def __aiter__(self) -> Events:
        return self

    async def __anext__(self) -> Report:
        report = await self.get()
        if report is None:
            raise StopAsyncIteration
        return report

    async def __aenter__(self) -> Events:
        self.start()
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        self.stop()
        await self._let_go_of_the_port()

    async def _let_go_of_the_port(self) -> None:
        """Waits, with the loop running, until the listener has closed its port: when stop() comes
        while a report waits for the interpreter lock on the monitor's thread, the listener closes
        it only after that report, and a block entered at once on the same port would find it taken."""
        listener = self._listener
        if listener is None:
            return
        loop = asyncio.get_running_loop()
        deadline = loop.time() + _LET_GO_S
        while listener.is_alive() and loop.time() < deadline:
            await asyncio.sleep(_LET_GO_POLL_S)
