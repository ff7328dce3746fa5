"""What the fleet's shortcuts and its events run in each box's worker: plain functions, which pickle by name."""

from __future__ import annotations

import statistics
import time
from typing import Dict, List, Optional, Tuple

from ..physical.events import Events
from ..physical.report import Report
from ..session import Session


def type_text(session: Session, text: str, layout: object, interval_ms: float) -> None:
    session.type_text(text, layout=layout, interval_ms=interval_ms)  # type: ignore[arg-type]


def hotkey(session: Session, *keys: object) -> None:
    session.hotkey(*keys)  # type: ignore[arg-type]


def release_all(session: Session) -> None:
    session.release_all()


def show(session: Session, picture: object, half: Optional[str]) -> None:
    session.show(picture, half)


def round_trip_ms(session: Session, count: int) -> float:
    """The median of ``count`` exchanges, each a mouse report with no movement and no button down."""
    times: List[float] = []
    for _ in range(count):
        start = time.perf_counter()
        with session.box_errors():
            session.client.mouse_move(0, 0)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


# --- watching the physical inputs: one watch per worker, as there is one session ---------------

class _Watch:
    """The box's reports to ``port``, of which only those the controller asked for are kept."""

    def __init__(self, port: int, keyboard: bool, mouse: bool, maxsize: int) -> None:
        self.events = Events(port, maxsize=maxsize)
        self.keyboard = keyboard
        self.mouse = mouse

    def wanted(self, report: Report) -> bool:
        if self.keyboard and (report.keys_pressed or report.keys_released):
            return True
        return self.mouse and bool(
            report.buttons_pressed or report.buttons_released or report.x or report.y or report.wheel
        )


_watch: Optional[_Watch] = None


def watch_start(session: Session, ports: Dict[str, int], keyboard: bool, mouse: bool, maxsize: int) -> None:
    """Listens on this box's port of ``ports`` (by ``"ip:port"``) and asks the box to send its
    physical reports there."""
    global _watch
    watch_stop(session)
    box = session.box_errors().box
    watch = _Watch(ports[f"{box.ip}:{box.port}"], keyboard, mouse, maxsize)
    watch.events.start()
    try:
        with session.box_errors():
            session.client.monitor(watch.events.port)
    except BaseException:
        watch.events.stop()
        raise
    _watch = watch


def watch_take(session: Session, most: int) -> Tuple[List[Report], int]:
    """Up to ``most`` of the wanted reports received since the last take, without waiting,
    and how many the worker's queue dropped so far."""
    if _watch is None:
        raise RuntimeError("this box is not being watched: its worker was restarted since")
    taken: List[Report] = []
    for _ in range(most * 64):  # bounded: most reports are mouse motion a keyboard watch leaves out
        report = _watch.events.get(timeout=0)
        if report is None:
            break
        if _watch.wanted(report):
            taken.append(report)
            if len(taken) >= most:
                break
    return taken, _watch.events.dropped


def watch_stop(session: Session) -> None:
    """Asks the box to stop sending, and stops listening."""
    global _watch
    watch, _watch = _watch, None
    if watch is not None:
        try:
            with session.box_errors():
                session.client.monitor(0)
        finally:
            watch.events.stop()
