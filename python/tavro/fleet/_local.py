"""The local engine: one worker process per box on this machine, started on first use.

The parent only waits on pipes, so twenty boxes wait at once however long
each exchange holds its worker's interpreter lock. A worker that dies or runs
past the time-out is dropped (killed if need be) and started again on next
use; its box's guard, in the worker's own session, lets go of the box.
"""

from __future__ import annotations

import multiprocessing
import pickle
import time
from collections import deque
from multiprocessing.connection import Connection, wait
from typing import Any, Dict, List, Optional, Sequence

from . import _worker
from ._engine import from_function, timed_out, worker_ended
from ._inventory import BoxEntry

__all__ = ["LocalEngine"]

CLOSE_WAIT_S = 10.0  # a worker's session lets go of its box on close: up to a few read time-outs


class _Worker:
    """One box's process and the parent's end of its pipe."""

    def __init__(self, entry: BoxEntry) -> None:
        self.entry = entry
        self.process: Optional[Any] = None
        self.pipe: Optional[Connection] = None

    def started(self) -> Connection:
        # An idle worker never writes: a readable pipe is its end of file, a worker that died
        # between calls, even one the system has not finished ending (is_alive still says so).
        if self.process is None or not self.process.is_alive() or (self.pipe is not None and self.pipe.poll()):
            self.drop()
            # spawn: a fresh interpreter (no fork of a parent's threads or sockets), the same everywhere
            context = multiprocessing.get_context("spawn")
            parent_end, child_end = context.Pipe()
            process = context.Process(
                target=_worker.serve, args=(child_end, self.entry), name=f"tavro-fleet-{self.entry.name}", daemon=True
            )
            process.start()
            child_end.close()
            self.process, self.pipe = process, parent_end
        assert self.pipe is not None
        return self.pipe

    def drop(self) -> Optional[int]:
        """Kills the process if it still runs and forgets it; its exit code."""
        code = None
        if self.process is not None:
            if self.process.is_alive():
                self.process.kill()
            self.process.join()
            code = self.process.exitcode
            self.process.close()
        if self.pipe is not None:
            self.pipe.close()
        self.process = self.pipe = None
        return code


class LocalEngine:
    def __init__(self, entries: Sequence[BoxEntry]) -> None:
        self._workers = {entry.name: _Worker(entry) for entry in entries}

    @staticmethod
    def dumps(call: object) -> bytes:
        # by reference: a spawned worker imports the script's module too (as __mp_main__)
        return pickle.dumps(call)

    def run(self, names: Sequence[str], payload: bytes, limit: int, timeout: Optional[float]) -> Dict[str, object]:
        results: Dict[str, object] = {}
        waiting = deque(names)
        deadlines: Dict[str, Optional[float]] = {}  # the boxes with a call in flight
        try:
            while waiting or deadlines:
                while waiting and len(deadlines) < limit:
                    name = waiting.popleft()
                    worker = self._workers[name]
                    # In flight before the send: a Ctrl+C that lands just after it must find the call to end.
                    deadlines[name] = None
                    try:
                        worker.started().send_bytes(payload)
                    except OSError:  # it died since its last call: nothing reached it, a new one takes the call
                        worker.drop()
                        try:
                            worker.started().send_bytes(payload)
                        except OSError:
                            del deadlines[name]
                            results[name] = worker_ended(worker.entry, worker.drop())
                            continue
                    deadlines[name] = None if timeout is None else time.monotonic() + timeout
                if deadlines:  # none when the last sends all failed: nothing to wait for
                    self._collect(deadlines, results, timeout)
        finally:
            # Interrupted (Ctrl+C): a call still running would answer the next one's wait.
            for name in deadlines:
                self._workers[name].drop()
        return {name: results[name] for name in names}

    def _collect(self, deadlines: Dict[str, Optional[float]], results: Dict[str, object], timeout: Optional[float]) -> None:
        """Waits for the first answers, deaths or deadlines among the calls in flight."""
        owners: Dict[Any, str] = {}  # a pipe or a process's sentinel -> its box
        for name in deadlines:
            worker = self._workers[name]
            assert worker.pipe is not None and worker.process is not None
            owners[worker.pipe] = owners[worker.process.sentinel] = name
        soonest = min((d for d in deadlines.values() if d is not None), default=None)
        ready = wait(list(owners), None if soonest is None else max(0.0, soonest - time.monotonic()))
        for name in dict.fromkeys(owners[thing] for thing in ready):
            results[name] = self._answer(self._workers[name])
            del deadlines[name]
        now = time.monotonic()
        for name, deadline in list(deadlines.items()):
            if deadline is not None and deadline <= now:
                worker = self._workers[name]
                worker.drop()
                assert timeout is not None
                results[name] = timed_out(worker.entry, timeout)
                del deadlines[name]

    @staticmethod
    def _answer(worker: _Worker) -> object:
        assert worker.pipe is not None
        try:
            if not worker.pipe.poll():  # the sentinel: it died without answering
                raise EOFError
            reply = worker.pipe.recv_bytes()
        except (EOFError, OSError):
            return worker_ended(worker.entry, worker.drop())
        try:
            answer = pickle.loads(reply)
        except Exception as error:  # an exception whose class cannot be rebuilt here
            return from_function(worker.entry, TypeError(f"its answer could not be read: {error}"), "")
        if answer[0]:
            return answer[1]
        return from_function(worker.entry, answer[1], answer[2])

    def close(self) -> None:
        running: List[_Worker] = []
        for worker in self._workers.values():
            if worker.pipe is not None:
                try:
                    worker.pipe.send_bytes(b"")  # end: the worker closes its session first
                    running.append(worker)
                except OSError:
                    worker.drop()
        deadline = time.monotonic() + CLOSE_WAIT_S
        for worker in running:
            assert worker.process is not None
            worker.process.join(max(0.0, deadline - time.monotonic()))
            worker.drop()  # killed if it is still letting go of a silent box: the guard finishes that
