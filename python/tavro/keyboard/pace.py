"""Typing paces: how long a key is held and how long typing waits between reports.

Firmware setup screens, boot loaders and remote consoles poll the keyboard
slowly or resample it over the network, and drop keys that come and go
between two looks, or read a modifier and its key in one report as the key
alone. A slower pace holds every key, sends each modifier in a report of its
own, and waits between keys. This table is the one place the timings are
written; the documentation's table is checked against it.
"""

from __future__ import annotations

from types import MappingProxyType
from typing import Dict, Mapping, NamedTuple, Tuple

__all__ = ["Pace", "PACES", "DEFAULT_PACE", "get_pace", "pace_names", "paces"]


class Pace(NamedTuple):
    """The timings of one pace, in milliseconds."""

    hold_ms: float  # from a key's report down to its report up
    gap_ms: float  # from a key's release to the next key's press
    modifier_gap_ms: float  # after the modifiers go down, before their key does
    use: str  # what the pace is for

    @property
    def is_immediate(self) -> bool:
        """True when nothing waits: modifiers ride in their key's report, as at full speed."""
        return not (self.hold_ms or self.gap_ms or self.modifier_gap_ms)


PACES: Mapping[str, Pace] = MappingProxyType(
    {
        "fast": Pace(0, 0, 0, "hosts that read every report: desktops and laptops; the default"),
        "steady": Pace(4, 4, 4, "busy hosts and virtual machines that drop the odd key at full speed"),
        "remote": Pace(15, 15, 20, "remote consoles, KVM over IP and web consoles, which resample the keyboard"),
        "bios": Pace(30, 40, 40, "firmware setup screens and boot loaders, which poll the keyboard slowly"),
    }
)

DEFAULT_PACE = "fast"


def paces() -> Dict[str, Pace]:
    """Each pace by name, fastest first: its ``hold_ms``, ``gap_ms``, ``modifier_gap_ms`` and ``use``."""
    return dict(PACES)


def pace_names() -> Tuple[str, ...]:
    """The names of the paces, fastest first."""
    return tuple(PACES)


def get_pace(name: object) -> Pace:
    """The ``Pace`` of ``name``; ``ValueError`` listing the names for one that is not a pace."""
    if not isinstance(name, str):
        raise TypeError(f"pace is the name of a pace, not {type(name).__name__}")
    found = PACES.get(name.strip().lower())
    if found is None:
        raise ValueError(f"unknown pace {name!r}: the paces are {', '.join(map(repr, PACES))}")
    return found
