"""Native helper processes: started pinned to one CPU, talked to line by line
over pipes with bounded waits, and stopped by their own PID."""

from __future__ import annotations

import os
import selectors
import subprocess
import time
from pathlib import Path
from typing import Sequence

STOP_GRACE_S = 2.0
# The CPUs the benchmark was given, before it pinned itself to one of them;
# passed down so that its probe processes pin their helpers the same way.
CPUS_VARIABLE = "TAVRO_BENCH_CPUS"


class ChildError(RuntimeError):
    """A helper process answered wrongly, too late, or not at all."""


def _given_cpus() -> list[int]:
    inherited = os.environ.get(CPUS_VARIABLE)
    given = [int(cpu) for cpu in inherited.split(",")] if inherited else sorted(os.sched_getaffinity(0))
    os.environ[CPUS_VARIABLE] = ",".join(map(str, given))
    return given


_CPUS = _given_cpus()


def cpus() -> list[int]:
    return list(_CPUS)


def caller_cpu() -> int | None:
    """The CPU of everything that calls the box or listens to it: the
    benchmark itself, the floor, the C listener. The echo box shares it, so
    that an exchange is two context switches on one CPU; a wake-up across
    CPUs costs tens of microseconds on a virtual machine, and swings with
    the host's load."""
    available = cpus()
    return available[0] if len(available) >= 2 else None


def sender_cpu(flat_out: bool) -> int | None:
    """The CPU of the report sender: flat out, the other one, so the listener
    has a CPU to itself; at a set rate, the callers' CPU, for the same
    reason as the echo box."""
    available = cpus()
    if len(available) < 2:
        return None
    return available[1] if flat_out else available[0]


def pin(pid: int, cpu: int | None) -> None:
    if cpu is not None:
        os.sched_setaffinity(pid, {cpu})


class Child:
    """One helper process. Use as a context manager so it is always stopped."""

    def __init__(self, argv: Sequence[str | Path], cpu: int | None) -> None:
        self._name = Path(argv[0]).name
        self._process = subprocess.Popen(
            [str(arg) for arg in argv],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            bufsize=0,
        )
        pin(self._process.pid, cpu)
        self._pending = b""

    def __enter__(self) -> Child:
        return self

    def __exit__(self, *_: object) -> None:
        self.stop()

    def send_line(self, line: str) -> None:
        assert self._process.stdin is not None
        self._process.stdin.write(line.encode() + b"\n")

    def read_line(self, timeout_s: float) -> str:
        """The child's next output line, waiting at most `timeout_s`."""
        assert self._process.stdout is not None
        deadline = time.monotonic() + timeout_s
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            while b"\n" not in self._pending:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise ChildError(f"no answer from {self._name} within {timeout_s} s")
                chunk = os.read(self._process.stdout.fileno(), 4096)
                if not chunk:
                    raise ChildError(f"{self._name} ended (status {self._process.wait()})")
                self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def running(self) -> bool:
        return self._process.poll() is None

    def wait(self, timeout_s: float) -> int:
        return self._process.wait(timeout_s)

    def stop(self) -> None:
        """Terminates the child by its PID, then kills it if it lingers."""
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait(STOP_GRACE_S)
        for pipe in (self._process.stdin, self._process.stdout):
            if pipe is not None:
                pipe.close()
