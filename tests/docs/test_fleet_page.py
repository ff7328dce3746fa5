"""The fleet page's inventory reads as the page says (its Python block runs in test_doc_blocks.py)."""

from __future__ import annotations

import re
from pathlib import Path

from tavro.fleet._inventory import read_inventory

PAGE = Path(__file__).resolve().parents[2] / "docs" / "fleet.md"


def blocks(language: str) -> list:
    return re.findall(rf"```{language}\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)


def test_the_inventory_block_reads(tmp_path: Path) -> None:
    (inventory,) = blocks("toml")
    path = tmp_path / "boxes.toml"
    path.write_text(inventory, encoding="utf-8")
    assert [(box.name, box.tags) for box in read_inventory(path)] == [
        ("lab-01", ("lab", "row-a")), ("lab-02", ("lab", "row-b"))
    ]
