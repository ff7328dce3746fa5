"""The automation page's table of paces is the one typing uses (its Python blocks run in test_doc_blocks.py)."""

from __future__ import annotations

import re
from pathlib import Path

from tavro.keyboard.pace import PACES

PAGE = Path(__file__).resolve().parents[2] / "docs" / "automation.md"
ROW = re.compile(r"^\| `(\w+)` \| ([\d.]+) \| ([\d.]+) \| ([\d.]+) \| (.+?) \|$", re.M)


def test_the_table_of_paces_matches_the_timings_typing_uses() -> None:
    rows = [(name, float(hold), float(gap), float(modifier_gap), use)
            for name, hold, gap, modifier_gap, use in ROW.findall(PAGE.read_text(encoding="utf-8"))]
    assert rows == [(name, pace.hold_ms, pace.gap_ms, pace.modifier_gap_ms, pace.use) for name, pace in PACES.items()]
