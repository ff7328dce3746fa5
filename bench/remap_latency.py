"""What a running Remapper adds between a physical report and the command that restates it, beside a C
program that does the least possible, on one clock, on loopback.

    python bench/remap_latency.py            # three runs of 80,000 reports (10 s) per contestant
    python bench/remap_latency.py --quick    # one run of 16,000 reports (2 s) per contestant
    python bench/remap_latency.py --one-cpu  # everything on one CPU
    python bench/remap_latency.py --trace DIR  # also every report's t0 and t1, per run
    python bench/remap_latency.py --strict   # exit status 1 when a target is missed

The rig (native/monitor_latency_rig.cpp --remap) sends a monitor port an 8 kHz
mouse stream moving 2 counts a report while typing 20 keys a second (caps
lock three times, then a, over and over), stamping each report as it leaves
(t0), and stands in for the box: it answers every command at once and stamps
the one that answers a report as it arrives (t1). Three contestants, with caps
lock -> esc and the pointer scaled by 0.5, interleaved run by run:

- the C floor (native/monitor_latency_floor.cpp --remap): receive a report,
  send one command (a keyboard report when caps lock changes, else half the
  motion), wait for its reply;
- a Python loop: a thread reading the port with socket (python_listener.py)
  and calling the module's keydown, keyup and mouse_move the same way;
- the Remapper: ``tavro.remap.Remapper`` running the config below on a
  ``TavroNetClient``.

Keys: a caps lock press or release is answered by the next keyboard command,
in order; the rig checks that it holds esc for a press and nothing for a
release, and that no command ever holds a. Mouse: motion is summed while a
command is out, so one command may answer several reports; a report's latency
is the time to the first mouse_move whose running sum covers it. A report that
changes the keys carries no motion, so that one command answers it. The rig
also notes every mask and unmask: the Remapper must mask caps lock and the
pointer's axes, never a, and unmask them all when it stops.

The main thread waits in 10 ms slices meanwhile. Prints t1 - t0 (median, 99th and 99.9th percentiles,
maximum; the range over the runs) beside the targets in targets.py.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

import targets
from build import BUILD_DIR, _compile
from children import Child, ChildError, caller_cpu, pin
from contestants import BOX_IP, MAC_TEXT, MAC_WORD, free_udp_port, tavro_net
from monitor_latency import MAIN_THREAD_SLICE_S, RUN_MARGIN_S, Figures, span
from python_listener import PythonListener
from table import Row, duration, render, verdict
from tavro_sim.commands import COMMAND_BY_NAME

import tavro
from tavro.remap import Remapper

CONFIG = '[main]\ncapslock = "esc"\n\n[mouse]\nscale = 0.5\n'
CODES = {name: COMMAND_BY_NAME[name].code for name in ("mouse_move", "keyboard", "mask", "unmask")}
RATE_HZ = 8000
KEYS_PER_S = 20
CAPS, ESC, UNTOUCHED = int(tavro.Key.CAPS_LOCK), int(tavro.Key.ESCAPE), int(tavro.Key.A)
AXES = 0x20 | 0x40  # the mouse mask bits of x and y
CONTESTANTS = ("floor", "peer", "module")
NAMES = {"floor": "C program", "peer": "Python loop", "module": "Remapper"}
# The same, before: the software box in Python as the rig, two runs, on a shared two-core machine.
BEFORE = {"keys": "p50 0.32-0.39 ms, p99 3-5 ms", "mouse": "p50 0.34-0.71 ms, p99 about 11 ms"}
P99_NS = targets.REMAP_P99_S * 1e9


@dataclass(frozen=True)
class Settings:
    runs: int
    reports: int


FULL = Settings(runs=3, reports=80_000)
QUICK = Settings(runs=1, reports=16_000)


@dataclass
class Checks:
    """The rig's closing line after one run."""

    wrong: int = 0
    mouse_moves: int = 0
    masked: str = ""
    masked_mouse: int = 0
    unmasked: str = ""
    unmasked_mouse: int = 0

    def read(self, line: str) -> None:
        wrong, masked, masked_mouse, unmasked, unmasked_mouse, moves = line.split()
        self.wrong = int(wrong)
        self.mouse_moves = int(moves)
        self.masked, self.unmasked = masked, unmasked
        self.masked_mouse, self.unmasked_mouse = int(masked_mouse), int(unmasked_mouse)


@dataclass
class Outcome:
    mouse: Figures
    keys: Figures
    checks: Checks


def _wait_for_line(rig: Child, seconds: float) -> str:
    """What a program's main thread does while its listener works: waits in slices. Returns the rig's
    next line."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return rig.read_line(MAIN_THREAD_SLICE_S)
        except ChildError:
            if not rig.running() or time.monotonic() >= deadline:
                raise


def _remapping_loop(port: int, client: Any, lifetime_s: float) -> Callable[[], object]:
    """The Python loop: the C floor's rules, written the obvious way."""
    move, keydown, keyup = client.mouse_move, client.keydown, client.keyup
    state = {"caps": False, "x": 0, "y": 0, "sent_x": 0, "sent_y": 0}

    def on_report(mouse: Any, keyboard: Any) -> None:
        caps = CAPS in keyboard[1]
        if caps != state["caps"]:
            state["caps"] = caps
            (keydown if caps else keyup)(ESC)
            return
        state["x"] += mouse[1]
        state["y"] += mouse[2]
        x, y = int(state["x"] / 2) - state["sent_x"], int(state["y"] / 2) - state["sent_y"]
        if x or y:
            state["sent_x"] += x
            state["sent_y"] += y
            move(x, y)

    return PythonListener(port, on_report, lifetime_s).shutdown


def _remapper(port: int, client: Any) -> Callable[[], object]:
    remapper = Remapper(CONFIG, client, port, watch=False)
    remapper.start()  # masks: the rig answers and notes them before it starts sending
    return remapper.stop


def _run(contestant: str, reports: int, programs: tuple[str, str], cpu: int | None, trace: Path | None) -> Outcome:
    """One run of one contestant."""
    seconds = reports / RATE_HZ + RUN_MARGIN_S
    floor_program, rig_program = programs
    port = free_udp_port()
    rig_argv = [
        rig_program, "--remap", *(str(CODES[name]) for name in ("keyboard", "mask", "unmask")), str(KEYS_PER_S),
        str(port), str(RATE_HZ), str(reports), str(CODES["mouse_move"]), str(int((seconds + RUN_MARGIN_S) * 1000)),
    ]
    if trace:
        rig_argv.append(str(trace))
    outcome = Outcome(Figures(), Figures(), Checks())
    with Child(rig_argv, cpu) as rig:
        box_port = int(rig.read_line(5))
        if contestant == "floor":
            floor_argv = [
                floor_program, "--remap", str(CODES["keyboard"]), str(port), str(box_port), str(CODES["mouse_move"]),
                str(MAC_WORD), str(int(seconds * 1000)),
            ]
            with Child(floor_argv, cpu) as floor:
                floor.read_line(5)
                rig.send_line("go")
                outcome.mouse.add(_wait_for_line(rig, seconds))
                outcome.keys.add(rig.read_line(5))
        else:
            client = tavro_net().TavroNetClient(BOX_IP, box_port, MAC_TEXT)
            stop = _remapping_loop(port, client, seconds) if contestant == "peer" else _remapper(port, client)
            try:
                rig.send_line("go")
                outcome.mouse.add(_wait_for_line(rig, seconds))
                outcome.keys.add(rig.read_line(5))
            finally:
                stop()  # the Remapper unmasks: the rig is still answering
        rig.send_line("end")
        outcome.checks.read(rig.read_line(5))
    return outcome


def _figure_rows(what: str, figures: dict[str, Figures], label: str) -> list[Row]:
    floor, module = figures["floor"], figures["module"]
    p50_ratio = statistics.median(module.p50s) / max(statistics.median(floor.p50s), 1)
    per_run = ", ".join(f"{ours / max(theirs, 1):.2f}" for ours, theirs in zip(module.p50s, floor.p50s))
    p99 = statistics.median(module.p99s)
    return [
        Row(
            f"{label}: answered",
            *(f"{figures[c].answered:,} of {figures[c].sent:,}" for c in CONTESTANTS),
            target="all",
            verdict=verdict(all(figures[c].answered == figures[c].sent for c in CONTESTANTS)),
        ),
        Row(
            "  t1 - t0, median",
            *(span(figures[c].p50s) for c in CONTESTANTS),
            result=f"Remapper/C {p50_ratio:.2f}" + (f" (runs: {per_run})" if len(module.p50s) > 1 else ""),
            target=f"<= {targets.REMAP_P50_RATIO:g} x C",
            verdict=verdict(p50_ratio <= targets.REMAP_P50_RATIO),
        ),
        Row(
            "  t1 - t0, p99",
            *(span(figures[c].p99s) for c in CONTESTANTS),
            result=f"median run {duration(p99)}; before: {BEFORE[what]}",
            target=f"< {duration(P99_NS)}",
            verdict=verdict(p99 < P99_NS),
        ),
        Row("  t1 - t0, p99.9", *(span(figures[c].p999s) for c in CONTESTANTS)),
        Row("  t1 - t0, max", *(span(figures[c].maxima) for c in CONTESTANTS)),
    ]


def _bits(seen: set[int]) -> str:
    """The mouse mask bits of the runs: one figure when every run had the same."""
    return "/".join(f"{bits:#x}" for bits in sorted(seen))


def _key_list(text: str) -> set[int]:
    return set() if text == "-" else {int(key) for key in text.split(",")}


def _check_rows(outcomes: dict[str, list[Outcome]]) -> list[Row]:
    wrong = {c: sum(outcome.checks.wrong for outcome in outcomes[c]) for c in CONTESTANTS}
    moves = {c: sum(outcome.checks.mouse_moves for outcome in outcomes[c]) for c in CONTESTANTS}
    runs = [outcome.checks for outcome in outcomes["module"]]
    masked = set().union(*(_key_list(run.masked) for run in runs))
    unmasked = set().union(*(_key_list(run.unmasked) for run in runs))
    masked_mouse = {run.masked_mouse for run in runs}
    unmasked_mouse = {run.unmasked_mouse for run in runs}
    # Every run alike: each masked exactly caps lock and the axes, and gave back what it masked.
    masked_right = all(_key_list(run.masked) == {CAPS} and run.masked_mouse == AXES for run in runs)
    gave_back = all(
        _key_list(run.unmasked) == _key_list(run.masked) and run.unmasked_mouse == run.masked_mouse for run in runs
    )
    sent = {c: sum(o.mouse.sent for o in outcomes[c]) for c in CONTESTANTS}
    return [
        Row(
            "keyboard commands wrong or unasked",
            *(str(wrong[c]) for c in CONTESTANTS),
            target="0",
            verdict=verdict(all(wrong[c] == 0 for c in CONTESTANTS)),
        ),
        Row("mouse_move commands per moving report", *(f"{moves[c] / max(sent[c], 1):.2f}" for c in CONTESTANTS)),
        Row(
            "Remapper masked: keys, mouse bits",
            module=f"{sorted(masked)}, {_bits(masked_mouse)}",
            result=f"a ({UNTOUCHED}) {'masked' if UNTOUCHED in masked else 'not masked'}",
            target=f"[{CAPS}], {AXES:#x}",
            verdict=verdict(masked_right),
        ),
        Row(
            "Remapper unmasked when stopped",
            module=f"{sorted(unmasked)}, {_bits(unmasked_mouse)}",
            target="what it masked",
            verdict=verdict(gave_back),
        ),
    ]


def measure(settings: Settings, cpu: int | None, trace_dir: Path | None) -> list[Row]:
    BUILD_DIR.mkdir(exist_ok=True)
    programs = (
        str(_compile("monitor_latency_floor", BUILD_DIR / "monitor_latency_floor")),
        str(_compile("monitor_latency_rig", BUILD_DIR / "monitor_latency_rig")),
    )
    outcomes: dict[str, list[Outcome]] = {contestant: [] for contestant in CONTESTANTS}
    for run in range(settings.runs):
        for contestant in CONTESTANTS:
            trace = trace_dir / f"{contestant}-{run + 1}.txt" if trace_dir else None
            outcomes[contestant].append(_run(contestant, settings.reports, programs, cpu, trace))
    rows = []
    for what in ("keys", "mouse"):
        figures = {c: Figures() for c in CONTESTANTS}
        for contestant, runs in outcomes.items():
            for outcome in runs:
                one = getattr(outcome, what)
                figures[contestant].sent += one.sent
                figures[contestant].answered += one.answered
                figures[contestant].p50s += one.p50s
                figures[contestant].p99s += one.p99s
                figures[contestant].p999s += one.p999s
                figures[contestant].maxima += one.maxima
        label = f"{what}, {settings.runs} x {settings.reports:,} reports"
        rows += _figure_rows(what, figures, label)
    return rows + _check_rows(outcomes)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one short run of each contestant, a few seconds")
    parser.add_argument("--one-cpu", action="store_true", help="pin the contestants, the rig and this process to one CPU")
    parser.add_argument("--trace", type=Path, metavar="DIR", help="write t0 and t1 of every report of every run to DIR")
    parser.add_argument("--strict", action="store_true", help="exit with status 1 when a target is missed")
    args = parser.parse_args()
    cpu = caller_cpu() if args.one_cpu else None
    pin(0, cpu)
    if args.trace:
        args.trace.mkdir(parents=True, exist_ok=True)
    settings = QUICK if args.quick else FULL
    rows = measure(settings, cpu, args.trace)
    print(render(rows))
    print(
        f"\nnative floor: the C program; Python peer: the Python loop; tavro_net: the Remapper. {RATE_HZ:,} reports/s"
        f" moving 2 counts each, scaled by 0.5, while typing {KEYS_PER_S} keys/s (caps lock -> esc three times, a"
        f" once). Keys: a caps lock change to its keyboard command; mouse: a report to the first mouse_move whose"
        f" running sum covers it. Contestants, rig and main thread ran"
        f" {'on CPU ' + str(cpu) if cpu is not None else 'where the system put them'}."
    )
    missed = sum(row.verdict == "MISSED" for row in rows)
    if missed:
        print(f"{missed} target(s) missed")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
