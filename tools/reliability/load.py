"""Load and leak runs: many client calls across every method family, many
monitor reports, and many monitor start/stop cycles under traffic. Each run
warms up, then measures the process's resident memory, open descriptors and
threads before and after, and checks what the software box received.

    python tools/reliability/load.py                  # the long runs: 10^6 calls, 10^6 reports, 10^4 cycles
    python tools/reliability/load.py --scale 0.02     # a short run

tests/net/test_load.py runs the same functions at CI size.
"""

from __future__ import annotations

import argparse
import gc
import os
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Tuple

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))  # workload.py beside it, also when a test loads this file by its path

import tavro_net  # noqa: E402
from workload import (FAMILY_TOUR, LOOPBACK, MAC_TEXT, expect_log, fd_count, rss_bytes,  # noqa: E402
                      thread_count, tour)
from tavro_sim import SimulatedBox  # noqa: E402

MIB = 1 << 20
# AddressSanitizer holds freed memory back in quarantine, so resident memory
# grows under it whatever the code does: only descriptors and threads count.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
TOUR_CALLS = len(FAMILY_TOUR)
CHECK_EVERY_TOURS = 10  # the box's log is checked and emptied this often: few entries in memory at once
FLOOD_SECONDS = 600.0  # the longest any traffic child runs


@dataclass(frozen=True)
class Usage:
    rss: int
    fds: int
    threads: int

    @classmethod
    def now(cls) -> Usage:
        gc.collect()
        return cls(rss_bytes(), fd_count(), thread_count())


@dataclass(frozen=True)
class Measurement:
    what: str
    count: int
    seconds: float
    before: Usage
    after: Usage

    @property
    def rss_growth(self) -> int:
        return self.after.rss - self.before.rss

    def within_limits(self) -> bool:
        rss_ok = self.rss_growth < MIB or UNDER_ASAN
        return rss_ok and self.after.fds <= self.before.fds and self.after.threads <= self.before.threads

    def __str__(self) -> str:
        return (f"{self.what}: {self.count} in {self.seconds:.1f} s; RSS {self.rss_growth / 1024:+.0f} KiB, "
                f"fds {self.before.fds}->{self.after.fds}, threads {self.before.threads}->{self.after.threads}")


def measured(what: str, warm_up: Callable[[], object], run: Callable[[], int]) -> Measurement:
    warm_up()
    before = Usage.now()
    started = time.monotonic()
    count = run()
    seconds = time.monotonic() - started
    return Measurement(what, count, seconds, before, Usage.now())


def client_calls(calls: int) -> Measurement:
    """`calls` client calls, every family in turn, against the software box; every datagram accounted for."""
    with SimulatedBox() as box:
        client = tavro_net.TavroNetClient(box.host, box.port, MAC_TEXT)
        expect_log(box, 1, first_seq=0)
        next_seq = 1

        def tours(count: int) -> int:
            nonlocal next_seq
            for done in range(0, count, CHECK_EVERY_TOURS):
                batch = min(CHECK_EVERY_TOURS, count - done)
                sent = sum(tour(client) for _ in range(batch))
                expect_log(box, sent, first_seq=next_seq)
                next_seq += sent
            return count * TOUR_CALLS

        return measured("client calls", lambda: tours(5 * CHECK_EVERY_TOURS), lambda: tours(max(1, calls // TOUR_CALLS)))


class Counter:
    """A monitor callback that only counts."""

    def __init__(self) -> None:
        self.count = 0

    def __call__(self, mouse: Any, keyboard: Any) -> None:
        self.count += 1

    def wait_for(self, count: int, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while self.count < count and time.monotonic() < deadline:
            time.sleep(0.01)  # lets go of the interpreter lock: the listener delivers meanwhile
        return self.count >= count


def start_flood(port: int, count: int) -> subprocess.Popen:
    """Junk of every length to the port from a child process, as fast as it goes."""
    return subprocess.Popen([sys.executable, str(HERE / "workload.py"), "flood", str(port), str(count),
                             str(FLOOD_SECONDS)], stdout=subprocess.DEVNULL)


def stop_flood(flood: subprocess.Popen) -> None:
    flood.terminate()
    flood.wait(10)


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind((LOOPBACK, 0))
        port: int = probe.getsockname()[1]
        return port


def monitor_reports(reports: int) -> Measurement:
    """`reports` reports delivered to one monitor's callback."""
    counter = Counter()
    port = free_port()
    monitor = tavro_net.TavroNetMonitor(port, counter)
    flood = start_flood(port, 1 << 62)
    try:
        warm = max(1000, reports // 20)
        timeout = 60 + reports / 2000

        def deliver(count: int) -> int:
            target = counter.count + count
            if not counter.wait_for(target, timeout):
                raise AssertionError(f"{counter.count} of {target} reports delivered within {timeout:.0f} s")
            return count

        return measured("monitor reports", lambda: deliver(warm), lambda: deliver(reports))
    finally:
        monitor.shutdown()
        stop_flood(flood)


def monitor_cycles(cycles: int) -> Measurement:
    """`cycles` monitors made and stopped on one port while junk arrives at it."""
    port = free_port()
    flood = start_flood(port, 1 << 62)
    try:
        def cycle(count: int) -> int:
            for index in range(count):
                counter = Counter()
                monitor = tavro_net.TavroNetMonitor(port, counter)
                counter.wait_for(1, 0.05)
                if index % 2:
                    monitor.shutdown()
                else:
                    del monitor  # deallocation stops it too
            return count

        return measured("monitor cycles", lambda: cycle(50), lambda: cycle(cycles))
    finally:
        stop_flood(flood)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0, help="fraction of the long run's counts")
    scale = parser.parse_args().scale
    runs: Tuple[Measurement, ...] = (
        client_calls(int(1_000_000 * scale)),
        monitor_reports(int(1_000_000 * scale)),
        monitor_cycles(int(10_000 * scale)),
    )
    for run in runs:
        print(("ok   " if run.within_limits() else "FAIL ") + str(run), flush=True)
    return 0 if all(run.within_limits() for run in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
