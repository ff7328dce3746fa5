"""What the fleet's shortcuts run in each box's worker: plain functions, which pickle by name."""

from __future__ import annotations

import statistics
import time
from typing import List, Optional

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
