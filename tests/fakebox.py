"""A loopback stand-in for the box, run in a child process.

A client call keeps the interpreter lock while it waits for its reply, so
whatever answers it must live in another process. The child owns a UDP socket
on 127.0.0.1 (port chosen by the OS), records every datagram it receives and
answers each one as the test last asked. The test process drives it with one
JSON request per line on the child's stdin and reads one JSON answer per line
from its stdout.

    box = FakeBox.start()
    box.port                         # where the client sends
    box.behave(reply=False)          # stay silent from now on
    box.behave(limit=10)             # answer the next 10, then stay silent
    box.behave(delay=3.5, limit=1)   # answer the next one late, then nothing
    box.behave(size=0)               # answer with an empty datagram
    box.behave(from_other=True)      # answer from a second socket
    box.datagrams()                  # every datagram received, in order
    box.stop()
"""

from __future__ import annotations

import json
import os
import select
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any

LOOPBACK = "127.0.0.1"
DEFAULT_REPLY_SIZE = 16
# The child ends by itself after this long, even if nobody stops it.
CHILD_LIFETIME_S = 1800.0
REQUEST_TIMEOUT_S = 10.0


@dataclass(frozen=True)
class Datagram:
    data: bytes
    sender: tuple[str, int]
    received_at: float  # time.monotonic() in the child: the same clock as ours on Linux


class FakeBox:
    """The test side: a handle on the child process."""

    def __init__(self, process: subprocess.Popen[bytes], port: int) -> None:
        self._process = process
        self.port = port

    @classmethod
    def start(cls) -> FakeBox:
        process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        box = cls(process, 0)
        box.port = box._request(op="port")
        return box

    def behave(
        self,
        reply: bool = True,
        limit: int | None = None,
        delay: float = 0.0,
        size: int = DEFAULT_REPLY_SIZE,
        from_other: bool = False,
    ) -> None:
        """Set how the following datagrams are answered; replies still pending are dropped."""
        self._request(op="behave", reply=reply, limit=limit, delay=delay, size=size, from_other=from_other)

    def reset(self) -> None:
        """Default behaviour and no recorded datagrams."""
        self.behave()
        self.clear()

    def clear(self) -> None:
        self._request(op="clear")

    def records(self) -> list[Datagram]:
        return [
            Datagram(bytes.fromhex(data), (host, port), received_at)
            for data, host, port, received_at in self._request(op="records")
        ]

    def datagrams(self) -> list[bytes]:
        return [record.data for record in self.records()]

    def wait(self, n: int, timeout: float) -> bool:
        """True once at least n datagrams were received, False if timeout passes first."""
        deadline = time.monotonic() + timeout
        while len(self.datagrams()) < n:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)
        return True

    def stop(self) -> None:
        try:
            self._request(op="stop")
            self._process.wait(timeout=2)
        except Exception:
            pass
        finally:
            if self._process.poll() is None:
                self._process.kill()
                self._process.wait(timeout=5)

    def _request(self, **request: Any) -> Any:
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.write(json.dumps(request).encode() + b"\n")
        self._process.stdin.flush()
        ready, _, _ = select.select([self._process.stdout], [], [], REQUEST_TIMEOUT_S)
        if not ready:
            raise TimeoutError(f"fake box did not answer {request['op']!r}")
        line = self._process.stdout.readline()
        if not line:
            raise RuntimeError("fake box process ended")
        return json.loads(line)


# ---------------------------------------------------------------- child side


@dataclass
class _Behaviour:
    reply: bool = True
    limit: int | None = None
    delay: float = 0.0
    size: int = DEFAULT_REPLY_SIZE
    from_other: bool = False
    answered: int = 0

    def takes(self) -> bool:
        """Whether the datagram just received gets an answer."""
        if not self.reply or (self.limit is not None and self.answered >= self.limit):
            return False
        self.answered += 1
        return True


def _serve() -> None:
    main = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main.bind((LOOPBACK, 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((LOOPBACK, 0))
    main.setblocking(False)
    behaviour = _Behaviour()
    records: list[list[Any]] = []
    pending: list[tuple[float, socket.socket, bytes, tuple[str, int]]] = []
    stdin = sys.stdin.fileno()
    unread = b""
    end_of_life = time.monotonic() + CHILD_LIFETIME_S

    def answer(request: dict[str, Any]) -> Any:
        nonlocal behaviour, records
        op = request.pop("op")
        if op == "port":
            return main.getsockname()[1]
        if op == "behave":
            behaviour = _Behaviour(**request)
            pending.clear()
            return None
        if op == "clear":
            records = []
            return None
        if op == "records":
            return records
        if op == "stop":
            return None
        raise ValueError(op)

    while time.monotonic() < end_of_life:
        now = time.monotonic()
        wait = min([0.5] + [max(0.0, due - now) for due, *_ in pending])
        readable, _, _ = select.select([main, stdin], [], [], wait)
        # Datagrams first, so that a request that follows a send sees it recorded.
        while True:
            try:
                data, sender = main.recvfrom(65536)
            except BlockingIOError:
                break
            records.append([data.hex(), sender[0], sender[1], time.monotonic()])
            if behaviour.takes():
                replier = other if behaviour.from_other else main
                pending.append((time.monotonic() + behaviour.delay, replier, bytes(behaviour.size), sender))
        now = time.monotonic()
        for item in [item for item in pending if item[0] <= now]:
            pending.remove(item)
            _, replier, payload, sender = item
            replier.sendto(payload, sender)
        if stdin in readable:
            chunk = os.read(stdin, 65536)
            if not chunk:
                return  # the test process went away
            unread += chunk
            while b"\n" in unread:
                line, unread = unread.split(b"\n", 1)
                request = json.loads(line)
                op = request["op"]
                sys.stdout.write(json.dumps(answer(request)) + "\n")
                sys.stdout.flush()
                if op == "stop":
                    return


if __name__ == "__main__":
    _serve()
