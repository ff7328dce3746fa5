"""Delivery of the box's report stream: the C++ counting listener (the
floor), a pure-Python listener thread and TavroNetMonitor, each fed by the
same C++ sender at 1 kHz, 8 kHz and flat out. Each rate runs in slices,
interleaved across the three listeners."""

from __future__ import annotations

import resource
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Protocol

import targets
from build import Natives
from children import Child, caller_cpu, sender_cpu
from contestants import tavro_net
from formatting import microseconds, rate, share
from loopback import free_udp_port
from python_listener import PythonListener
from table import Row, verdict

FIXED_RATES_HZ = (1000, 8000)
# Time after the sender's last report for the listeners to drain their queues.
DRAIN_S = 0.3
LISTENER_LIFETIME_S = 120.0
LISTENERS = ("floor", "peer", "module")


@dataclass
class Tally:
    """What one listener received over one slice of traffic, or over several."""

    sent: int = 0
    delivered: int = 0
    seconds: float = 0.0
    # CPU time the listener's process used meanwhile; for the Python listeners
    # it includes the little the main thread does to start the sender.
    cpu_s: float = 0.0

    def add(self, other: Tally) -> None:
        self.sent += other.sent
        self.delivered += other.delivered
        self.seconds += other.seconds
        self.cpu_s += other.cpu_s

    @property
    def share(self) -> float:
        return self.delivered / self.sent

    @property
    def rate(self) -> float:
        return self.delivered / self.seconds

    @property
    def cpu_per_report_s(self) -> float:
        return self.cpu_s / max(self.delivered, 1)


class Sender(Protocol):
    def __call__(
        self, port: int, rate_hz: int, duration_s: float, max_count: int | None = None
    ) -> tuple[int, float]: ...


def report_sender(program: Path) -> Sender:
    """Runs the native sender to completion; returns (reports sent, seconds).
    Rate 0 sends flat out; `max_count` caps the number of reports."""

    def send(port: int, rate_hz: int, duration_s: float, max_count: int | None = None) -> tuple[int, float]:
        argv = [str(program), str(port), str(rate_hz), str(int(duration_s * 1000))]
        with Child(argv + ([str(max_count)] if max_count else []), sender_cpu(flat_out=rate_hz == 0)) as sender:
            sent, elapsed_ns = sender.read_line(duration_s + 10).split()
            sender.wait(5)
        return int(sent), int(elapsed_ns) / 1e9

    return send


def counting_callback() -> tuple[Callable[[object, object], None], list[int]]:
    """A trivial callback, and the one-element list in which it counts."""
    received = [0]

    def on_report(mouse: object, keyboard: object) -> None:
        received[0] += 1

    return on_report, received


def _process_cpu_s() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def _slice(listener: str, natives: Natives, send: Sender, rate_hz: int, duration_s: float) -> Tally:
    """One slice of traffic into one listener."""
    port = free_udp_port()
    if listener == "floor":
        lifetime_ms = int((duration_s + DRAIN_S + 0.5) * 1000)
        with Child([natives.report_counter, str(port), str(lifetime_ms)], caller_cpu()) as counter:
            counter.read_line(5)
            sent, seconds = send(port, rate_hz, duration_s)
            delivered, cpu_ns = counter.read_line(lifetime_ms / 1000 + 5).split()
        return Tally(sent, int(delivered), seconds, int(cpu_ns) / 1e9)
    on_report, received = counting_callback()
    cpu_before = _process_cpu_s()
    if listener == "peer":
        python_listener = PythonListener(port, on_report, LISTENER_LIFETIME_S)
        stop: Callable[[], object] = python_listener.shutdown
    else:
        stop = tavro_net().TavroNetMonitor(port, on_report).shutdown
    sent, seconds = send(port, rate_hz, duration_s)
    time.sleep(DRAIN_S)
    stop()
    return Tally(sent, received[0], seconds, _process_cpu_s() - cpu_before)


def _tallies(natives: Natives, rate_hz: int, rounds: int, slice_s: float) -> dict[str, Tally]:
    send = report_sender(natives.report_sender)
    tallies = {listener: Tally() for listener in LISTENERS}
    for _ in range(rounds):
        for listener in LISTENERS:
            tallies[listener].add(_slice(listener, natives, send, rate_hz, slice_s))
    return tallies


def measure_monitor(
    natives: Natives, fixed_rounds: int, fixed_slice_s: float, flat_out_rounds: int, flat_out_slice_s: float
) -> list[Row]:
    rows: list[Row] = []
    for rate_hz in FIXED_RATES_HZ:
        tallies = _tallies(natives, rate_hz, fixed_rounds, fixed_slice_s)
        module = tallies["module"]
        rows.append(
            Row(
                f"monitor at {rate_hz // 1000} kHz for {fixed_rounds * fixed_slice_s:g} s, delivered",
                share(tallies["floor"].share),
                share(tallies["peer"].share),
                share(module.share),
                f"{module.delivered:,} of {module.sent:,}",
                share(targets.FIXED_RATE_SHARE),
                verdict(module.share >= targets.FIXED_RATE_SHARE),
            )
        )
    tallies = _tallies(natives, 0, flat_out_rounds, flat_out_slice_s)
    floor, peer, module = tallies["floor"], tallies["peer"], tallies["module"]
    offered = Tally()
    for tally in tallies.values():
        offered.add(tally)
    rows += [
        Row(
            "monitor flat out, delivered rate",
            rate(floor.rate),
            rate(peer.rate),
            rate(module.rate),
            f"offered {rate(offered.sent / offered.seconds)} on average",
        ),
        Row(
            "  delivered share",
            share(floor.share),
            share(peer.share),
            share(module.share),
            f"module {100 * (module.share - floor.share):+.2f} pts vs C",
            f">= C - {100 * targets.FLAT_OUT_SHARE_GAP:g} pts",
            verdict(module.share >= floor.share - targets.FLAT_OUT_SHARE_GAP),
        ),
        Row(
            "  listener CPU per delivered report",
            microseconds(floor.cpu_per_report_s * 1e9),
            microseconds(peer.cpu_per_report_s * 1e9),
            microseconds(module.cpu_per_report_s * 1e9),
            f"module/C {module.cpu_per_report_s / floor.cpu_per_report_s:.1f}",
        ),
    ]
    return rows
