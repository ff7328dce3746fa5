"""The one table the benchmark prints, and the number formats of its rows."""

from __future__ import annotations

from dataclasses import dataclass, fields

HEADINGS = {
    "measure": "measure",
    "floor": "native floor",
    "peer": "Python peer",
    "module": "tavro_net",
    "result": "result",
    "target": "target",
    "verdict": "",
}
RIGHT_ALIGNED = {"floor", "peer", "module"}


@dataclass(frozen=True)
class Row:
    measure: str
    floor: str = ""
    peer: str = ""
    module: str = ""
    result: str = ""
    target: str = ""
    # "ok", "MISSED", or empty for a figure without a target.
    verdict: str = ""


def verdict(met: bool) -> str:
    return "ok" if met else "MISSED"


def render(rows: list[Row]) -> str:
    names = [field.name for field in fields(Row)]
    widths = {
        name: max(len(HEADINGS[name]), *(len(getattr(row, name)) for row in rows)) for name in names
    }

    def line(values: dict[str, str]) -> str:
        cells = [
            values[name].rjust(widths[name]) if name in RIGHT_ALIGNED else values[name].ljust(widths[name])
            for name in names
        ]
        return "  ".join(cells).rstrip()

    header = line(HEADINGS)
    body = [line({name: getattr(row, name) for name in names}) for row in rows]
    ruler = "-" * max(len(text) for text in [header, *body])
    return "\n".join([header, ruler, *body])


# ---- number formats shared by the rows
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
