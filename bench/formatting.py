"""Number formats shared by the table's rows."""

from __future__ import annotations


def microseconds(ns: float) -> str:
    return f"{ns / 1000:.2f} µs"


def duration(ns: float) -> str:
    """Microseconds below a millisecond, milliseconds above."""
    return microseconds(ns) if ns < 1e6 else f"{ns / 1e6:.2f} ms"


def nanoseconds(ns: float) -> str:
    return f"{ns:.0f} ns"


def share(fraction: float) -> str:
    return f"{100 * fraction:.2f}%"


def rate(per_second: float) -> str:
    return f"{per_second / 1000:.1f} k/s"


def kibibytes(kib: float) -> str:
    return f"{kib:+.0f} KiB"


def count(value: float) -> str:
    return f"{value:,.0f}"
