"""The box on the network: one UDP socket that answers every command datagram."""

from __future__ import annotations

import heapq
import select
import socket
import threading
import time
from typing import Callable, List, Optional, Tuple

from .emulator import Emulator
from .faults import MAX_DATAGRAM, Fault, ReplyPolicy
from .player import Player, Schedule
from .state_and_log import BoxState, Datagram, HostInput, LoggedCommand

MONITOR_HOST = "127.0.0.1"
_POLL = 0.05  # longest a stop request waits to be noticed, in seconds

Address = Tuple[str, int]
# a reply waiting to go out: due time, arrival number (orders equal times), data, client, socket to send from
PendingReply = Tuple[float, int, bytes, Address, socket.socket]


class BoxServer:
    """Receives commands, feeds them to the emulator and sends the replies.

    run() serves on the calling thread until stop(); the other methods may be
    called from any thread.
    """

    def __init__(
        self, host: str, port: int, emulator: Emulator, on_command: Optional[Callable[[LoggedCommand], None]] = None
    ) -> None:
        self._emulator = emulator
        self._keep_raw = emulator.keeps_log
        self._on_command = on_command
        self._policy = ReplyPolicy()
        self._lock = threading.Lock()
        self._logged = threading.Condition(self._lock)
        self._stopping = threading.Event()
        self._pending: List[PendingReply] = []  # a heap, soonest first
        self._reply_count = 0
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._other_socket: Optional[socket.socket] = None
        self._stray_socket: Optional[socket.socket] = None  # bound to the fault's stray_from
        self._player: Optional[Player] = None
        self._raw: List[Datagram] = []  # every datagram as it came, beside the emulator's decoded log
        try:
            self._socket.bind((host, port))
        except OSError:
            self._socket.close()
            raise

    @property
    def address(self) -> Address:
        host, port = self._socket.getsockname()[:2]
        return str(host), int(port)

    def run(self) -> None:
        while not self._stopping.is_set():
            readable, _, _ = select.select([self._socket], [], [], self._next_wait())
            if readable:
                self._receive_one()
            self._send_due_replies()

    def stop(self) -> None:
        self._stopping.set()

    def close(self) -> None:
        if self._player is not None:
            self._player.stop()
        self._socket.close()
        for extra in (self._other_socket, self._stray_socket):
            if extra is not None:
                extra.close()

    def state(self) -> BoxState:
        with self._lock:
            return self._emulator.state()

    def pointer(self) -> Optional[Tuple[int, int]]:
        """Where the modelled host's pointer is; None without a screen."""
        with self._lock:
            return self._emulator.pointer

    def log(self) -> List[LoggedCommand]:
        with self._lock:
            return self._emulator.log()

    def raw_log(self) -> List[Datagram]:
        with self._lock:
            return list(self._raw)

    def host_log(self) -> List[HostInput]:
        with self._lock:
            return self._emulator.host_log()

    def clear_log(self) -> None:
        with self._lock:
            self._emulator.clear_log()
            self._raw.clear()

    def wait_for(self, count: int, timeout: float) -> bool:
        with self._logged:
            return self._logged.wait_for(lambda: self._emulator.log_length() >= count, timeout)

    def set_fault(self, fault: Fault) -> None:
        """Answer by fault from now on; replies still waiting to go out are dropped."""
        with self._lock:
            if fault.other_port and self._other_socket is None:
                self._other_socket = socket.socket(self._socket.family, socket.SOCK_DGRAM)
                self._other_socket.bind((self.address[0], 0))
            if fault.stray_from is not None:
                stray = socket.socket(self._socket.family, socket.SOCK_DGRAM)
                try:
                    stray.bind((fault.stray_from, 0))
                except OSError:
                    stray.close()
                    raise
                if self._stray_socket is not None:
                    self._stray_socket.close()
                self._stray_socket = stray
            self._policy.set(fault)
            self._pending.clear()

    def send_report(self, report: bytes, port: Optional[int]) -> float:
        """Stream one physical report to the monitor port (or to port, when given); returns when it went."""
        with self._lock:
            target = port if port is not None else self._emulator.monitor_port
            if target is None:
                raise RuntimeError("monitoring is off: switch it on with the client's monitor(port), or pass port=")
            sent_at = time.monotonic()
            self._emulator.physical(report, sent_at)  # the host sees it before the monitor does
        self._socket.sendto(report, (MONITOR_HOST, target))
        return sent_at

    def play(
        self, schedule: Schedule, port: Optional[int], finished: Optional[Callable[[], None]] = None
    ) -> float:
        """Starts sending a recording's reports as physical input, each at its time from now, to
        the monitor port (skipping those due while streaming is off) or to port; returns its length."""
        with self._lock:
            if port is None and self._emulator.monitor_port is None:
                raise RuntimeError("monitoring is off: switch it on with the client's monitor(port), or pass port=")
            if self._player is not None and self._player.playing:
                raise RuntimeError("a recording is already playing")
            self._player = Player(schedule, lambda report: self._send_played(report, port), finished)
            self._player.start()
        return schedule.duration

    def wait_played(self, timeout: float) -> bool:
        """True once the recording last played has been sent whole, within timeout seconds."""
        player = self._player
        return player is None or player.wait(timeout)

    def _send_played(self, report: bytes, port: Optional[int]) -> None:
        with self._lock:
            target = port if port is not None else self._emulator.monitor_port
            self._emulator.physical(report, time.monotonic())  # the host gets it, streamed or not
        if target is not None:  # while streaming is off, a box sends nothing
            try:
                self._socket.sendto(report, (MONITOR_HOST, target))
            except OSError:
                pass  # nobody listening, or the box is closing

    def _next_wait(self) -> float:
        with self._lock:
            if not self._pending:
                return _POLL
            return min(_POLL, max(0.0, self._pending[0][0] - time.monotonic()))

    def _receive_one(self) -> None:
        try:
            datagram, sender = self._socket.recvfrom(MAX_DATAGRAM + 1)
        except OSError:
            return  # e.g. a port-unreachable notice for an earlier reply, on some systems
        received_at = time.monotonic()
        with self._lock:
            if self._keep_raw:
                self._raw.append(Datagram(datagram, (str(sender[0]), int(sender[1])), received_at))
            entry = self._emulator.receive(datagram, received_at)
            reply = self._policy.reply_to(datagram) if entry.ignored is None else None
            self._logged.notify_all()
            if reply is not None:
                # the other-port socket exists from set_fault on; fall back to the main one otherwise
                out = self._other_socket if reply.from_other_port and self._other_socket else self._socket
                self._reply_count += 1
                due = time.monotonic() + reply.delay
                heapq.heappush(self._pending, (due, self._reply_count, reply.data, sender, out))
            stray = self._policy.stray_for(datagram) if entry.ignored is None else None
            if stray is not None and self._stray_socket is not None:
                self._reply_count += 1
                due = time.monotonic() + stray.delay
                heapq.heappush(self._pending, (due, self._reply_count, stray.data, sender, self._stray_socket))
        if self._on_command is not None:
            self._on_command(entry)

    def _send_due_replies(self) -> None:
        now = time.monotonic()
        with self._lock:
            due = []
            while self._pending and self._pending[0][0] <= now:
                due.append(heapq.heappop(self._pending))
        for _, _, data, sender, out in due:
            try:
                out.sendto(data, sender)
            except OSError:
                pass  # a client that went away does not stop the box
