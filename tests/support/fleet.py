"""Software boxes for the fleet's tests, and the functions the tests send to its workers.

The functions live in a module, not in a test: a worker imports them by name.
"""

from __future__ import annotations

import os
import signal
import time
from contextlib import ExitStack
from typing import Dict, Iterator, List

from support.layout import LOOPBACK, MAC_TEXT
from tavro import Key, Session
from tavro_sim import SimulatedBox


ENGINES = ["local", "ray"]
NO_RAY = (
    "Ray cannot be imported here: it is the 'fleet' extra (pip install '.[fleet]'), "
    "which has wheels for CPython 3.9 to 3.13 only"
)
MOST_BOXES = 20  # the most boxes a test starts: the Ray cluster of the tests declares each one's resource


def box_names(count: int) -> List[str]:
    return [f"box-{number:02d}" for number in range(1, count + 1)]


def inventory_of(boxes: Dict[str, SimulatedBox]) -> Dict[str, Dict[str, object]]:
    """The dict inventory of ``boxes``; odd and even numbers tagged apart."""
    return {
        name: {"ip": LOOPBACK, "port": box.port, "mac": MAC_TEXT, "tags": ["lab", "odd" if number % 2 else "even"]}
        for number, (name, box) in enumerate(boxes.items(), start=1)
    }


def started_boxes(stack: ExitStack, count: int) -> Dict[str, SimulatedBox]:
    return {name: stack.enter_context(SimulatedBox(LOOPBACK, 0, mac=MAC_TEXT)) for name in box_names(count)}


def wait_until(condition, timeout: float = 5.0) -> bool:  # type: ignore[no-untyped-def]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return bool(condition())


# --- run in the workers ---------------------------------------------------------------------

def port_and_pid(session: Session) -> tuple:
    """The port the worker's session talks to, and the worker's process id."""
    return session.box_errors().box.port, os.getpid()


def finished_at(session: Session, text: str) -> float:
    """Types ``text``; the monotonic clock (one for every process on the machine) when done."""
    session.type_text(text)
    return time.monotonic()


def fail_on(session: Session, port: int) -> str:
    if session.box_errors().box.port == port:
        raise ValueError("this box's check failed")
    return "fine"


def hold_a_then_die_on(session: Session, port: int) -> int:
    """Presses A, then the worker of box ``port`` is killed outright with A still down."""
    session.client.keydown(Key.A)
    if session.box_errors().box.port == port:
        os.kill(os.getpid(), signal.SIGKILL)
    session.client.keyup(Key.A)
    return os.getpid()


def sleep_for(session: Session, seconds: float) -> int:
    time.sleep(seconds)
    return os.getpid()


def sleep_after_marking(session: Session, seconds: float, folder: str) -> int:
    """Leaves a file named for this worker in ``folder`` (the call has started), then sleeps."""
    with open(os.path.join(folder, str(os.getpid())), "w"):
        pass
    time.sleep(seconds)
    return os.getpid()


def marked_span(session: Session, seconds: float, folder: str) -> tuple:
    """``sleep_span``, after leaving a file in ``folder`` to say the call has started."""
    with open(os.path.join(folder, str(os.getpid())), "w"):
        pass
    return sleep_span(session, seconds)


def sleep_span(session: Session, seconds: float) -> tuple:
    """When the call started and ended, on the clock every process shares."""
    start = time.monotonic()
    time.sleep(seconds)
    return start, time.monotonic()


def actor_pid(actor: object) -> int:
    """Run on a Ray actor itself (``__ray_call__``): its process id."""
    return os.getpid()


def unpicklable(session: Session) -> object:
    return lambda: None


def gone(pid: int) -> bool:
    """Whether process ``pid`` has ended (a zombie not yet reaped counts as ended; Linux).

    The first thread shows as a zombie while the process's other threads are still ending,
    its files still open: it has ended once that thread is its last."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z" and len(os.listdir(f"/proc/{pid}/task")) <= 1
    except OSError:
        return True


def children() -> Iterator[int]:
    """The process ids of this process's children (Linux: read from /proc)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == os.getpid():
                yield int(entry)
