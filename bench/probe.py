"""Measurements that need an interpreter of their own, run by the benchmark
as child processes: under callgrind, with the counting allocator preloaded,
or from a fresh resident size. Each prints one JSON object on its last line.

    probe.py calls CONTESTANT BOX_PORT COUNT MARKS_LIBRARY
    probe.py mallocs CONTESTANT BOX_PORT COUNT COUNTER_LIBRARY
    probe.py rss-commands BOX_PORT COUNT
    probe.py rss-reports SENDER COUNT RATE_HZ
    probe.py exit-monitors COUNT
    probe.py stop-monitors COUNT
"""

from __future__ import annotations

import argparse
import atexit
import ctypes
import socket
import gc
import itertools
import json
import time
from pathlib import Path
from typing import Callable, cast

from contestants import free_udp_port, make_client, tavro_net
from monitor_bench import DRAIN_S, counting_callback, report_sender

WARM_UP_CALLS = 1000


def _mouse_moves(client: object, count: int) -> None:
    move = getattr(client, "mouse_move")
    for _ in itertools.repeat(None, count):
        move(1, -1)


def _allocation_counter(library: str) -> Callable[[], int]:
    total = ctypes.CDLL(library).malloc_counter_total
    total.restype = ctypes.c_ulonglong
    return cast(Callable[[], int], total)


def _resident_kib() -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def calls(contestant: str, box_port: int, count: int, marks_library: str) -> dict[str, int]:
    """`count` mouse_move calls after warm-up, with callgrind collecting
    (it runs with --collect-atstart=no) only around the loop."""
    toggle_collect = ctypes.CDLL(marks_library).callgrind_toggle_collect
    client = make_client(contestant, box_port)
    _mouse_moves(client, WARM_UP_CALLS)
    move = client.mouse_move
    repeated = itertools.repeat(None, count)
    toggle_collect()
    for _ in repeated:
        move(1, -1)
    toggle_collect()
    return {"calls": count}


def mallocs(contestant: str, box_port: int, count: int, counter_library: str) -> dict[str, int]:
    """Heap allocations made during `count` mouse_move calls after warm-up,
    less those that reading the counter itself makes. The loop's method and
    iterator are made before the counting starts."""
    total = _allocation_counter(counter_library)
    client = make_client(contestant, box_port)
    _mouse_moves(client, WARM_UP_CALLS)
    gc.disable()
    move = client.mouse_move
    repeated = itertools.repeat(None, count)
    before_empty = total()
    after_empty = total()
    before = total()
    for _ in repeated:
        move(1, -1)
    after = total()
    # A control: starting a monitor allocates in the module (its thread and
    # shared flag), so the counter must see something here.
    on_report, _ = counting_callback()
    before_control = total()
    monitor = tavro_net().TavroNetMonitor(0, on_report)
    after_control = total()
    monitor.shutdown()
    return {
        "calls": count,
        "allocations": (after - before) - (after_empty - before_empty),
        "control": after_control - before_control,
    }


def rss_commands(box_port: int, count: int) -> dict[str, int]:
    client = make_client("module", box_port)
    _mouse_moves(client, count // 10)
    gc.collect()
    before = _resident_kib()
    _mouse_moves(client, count)
    gc.collect()
    return {"calls": count, "before_kib": before, "after_kib": _resident_kib()}


def rss_reports(sender: Path, count: int, rate_hz: int) -> dict[str, int]:
    send = report_sender(sender)
    on_report, received = counting_callback()
    port = free_udp_port()
    monitor = tavro_net().TavroNetMonitor(port, on_report)
    try:
        send(port, rate_hz, count / 10 / rate_hz + 0.01, count // 10)
        time.sleep(DRAIN_S)
        gc.collect()
        before, warm_up = _resident_kib(), received[0]
        sent, _ = send(port, rate_hz, count / rate_hz + 0.01, count)
        time.sleep(DRAIN_S)
        gc.collect()
        after = _resident_kib()
    finally:
        monitor.shutdown()
    return {"sent": sent, "delivered": received[0] - warm_up, "before_kib": before, "after_kib": after}


def _busy_monitors(count: int) -> list[object]:
    """`count` monitors that have each delivered a report (so each delivery
    thread holds a Python thread state, as in a program that ran a while)."""
    on_report, received = counting_callback()
    monitors, ports = [], []
    for _ in range(count):
        port = free_udp_port()
        monitors.append(tavro_net().TavroNetMonitor(port, on_report))
        ports.append(port)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for port in ports:
            sender.sendto(bytes(20), ("127.0.0.1", port))
    deadline = time.monotonic() + 10
    while received[0] < count and time.monotonic() < deadline:
        time.sleep(0.01)
    return monitors


def stop_monitors(count: int) -> dict[str, float]:
    monitors = _busy_monitors(count)
    started = time.perf_counter()
    for monitor in monitors:
        getattr(monitor, "shutdown")()
    return {"monitors": count, "seconds": time.perf_counter() - started}


def exit_monitors(count: int) -> None:
    """Times the module's exit hook: atexit runs hooks registered after the
    module's first, and one registered before it last."""
    stamps: dict[str, float] = {}
    atexit.register(lambda: print(json.dumps({"monitors": count, "seconds": time.perf_counter() - stamps["start"]})))
    tavro_net()
    atexit.register(lambda: stamps.update(start=time.perf_counter()))
    globals()["kept until exit"] = _busy_monitors(count)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    probes = parser.add_subparsers(dest="probe", required=True)
    for name, arguments in {
        "calls": ("contestant", "box_port", "count", "marks_library"),
        "mallocs": ("contestant", "box_port", "count", "counter_library"),
        "rss-commands": ("box_port", "count"),
        "rss-reports": ("sender", "count", "rate_hz"),
        "exit-monitors": ("count",),
        "stop-monitors": ("count",),
    }.items():
        probe = probes.add_parser(name)
        for argument in arguments:
            is_number = argument in ("box_port", "count", "rate_hz")
            probe.add_argument(argument, type=int if is_number else str)
    args = parser.parse_args()
    if args.probe == "calls":
        result = calls(args.contestant, args.box_port, args.count, args.marks_library)
    elif args.probe == "mallocs":
        result = mallocs(args.contestant, args.box_port, args.count, args.counter_library)
    elif args.probe == "rss-commands":
        result = rss_commands(args.box_port, args.count)
    elif args.probe == "stop-monitors":
        result = stop_monitors(args.count)
    elif args.probe == "exit-monitors":
        exit_monitors(args.count)  # the answer comes from an exit hook
        return
    else:
        result = rss_reports(Path(args.sender), args.count, args.rate_hz)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
