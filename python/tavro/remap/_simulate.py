"""``simulate``: a config run over timed key events without a box, and what the host would show."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterable, List, Optional, Tuple, Union

from ..keyboard.key_names import KeyLike
from ..keyboard.layout import Layout
from ..keyboard.text import as_layout
from ._config import Config, load
from ._engine import Engine, HostReport, Time

__all__ = ["simulate", "Simulation"]

Event = Tuple[Time, KeyLike, bool]


@dataclass(frozen=True)
class Simulation:
    """What the host received (``reports``, each ``(time_ms, modifiers, keys)``) and the ``text`` it
    shows for them; ``stopped_at`` is the time of the panic chord, ``None`` when it was not held."""

    reports: Tuple[HostReport, ...]
    text: str
    stopped_at: Optional[Time]


def simulate(
    config: Union[Config, str, object], events: Iterable[Event], layout: Union[str, Layout, None] = None
) -> Simulation:
    """Runs ``config`` (a ``Config``, or anything ``load`` takes) over ``events``, each
    ``(time_ms, key_name, pressed)`` in time order, then lets time run on until nothing waits.

    The host's text is read through ``layout`` (default: the config's own ``layout``).
    Keys the config does not touch reach the host as they are, as they would through
    the box. A bad event raises ``ValueError`` (or ``TypeError``) naming its place.
    """
    engine = Engine(load(config))  # type: ignore[arg-type]
    reports: List[HostReport] = []
    for index, event in enumerate(events):
        try:
            time_ms, key, pressed = event
        except (TypeError, ValueError):
            raise TypeError(f"event {index} is (time_ms, key_name, pressed), not {event!r}") from None
        try:
            reports.extend(engine.feed(time_ms, key, pressed))
        except (TypeError, ValueError) as error:
            raise type(error)(f"event {index} {event!r}: {error}") from None
    reports.extend(engine.settle())
    host_layout = engine.config.settings.layout if layout is None else as_layout(layout)
    return Simulation(tuple(reports), _host_text(reports, host_layout), engine.stopped_at)


def _host_text(reports: Iterable[HostReport], layout: Layout) -> str:
    # The software box's model of a host reading keyboard reports: one model for both.
    from tavro_sim.host_text import HostKeyboard

    host = HostKeyboard(layout)
    for report in reports:
        host.receive(report.modifiers, report.keys)
    return host.text
