"""What a running Remapper adds between a physical report and the command that restates it, on loopback.

    python bench/remap_latency.py [--keys N] [--moves N]

The software box stands in for the box and its host. It sends each physical report
to the remapper's monitor port and says when (its ``time.monotonic()``), and it
notes when each command arrives, so t1 - t0 is read off one clock. Two runs:

- keys: caps lock remapped to esc, pressed and let go N times; each report's
  latency is the time to the keyboard command it caused.
- mouse: N reports sent back to back, as fast as this program can ask the box for
  them, the pointer scaled by 0.5; each report's latency is the time to the first
  mouse command after it (motion is summed while a command is out, so one command
  covers several reports), and the count of commands is printed.

Each report costs the box a round trip to this program, so the mouse stream runs at
a few thousand reports a second, not at a fast mouse's 8,000. It prints p50, p99 and
the maximum, in milliseconds. Every loop is bounded; the box stops at the end.
"""

from __future__ import annotations

import argparse
import bisect
import socket
import statistics
import sys
import time
from typing import Callable, List, Sequence

import tavro
from tavro.remap import Remapper
from tavro_sim import SimulatedBox

CAPS = int(tavro.Key.CAPS_LOCK)
SETTLE_S = 10.0  # the longest the remapper may take to catch up after the last report


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def summary(latencies_s: Sequence[float]) -> str:
    ordered = sorted(latency * 1000 for latency in latencies_s)
    if not ordered:
        return "no samples"
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"p50 {statistics.median(ordered):.3f} ms, p99 {p99:.3f} ms, max {ordered[-1]:.3f} ms ({len(ordered)} samples)"


def wait_for(check: Callable[[], bool], seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.01)
    return check()


def commands(sim: SimulatedBox) -> List[float]:
    return [entry.received_at for entry in sim.host_log() if entry.source == "command"]


def key_latencies(sim: SimulatedBox, session: tavro.Session, presses: int) -> List[float]:
    port = free_port()
    session.client.monitor(port)
    sim.clear_log()
    sent: List[float] = []
    with Remapper('[main]\ncapslock = "esc"\n', session, port, watch=False):
        for _ in range(presses):
            sent.append(sim.physical(keys=[CAPS]))
            time.sleep(0.002)  # a person types a few hundred keys a second at most
            sent.append(sim.physical(keys=[]))
            time.sleep(0.002)
        if not wait_for(lambda: len(commands(sim)) >= len(sent), SETTLE_S):
            print(f"only {len(commands(sim))} of {len(sent)} commands arrived", file=sys.stderr)
    return [command - report for report, command in zip(sent, commands(sim))]


def mouse_latencies(sim: SimulatedBox, session: tavro.Session, moves: int) -> List[float]:
    port = free_port()
    session.client.monitor(port)
    sim.clear_log()
    sent: List[float] = []
    with Remapper("[mouse]\nscale = 0.5\n", session, port, watch=False):
        for index in range(moves):
            sent.append(sim.physical(x=2, y=-2 if index % 2 else 2))
        expected = round(0.5 * 2 * moves)
        wait_for(lambda: sum(entry.x for entry in sim.host_log()) == expected, SETTLE_S)
    arrived = commands(sim)
    print(f"mouse: {moves} reports, {len(arrived)} commands", file=sys.stderr)
    latencies = []
    for report in sent:
        first = bisect.bisect_left(arrived, report)
        if first < len(arrived):
            latencies.append(arrived[first] - report)
    return latencies


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keys", type=int, default=300, help="presses of caps lock (default 300)")
    parser.add_argument("--moves", type=int, default=5000, help="mouse reports (default 5000)")
    options = parser.parse_args(argv)
    with SimulatedBox() as sim, tavro.Session(sim.host, sim.port, "12345678", guard=False) as session:
        keys = key_latencies(sim, session, options.keys)
        mouse = mouse_latencies(sim, session, options.moves)
        session.client.monitor(0)
    print(f"keys:  {summary(keys)}")
    print(f"mouse: {summary(mouse)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
