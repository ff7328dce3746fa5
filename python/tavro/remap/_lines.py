"""Finding the line a table or a key is written on, for the messages of a config error.

``tomllib`` gives values without their places, so the text is scanned again:
a header line opens a table, and a line ``name = ...`` in it holds that key.
Only what errors need is read; the text was parsed as TOML already.
"""

from __future__ import annotations

import re
from typing import Dict, Optional, Tuple

__all__ = ["LineFinder"]

_HEADER = re.compile(r"^\s*\[\s*([^\[\]]+?)\s*\]\s*(?:#.*)?$")
_KEY = re.compile(r"""^\s*("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_+.-]+)\s*=""")


def _bare(name: str) -> str:
    parts = re.findall(r""""(?:[^"\\]|\\.)*"|'[^']*'|[^.\s]+""", name)
    return ".".join(part[1:-1] if part[:1] in "\"'" else part for part in parts)


class LineFinder:
    """The line (from 1) of each table header and of each key at the start of a line in a table."""

    def __init__(self, text: str) -> None:
        self._tables: Dict[str, int] = {}
        self._keys: Dict[Tuple[str, str], int] = {}
        table = ""
        for number, line in enumerate(text.splitlines(), start=1):
            header = _HEADER.match(line)
            if header:
                table = _bare(header.group(1))
                self._tables.setdefault(table, number)
                continue
            key = _KEY.match(line)
            if key:
                self._keys.setdefault((table, _bare(key.group(1))), number)

    def line(self, table: str, key: Optional[str] = None) -> Optional[int]:
        if key is not None:
            found = self._keys.get((table, key))
            if found is not None:
                return found
            # a key written as a dotted key or inside an inline table: its table's own line
            head, _, last = table.rpartition(".")
            if head and (head, last) in self._keys:
                return self._keys[(head, last)]
        found = self._tables.get(table)
        return self._keys.get(("", table)) if found is None else found  # a top-level key where a table goes
