"""A remapper's floor: how long a physical report takes to come back to the
box as a command, when the callback does nothing but forward it.

    python bench/monitor_latency.py            # three runs of 40,000 reports at 8 kHz, 10,000 at 1 kHz
    python bench/monitor_latency.py --quick    # one short run of each, a few seconds
    python bench/monitor_latency.py --one-cpu  # everything on one CPU

The rig (native/monitor_latency_rig.cpp) sends reports to a monitor port at
8 kHz, then 1 kHz, stamping each as it goes out (t0), and stands in for the
box: it answers every datagram at once and stamps each mouse_move on arrival
(t1). Each report carries its index in x and y, so the command that answers
it is known. Three contestants, interleaved run by run:

- the C floor (native/monitor_latency_floor.cpp): receive a report, send one
  mouse_move, wait for its reply;
- a Python loop: a thread reading the port with socket (python_listener.py)
  and calling the module's `mouse_move(x, y)`;
- the monitor: a `TavroNetMonitor` whose callback calls `mouse_move(x, y)`.

The main thread meanwhile sleeps in short slices, as a program waiting for
its listener does. The system places every thread and process where it
likes, as it would a remapper's; --one-cpu pins them all to one CPU, as
run.py does. Prints t1 - t0 (median, 99th and 99.9th percentiles, maximum;
the range over the runs) beside the targets.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

import targets
from build import BUILD_DIR, _compile
from children import Child, caller_cpu, pin
from contestants import BOX_IP, MAC_TEXT, MAC_WORD, free_udp_port, tavro_net
from python_listener import PythonListener
from table import Row, duration, render, verdict
from tavro_sim.commands import COMMAND_BY_NAME

MOUSE_MOVE = COMMAND_BY_NAME["mouse_move"].code
CONTESTANTS = ("floor", "peer", "module")
# How often the main thread wakes while it waits for a run to end.
MAIN_THREAD_SLICE_S = 0.01
# Beyond a run's sending time: the rig's own drain (1 s) and a margin.
RUN_MARGIN_S = 5.0
# The monitor's 99th percentile before its delivery thread read the socket itself, by placement: the
# median run of each full run, on a shared two-core machine (load 4 to 8).
BEFORE = {
    "spread": {8000: "4.63 / 22.08 / 55.71 ms", 1000: "0.57 / 11.36 / 2.22 ms"},
    "one cpu": {8000: "1.57 ms", 1000: "0.97 ms"},
}
P99_NS = targets.REMAP_FLOOR_P99_S * 1e9


@dataclass
class Figures:
    """t1 - t0 of every run of one contestant at one rate."""

    sent: int = 0
    answered: int = 0
    p50s: list[int] = field(default_factory=list)
    p99s: list[int] = field(default_factory=list)
    p999s: list[int] = field(default_factory=list)
    maxima: list[int] = field(default_factory=list)

    def add(self, line: str) -> None:
        sent, answered, p50, p99, p999, most = map(int, line.split())
        self.sent += sent
        self.answered += answered
        self.p50s.append(p50)
        self.p99s.append(p99)
        self.p999s.append(p999)
        self.maxima.append(most)


def span(values: list[int]) -> str:
    """One run's figure, or the range over the runs."""
    low, high = min(values), max(values)
    return duration(low) if low == high else f"{duration(low)}-{duration(high)}"


@dataclass(frozen=True)
class Settings:
    runs: int
    reports: dict[int, int]  # by rate in Hz


FULL = Settings(runs=3, reports={8000: 40_000, 1000: 10_000})
QUICK = Settings(runs=1, reports={8000: 8_000, 1000: 1_000})


def idle_main_thread(rig: Child, seconds: float) -> str:
    """What a program's main thread does while its listener works: sleeps in
    slices. Returns the rig's result line."""
    deadline = time.monotonic() + seconds
    while rig.running() and time.monotonic() < deadline:
        time.sleep(MAIN_THREAD_SLICE_S)
    return rig.read_line(max(deadline - time.monotonic(), 0.1))


def _forwarding_monitor(port: int, client: Any) -> Callable[[], object]:
    move = client.mouse_move

    def on_report(mouse: Any, keyboard: Any) -> None:
        move(mouse.x, mouse.y)

    return tavro_net().TavroNetMonitor(port, on_report).shutdown


def _forwarding_loop(port: int, client: Any, lifetime_s: float) -> Callable[[], object]:
    move = client.mouse_move

    def on_report(mouse: Any, keyboard: Any) -> None:
        move(mouse[1], mouse[2])

    return PythonListener(port, on_report, lifetime_s).shutdown


def _run(
    contestant: str, rate_hz: int, reports: int, programs: tuple[str, str], cpu: int | None, trace: Path | None
) -> str:
    """One run of one contestant; the rig's result line."""
    seconds = reports / rate_hz + RUN_MARGIN_S
    floor_program, rig_program = programs
    port = free_udp_port()
    rig_argv = [rig_program, str(port), str(rate_hz), str(reports), str(MOUSE_MOVE), str(int(seconds * 1000))]
    if trace:
        rig_argv.append(str(trace))
    with Child(rig_argv, cpu) as rig:
        box_port = int(rig.read_line(5))
        if contestant == "floor":
            floor_argv = [floor_program, str(port), str(box_port), str(MOUSE_MOVE), str(MAC_WORD), str(int(seconds * 1000))]
            with Child(floor_argv, cpu) as floor:
                floor.read_line(5)
                rig.send_line("go")
                return idle_main_thread(rig, seconds)
        client = tavro_net().TavroNetClient(BOX_IP, box_port, MAC_TEXT)
        if contestant == "peer":
            stop = _forwarding_loop(port, client, seconds)
        else:
            stop = _forwarding_monitor(port, client)
        try:
            rig.send_line("go")
            return idle_main_thread(rig, seconds)
        finally:
            stop()


def measure(settings: Settings, cpu: int | None, trace_dir: Path | None) -> list[Row]:
    BUILD_DIR.mkdir(exist_ok=True)
    programs = (
        str(_compile("monitor_latency_floor", BUILD_DIR / "monitor_latency_floor")),
        str(_compile("monitor_latency_rig", BUILD_DIR / "monitor_latency_rig")),
    )
    rows = []
    for rate_hz, reports in settings.reports.items():
        figures = {contestant: Figures() for contestant in CONTESTANTS}
        for run in range(settings.runs):
            for contestant in CONTESTANTS:
                trace = trace_dir / f"{contestant}-{rate_hz}hz-{run + 1}.txt" if trace_dir else None
                figures[contestant].add(_run(contestant, rate_hz, reports, programs, cpu, trace))
        floor, module = figures["floor"], figures["module"]
        p50_ratio = statistics.median(module.p50s) / max(statistics.median(floor.p50s), 1)
        p99 = statistics.median(module.p99s)
        label = f"{rate_hz // 1000} kHz, {settings.runs} x {reports:,} reports"
        before = f"; before: {BEFORE['spread' if cpu is None else 'one cpu'][rate_hz]}"
        rows += [
            Row(
                f"{label}: answered",
                *(f"{figures[c].answered:,} of {figures[c].sent:,}" for c in CONTESTANTS),
                target="all",
                verdict=verdict(module.answered == module.sent),
            ),
            Row(
                "  t1 - t0, median",
                *(span(figures[c].p50s) for c in CONTESTANTS),
                result=f"module/C {p50_ratio:.2f}",
                target=f"<= {targets.REMAP_FLOOR_P50_RATIO:g} x C",
                verdict=verdict(p50_ratio <= targets.REMAP_FLOOR_P50_RATIO),
            ),
            Row(
                "  t1 - t0, p99",
                *(span(figures[c].p99s) for c in CONTESTANTS),
                result=f"median run {duration(p99)}{before}",
                target=f"< {duration(P99_NS)}",
                verdict=verdict(p99 < P99_NS),
            ),
            Row("  t1 - t0, p99.9", *(span(figures[c].p999s) for c in CONTESTANTS)),
            Row("  t1 - t0, max", *(span(figures[c].maxima) for c in CONTESTANTS)),
        ]
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one short run of each contestant, for CI")
    parser.add_argument("--one-cpu", action="store_true", help="pin the contestants, the rig and this process to one CPU")
    parser.add_argument("--trace", type=Path, metavar="DIR", help="write t0 and t1 of every report of every run to DIR")
    args = parser.parse_args()
    cpu = caller_cpu() if args.one_cpu else None
    pin(0, cpu)
    if args.trace:
        args.trace.mkdir(parents=True, exist_ok=True)
    rows = measure(QUICK if args.quick else FULL, cpu, args.trace)
    print(render(rows))
    print(
        f"\nnative floor: the C program; Python peer: the Python loop; tavro_net: the monitor. Contestants, rig and"
        f" main thread ran {'on CPU ' + str(cpu) if cpu is not None else 'where the system put them'};"
        f" the main thread slept in {MAIN_THREAD_SLICE_S * 1000:g} ms slices."
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
