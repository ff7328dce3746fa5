"""Delivery of the box's report stream: the C++ counting listener (the
floor), a pure-Python listener thread and TavroNetMonitor, each fed by the
same C++ sender.

Measured: 1 kHz and 8 kHz with nothing else running (the share delivered, and
the time from sending to the callback); 8 kHz while the main thread loops
keypress(KEY_A, 60), also with processes that keep its CPU busy, and 1 kHz while one call waits out a silent box's 3 s
time-out (a client call keeps the interpreter lock through both); flat out,
over a long stream and over bursts of 20,000 reports; and how long 200
monitors take to stop. Each measure runs in slices, interleaved across the
three listeners. BEFORE holds the module's figures from before its reports
were queued between a receiving thread and a delivering one (for the busy
CPU, from before the delivering thread stopped giving up the processor)."""

from __future__ import annotations

import resource
import statistics
import sys
import time
from contextlib import ExitStack
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Protocol

import targets
from build import Natives
from children import Child, caller_cpu, sender_cpu
from contestants import BOX_IP, MAC_TEXT, free_udp_port, tavro_net
from table import Row, duration, microseconds, rate, share, verdict
from python_listener import PythonListener

FIXED_RATES_HZ = (1000, 8000)
# Time after the sender's last report for the listeners to drain their queues.
DRAIN_S = 0.3
LISTENER_LIFETIME_S = 120.0
LISTENERS = ("floor", "peer", "module")
BURST_REPORTS = 20_000
SILENT_WAIT_REPORTS = 2_000  # at 1 kHz: sent while one call waits out its 3 s time-out
MANY_MONITORS = 200

# The module's figures before this design, from the previous closing note.
BEFORE = {
    "keypress": "before: 27%",
    "crowded": "before: 45% (it gave up the processor every 64 reports)",
    "silent": "before: 13% (257 of 2,000)",
    "flat rate": "before: 641.9 k/s, C 624.3 k/s",
    "cpu": "before: 1.03 µs, C 0.77 µs",
    "burst": "before: 39-65%, C 100%",
    "stop": "before: 13 s",
}


@dataclass
class Tally:
    """What one listener received over one slice of traffic, or over several."""

    sent: int = 0
    delivered: int = 0
    seconds: float = 0.0
    # CPU time the listener's process used meanwhile; for the Python listeners
    # it includes the little the main thread does to start the sender.
    cpu_s: float = 0.0
    # Send-to-callback latency of each slice whose reports carried their sending time.
    medians_ns: list[float] = field(default_factory=list)
    p99s_ns: list[float] = field(default_factory=list)

    def add(self, other: Tally) -> None:
        self.sent += other.sent
        self.delivered += other.delivered
        self.seconds += other.seconds
        self.cpu_s += other.cpu_s
        self.medians_ns += other.medians_ns
        self.p99s_ns += other.p99s_ns

    @property
    def share(self) -> float:
        return self.delivered / max(self.sent, 1)

    @property
    def rate(self) -> float:
        return self.delivered / self.seconds

    @property
    def cpu_per_report_s(self) -> float:
        return self.cpu_s / max(self.delivered, 1)

    def latency(self) -> str:
        """Median over the slices of their median, and of their 99th percentile."""
        if not self.medians_ns:
            return ""
        return f"{duration(statistics.median(self.medians_ns))} / {duration(statistics.median(self.p99s_ns))}"


@dataclass(frozen=True)
class Traffic:
    """What the sender sends in one slice: `rate_hz` 0 is flat out. The main
    thread's work meanwhile may outlast the sending by up to `outlasting_s`."""

    rate_hz: int
    duration_s: float
    max_count: int | None = None
    stamped: bool = False
    outlasting_s: float = 0.0


class Sender(Protocol):
    def __call__(
        self, port: int, rate_hz: int, duration_s: float, max_count: int | None = None
    ) -> tuple[int, float]: ...


def _sender_argv(program: Path, port: int, traffic: Traffic) -> list[str]:
    argv = [str(program), str(port), str(traffic.rate_hz), str(int(traffic.duration_s * 1000))]
    if traffic.max_count or traffic.stamped:
        argv += [str(traffic.max_count or 1_000_000_000), "1" if traffic.stamped else "0"]
    return argv


def _sent(sender: Child, timeout_s: float) -> tuple[int, float]:
    sent, elapsed_ns = sender.read_line(timeout_s).split()
    sender.wait(5)
    return int(sent), int(elapsed_ns) / 1e9


def report_sender(program: Path) -> Sender:
    """Runs the native sender to completion; returns (reports sent, seconds).
    Rate 0 sends flat out; `max_count` caps the number of reports."""

    def send(port: int, rate_hz: int, duration_s: float, max_count: int | None = None) -> tuple[int, float]:
        traffic = Traffic(rate_hz, duration_s, max_count)
        with Child(_sender_argv(program, port, traffic), sender_cpu(flat_out=rate_hz == 0)) as sender:
            return _sent(sender, duration_s + 10)

    return send


def counting_callback() -> tuple[Callable[[object, object], None], list[int]]:
    """A trivial callback, and the one-element list in which it counts."""
    received = [0]

    def on_report(mouse: object, keyboard: object) -> None:
        received[0] += 1

    return on_report, received


def timing_callback(keys_of: Callable[[Any], Any]) -> tuple[Callable[[Any, Any], None], list[int]]:
    """A callback that keeps, for each report, the nanoseconds since the sender
    stamped it (the clock first, before anything else is done)."""
    latencies: list[int] = []
    now_ns = time.monotonic_ns  # CLOCK_MONOTONIC, the sender's clock

    def on_report(mouse: object, keyboard: Any) -> None:
        arrived = now_ns()
        latencies.append(arrived - int.from_bytes(bytes(keys_of(keyboard)[:8]), "little"))

    return on_report, latencies


# What the main thread does while the sender runs; it returns once the sender has ended.
Meanwhile = Callable[[Child], None]


def nothing(sender: Child) -> None:
    while sender.running():
        time.sleep(0.01)


def _percentiles(latencies: list[int]) -> tuple[list[float], list[float]]:
    if not latencies:
        return [], []
    ordered = sorted(latencies)
    return [float(ordered[len(ordered) // 2])], [float(ordered[int(0.99 * (len(ordered) - 1))])]


def _process_cpu_s() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def _slice(listener: str, natives: Natives, traffic: Traffic, meanwhile: Meanwhile) -> Tally:
    """One slice of traffic into one listener."""
    port = free_udp_port()
    sender_argv = _sender_argv(natives.report_sender, port, traffic)
    cpu = sender_cpu(flat_out=traffic.rate_hz == 0)
    if listener == "floor":
        lifetime_ms = int((traffic.duration_s + traffic.outlasting_s + DRAIN_S + 0.5) * 1000)
        argv = [natives.report_counter, str(port), str(lifetime_ms), "1" if traffic.stamped else "0"]
        with Child(argv, caller_cpu()) as counter:
            counter.read_line(5)
            with Child(sender_argv, cpu) as sender:
                meanwhile(sender)
                sent, seconds = _sent(sender, traffic.duration_s + 10)
            delivered, cpu_ns, *latency = counter.read_line(lifetime_ms / 1000 + 5).split()
        medians, p99s = ([float(latency[0])], [float(latency[1])]) if traffic.stamped else ([], [])
        return Tally(sent, int(delivered), seconds, int(cpu_ns) / 1e9, medians, p99s)
    latencies: list[int] = []
    received = [0]
    if traffic.stamped:
        # The peer hands the key bytes over as they are; the module as HardKeyboard.data.
        keys_of = (lambda keyboard: keyboard[1]) if listener == "peer" else (lambda keyboard: keyboard.data)
        on_report, latencies = timing_callback(keys_of)
    else:
        on_report, received = counting_callback()
    cpu_before = _process_cpu_s()
    if listener == "peer":
        stop: Callable[[], object] = PythonListener(port, on_report, LISTENER_LIFETIME_S).shutdown
    else:
        stop = tavro_net().TavroNetMonitor(port, on_report).shutdown
    with Child(sender_argv, cpu) as sender:
        meanwhile(sender)
        sent, seconds = _sent(sender, traffic.duration_s + 10)
    time.sleep(DRAIN_S)
    stop()
    medians, p99s = _percentiles(latencies)
    delivered = len(latencies) if traffic.stamped else received[0]
    return Tally(sent, delivered, seconds, _process_cpu_s() - cpu_before, medians, p99s)


def _tallies(natives: Natives, traffic: Traffic, rounds: int, meanwhile: Meanwhile = nothing) -> dict[str, Tally]:
    tallies = {listener: Tally() for listener in LISTENERS}
    for _ in range(rounds):
        for listener in LISTENERS:
            tallies[listener].add(_slice(listener, natives, traffic, meanwhile))
    return tallies


def _delivered_row(label: str, tallies: dict[str, Tally], before: str = "") -> Row:
    module = tallies["module"]
    result = f"{module.delivered:,} of {module.sent:,}" + (f"; {before}" if before else "")
    return Row(
        label,
        share(tallies["floor"].share),
        share(tallies["peer"].share),
        share(module.share),
        result,
        share(targets.FIXED_RATE_SHARE),
        verdict(module.share >= targets.FIXED_RATE_SHARE),
    )


def _fixed_rate_rows(natives: Natives, rounds: int, slice_s: float) -> list[Row]:
    rows = []
    for rate_hz in FIXED_RATES_HZ:
        tallies = _tallies(natives, Traffic(rate_hz, slice_s, stamped=True), rounds)
        rows.append(_delivered_row(f"monitor at {rate_hz // 1000} kHz for {rounds * slice_s:g} s, delivered", tallies))
        rows.append(
            Row(
                "  send-to-callback latency, median / p99",
                *(tallies[listener].latency() for listener in LISTENERS),
                "medians over the slices",
            )
        )
    return rows


def _keypress_loop(client: Any) -> Meanwhile:
    def press(sender: Child) -> None:
        while sender.running():
            client.keypress(tavro_net().KEY_A, 60)  # keeps the lock through its 60 ms of pauses

    return press


# Processes that only burn the processor, on the listeners' CPU, as other
# programs on a busy machine would.
BUSY_NEIGHBOURS = 3


def _with_busy_neighbours(meanwhile: Meanwhile, seconds: float) -> Meanwhile:
    burn = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass"

    def crowded(sender: Child) -> None:
        with ExitStack() as neighbours:
            for _ in range(BUSY_NEIGHBOURS):
                neighbours.enter_context(Child([sys.executable, "-c", burn], caller_cpu()))
            meanwhile(sender)

    return crowded


def _silent_call(client: Any) -> Meanwhile:
    def wait_out(sender: Child) -> None:
        try:
            client.mouse_move(1, 1)  # keeps the lock while it waits 3 s for a reply that never comes
        except RuntimeError:
            pass
        nothing(sender)

    return wait_out


def _silent_client(natives: Natives) -> Any:
    """A client whose box has gone: its calls wait out their 3 s time-out."""
    with Child([natives.echo_box, "60"], caller_cpu()) as gone:
        client = tavro_net().TavroNetClient(BOX_IP, int(gone.read_line(5)), MAC_TEXT)
    return client


def _busy_rows(natives: Natives, box_port: int, keypress_rounds: int, keypress_slice_s: float, silent_rounds: int) -> list[Row]:
    client = tavro_net().TavroNetClient(BOX_IP, box_port, MAC_TEXT)
    pressing = _tallies(natives, Traffic(8000, keypress_slice_s), keypress_rounds, _keypress_loop(client))
    crowded_loop = _with_busy_neighbours(_keypress_loop(client), keypress_slice_s + 5)
    crowded = _tallies(natives, Traffic(8000, keypress_slice_s), keypress_rounds, crowded_loop)
    silent_traffic = Traffic(1000, SILENT_WAIT_REPORTS / 1000, outlasting_s=3.5)
    silent = _tallies(natives, silent_traffic, silent_rounds, _silent_call(_silent_client(natives)))
    return [
        _delivered_row(
            f"monitor at 8 kHz during keypress(KEY_A, 60) for {keypress_rounds * keypress_slice_s:g} s, delivered",
            pressing,
            BEFORE["keypress"],
        ),
        _delivered_row(
            f"  the same with {BUSY_NEIGHBOURS} busy processes on its CPU, delivered",
            crowded,
            BEFORE["crowded"],
        ),
        _delivered_row("monitor at 1 kHz during a 3 s time-out, delivered", silent, BEFORE["silent"]),
    ]


def _flat_out_rows(natives: Natives, rounds: int, slice_s: float, burst_rounds: int) -> list[Row]:
    tallies = _tallies(natives, Traffic(0, slice_s), rounds)
    floor, peer, module = tallies["floor"], tallies["peer"], tallies["module"]
    offered = Tally()
    for tally in tallies.values():
        offered.add(tally)
    bursts = _tallies(natives, Traffic(0, 1.0, max_count=BURST_REPORTS), burst_rounds)
    burst_ratio = bursts["module"].delivered / max(bursts["floor"].delivered, 1)
    rate_ratio = module.rate / floor.rate
    cpu_ratio = module.cpu_per_report_s / floor.cpu_per_report_s
    return [
        Row(
            "monitor flat out, delivered rate",
            rate(floor.rate),
            rate(peer.rate),
            rate(module.rate),
            f"module/C {rate_ratio:.2f}; offered {rate(offered.sent / offered.seconds)}; {BEFORE['flat rate']}",
            f">= {targets.FLAT_OUT_RATE_RATIO:g} x C",
            verdict(rate_ratio >= targets.FLAT_OUT_RATE_RATIO),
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
            f"module/C {cpu_ratio:.2f}; {BEFORE['cpu']}",
            f"<= {targets.LISTENER_CPU_RATIO:.2f} x C",
            verdict(cpu_ratio <= targets.LISTENER_CPU_RATIO),
        ),
        Row(
            f"monitor bursts of {BURST_REPORTS:,} reports flat out, delivered",
            share(bursts["floor"].share),
            share(bursts["peer"].share),
            share(bursts["module"].share),
            f"module/C {burst_ratio:.2f} over {burst_rounds} bursts; {BEFORE['burst']}",
            f">= {targets.FLAT_OUT_RATE_RATIO:g} x C",
            verdict(burst_ratio >= targets.FLAT_OUT_RATE_RATIO),
        ),
    ]


def _stop_rows(run_probe: Callable[[list[str]], dict[str, float]]) -> list[Row]:
    at_exit = run_probe(["exit-monitors", str(MANY_MONITORS)])
    in_a_loop = run_probe(["stop-monitors", str(MANY_MONITORS)])
    return [
        Row(
            f"{MANY_MONITORS} monitors stopped at exit",
            module=f"{1000 * at_exit['seconds']:.0f} ms",
            result=f"a loop of shutdown() {1000 * in_a_loop['seconds']:.0f} ms; {BEFORE['stop']}",
            target=f"< {targets.MANY_MONITORS_STOP_S:g} s",
            verdict=verdict(max(at_exit["seconds"], in_a_loop["seconds"]) < targets.MANY_MONITORS_STOP_S),
        )
    ]


@dataclass(frozen=True)
class MonitorSettings:
    fixed_rounds: int
    fixed_slice_s: float
    keypress_rounds: int
    keypress_slice_s: float
    silent_rounds: int
    flat_out_rounds: int
    flat_out_slice_s: float
    burst_rounds: int


def measure_monitor(
    natives: Natives, box_port: int, settings: MonitorSettings, run_probe: Callable[[list[str]], dict[str, float]]
) -> list[Row]:
    return (
        _fixed_rate_rows(natives, settings.fixed_rounds, settings.fixed_slice_s)
        + _busy_rows(natives, box_port, settings.keypress_rounds, settings.keypress_slice_s, settings.silent_rounds)
        + _flat_out_rows(natives, settings.flat_out_rounds, settings.flat_out_slice_s, settings.burst_rounds)
        + _stop_rows(run_probe)
    )
