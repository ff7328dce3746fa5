"""Helpers for the monitor tests: report datagrams, free ports, traffic, child processes.

Imported by the test modules and by the child programs that test_monitor_exit.py
starts (they find it through PYTHONPATH), so it imports tavro_net only where a
monitor is made.
"""

from __future__ import annotations

import os
import resource
import select
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import Any, List, Optional, Sequence, Tuple, Type
from support.layout import LOOPBACK
from support.own_sockets import free_udp_port
from support.stream import stacks_then_end

TESTS_DIR = Path(__file__).resolve().parents[1]
SOCKET_FAILURE = "Failed to create socket"
# A port picked as free can be taken by someone else before the monitor binds it.
PORT_ATTEMPTS = 20


def report(
    *,
    mouse_buttons: int = 0,
    x: int = 0,
    y: int = 0,
    wheel: int = 0,
    keyboard_buttons: int = 0,
    keys: bytes = bytes(10),
    byte0: int = 0,
    byte8: int = 0,
    size: int = 20,
    filler: int = 0xA5,
) -> bytes:
    """One report datagram laid out by hand.

    `x`, `y` and `wheel` are the raw unsigned 16-bit words as they travel
    (little-endian); bytes past 20 are `filler`.
    """
    assert len(keys) == 10
    head = (
        bytes([byte0, mouse_buttons])
        + struct.pack("<HHH", x, y, wheel)
        + bytes([byte8, keyboard_buttons])
        + keys
    )
    assert len(head) == 20
    return (head + bytes([filler]) * max(0, size - 20))[:size]


def open_monitor(callback: object) -> Tuple[Any, int]:
    """A running monitor on a port known to the caller, and that port."""
    import tavro_net

    for _ in range(PORT_ATTEMPTS):
        port = free_udp_port()
        try:
            return tavro_net.TavroNetMonitor(port, callback), port
        except RuntimeError as error:
            if error.args != (SOCKET_FAILURE,):
                raise
    raise AssertionError(f"no free port for a monitor after {PORT_ATTEMPTS} attempts")


def numbered(number: int) -> bytes:
    """Report `number` of a stream: its low 16 bits in x, its high 16 bits in y."""
    return report(x=number & 0xFFFF, y=(number >> 16) & 0xFFFF)


def number_of(mouse: Any) -> int:
    """The stream number that numbered() put into a report."""
    return int(mouse.x & 0xFFFF) | int(mouse.y & 0xFFFF) << 16


@dataclass(frozen=True)
class SocketRow:
    """One UDP socket as /proc/net/udp lists it."""

    queued_bytes: int  # received, not yet read by the socket's owner
    inode: int
    drops: int  # datagrams the kernel dropped because the receive queue was full


def udp_socket(port: int) -> SocketRow:
    """The socket bound to `port` (any address), from /proc/net/udp."""
    for line in Path("/proc/net/udp").read_text().splitlines()[1:]:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) == port:
            return SocketRow(int(fields[4].split(":")[1], 16), int(fields[9]), int(fields[-1]))
    raise AssertionError(f"no UDP socket on port {port}")


def wait_until_read(port: int, timeout: float = 10.0) -> None:
    """Until the listener on `port` has read everything its socket holds."""
    deadline = time.monotonic() + timeout
    while udp_socket(port).queued_bytes and time.monotonic() < deadline:
        time.sleep(0.0005)
    assert udp_socket(port).queued_bytes == 0, "the listener stopped reading its socket"


def send_taken(sender: socket.socket, port: int, datagrams: Sequence[bytes], *, burst: int = 100) -> None:
    """Sends `datagrams` in bursts the socket's buffer holds, each once the
    listener has read the one before: none is lost to the kernel, whatever
    becomes of them inside the listener."""
    wait_until_read(port)
    for start in range(0, len(datagrams), burst):
        for datagram in datagrams[start : start + burst]:
            sender.sendto(datagram, (LOOPBACK, port))
        wait_until_read(port)


_STREAM = """
import socket, sys, time
port, rate, count = (int(word) for word in sys.argv[1:4])
sys.path.insert(0, sys.argv[4])
from support.monitor import numbered, LOOPBACK
period = 1.0 / rate
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
    start = time.monotonic()
    for number in range(count):
        delay = start + number * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sender.sendto(numbered(number), (LOOPBACK, port))
print(count, flush=True)
"""


class NumberedStream:
    """Another process sending reports 0, 1, 2 ... to a port at a steady rate,
    as the box streams them: it goes on whatever this process does, even with
    the interpreter lock held here throughout."""

    def __init__(self, port: int, rate_hz: int, count: int) -> None:
        self.count = count
        self._process = subprocess.Popen(
            [sys.executable, "-c", _STREAM, str(port), str(rate_hz), str(count), str(TESTS_DIR)],
            stdout=subprocess.PIPE,
            text=True,
        )

    def running(self) -> bool:
        return self._process.poll() is None

    def wait(self, timeout: float = 30.0) -> int:
        """How many reports it sent."""
        stdout, _ = self._process.communicate(timeout=timeout)
        assert self._process.returncode == 0, stdout
        return int(stdout.split()[0])

    def __enter__(self) -> NumberedStream:
        return self

    def __exit__(self, *_: object) -> None:
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()


def announce(*ports: int) -> None:
    """Tell the parent test (reading our stdout) which ports to send reports to."""
    print("PORTS", *ports, flush=True)


def thread_count() -> int:
    """Every thread of this process, Python's or not."""
    return len(os.listdir("/proc/self/task"))


def fd_count() -> int:
    return len(os.listdir("/proc/self/fd"))


class Traffic:
    """A thread that sends reports to some ports until stopped or out of time."""

    def __init__(self, ports: Sequence[int], *, interval: float = 0.0005, limit: float = 30.0) -> None:
        self._ports = list(ports)
        self._interval = interval
        self._limit = limit
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._send, name="report-traffic", daemon=True)
        self.sent = 0

    def _send(self) -> None:
        deadline = time.monotonic() + self._limit
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            while not self._stop.is_set() and time.monotonic() < deadline:
                for port in self._ports:
                    try:
                        sender.sendto(report(x=self.sent & 0xFFFF), (LOOPBACK, port))
                    except OSError:
                        pass  # nobody listening right now: the report is simply lost
                self.sent += 1
                time.sleep(self._interval)

    def __enter__(self) -> Traffic:
        self._thread.start()
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self._stop.set()
        self._thread.join(5)


@dataclass
class ChildResult:
    returncode: int
    stdout: str
    stderr: str
    seconds: float  # from the ports being announced to the child's end

    def describe(self) -> str:
        return f"status {self.returncode} after {self.seconds:.2f} s\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"


def _no_core_dumps_in_children() -> None:
    """Children that crash on purpose leave no core files: they inherit this
    process's soft limit. Setting it here rather than in a `preexec_fn` keeps
    Python code out of the forked child, where a lock another thread held at
    the fork (the sanitizer's allocator, say) would hang it before its exec."""
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))


def _first_line(child: subprocess.Popen[str], deadline: float) -> str:
    """The child's first line, read byte by byte from the pipe itself: a
    buffered read could take later output that communicate() then misses."""
    assert child.stdout is not None
    line = b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([child.stdout], [], [], max(0.0, deadline - time.monotonic()))
        byte = os.read(child.stdout.fileno(), 1) if ready else b""
        if not byte:
            break
        line += byte
    return line.decode()


def _announced_ports(line: str) -> List[int]:
    words = line.split()
    return [int(word) for word in words[1:]] if words[:1] == ["PORTS"] else []


def run_child(program: str, *, timeout: float = 10.0) -> ChildResult:
    """Run `program` in a fresh interpreter, flooding the ports it announces.

    A child still running after `timeout` gets SIGABRT, so that its fault handler
    prints every thread's stack, and then SIGKILL.
    """
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS_DIR), os.environ.get("PYTHONPATH", "")]))
    _no_core_dumps_in_children()
    started = time.monotonic()
    child = subprocess.Popen(
        [sys.executable, "-X", "faulthandler", "-c", program],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=environment,
    )
    first_line = _first_line(child, started + timeout)
    announced = time.monotonic()
    with Traffic(_announced_ports(first_line), limit=timeout):
        try:
            stdout, stderr = child.communicate(timeout=max(0.1, started + timeout - time.monotonic()))
        except subprocess.TimeoutExpired:
            stdout, stderr = stacks_then_end(child)
            raise AssertionError(
                f"child still running after {timeout} s\n--- stdout\n{first_line}{stdout}\n--- stderr\n{stderr}"
            ) from None
    return ChildResult(child.returncode, first_line + stdout, stderr, time.monotonic() - announced)

