"""The hand-written pages keep up with what they describe: every exit code, fault, field, member, option and file."""

from __future__ import annotations

import dataclasses
import re
from pathlib import Path
from typing import Set

import tavro
from tavro.cli import exit_codes
from tavro_sim import FAULT_KINDS, BoxState, Datagram, LoggedCommand, SimulatedBox
from tavro_sim.__main__ import _parser as simulator_options

DOCS = Path(__file__).resolve().parents[2] / "docs"


def code_spans(page: str) -> Set[str]:
    return set(re.findall(r"`([^`\n]+)`", (DOCS / page).read_text(encoding="utf-8")))


def test_the_command_line_page_has_every_exit_code_and_nothing_else() -> None:
    text = (DOCS / "command_line.md").read_text(encoding="utf-8")
    table = text[text.index("## When something fails"):]
    documented = [int(code) for code in re.findall(r"(?m)^\| (\d+) \|", table)]
    assert documented == [code for code, _ in exit_codes.TABLE]


def test_the_simulator_page_covers_the_box() -> None:
    spans = code_spans("simulator.md")
    text = (DOCS / "simulator.md").read_text(encoding="utf-8")
    for kind in FAULT_KINDS:
        assert f'`"{kind}"' in text, kind
    for record in (BoxState, LoggedCommand, Datagram):
        for field in dataclasses.fields(record):
            assert field.name in text, field.name
    for name in (name for name in vars(SimulatedBox) if not name.startswith("_")):
        assert any(re.search(rf"\b{name}\b", span) for span in spans), name
    for action in simulator_options()._actions:
        for option in action.option_strings:
            if option.startswith("--") and option != "--help":
                assert f"`{option}" in text, option


def test_the_high_level_page_names_every_error_class() -> None:
    spans = code_spans("high_level.md")
    for name in ("BoxError", "BoxTimeout", "BoxUnreachable", "SocketError", "CommandRefused"):
        assert name in spans and isinstance(getattr(tavro, name), type)


def test_every_file_the_architecture_page_names_is_there() -> None:
    # a path from the repository or from python/tavro; a bare file name anywhere in the sources
    root = DOCS.parent
    places = [root, root / "python" / "tavro"]
    names = {path.name for folder in ("src", "python") for path in (root / folder).rglob("*.[ch]pp")}
    names |= {path.name for path in (root / "python").rglob("*.py")}
    file_or_folder = re.compile(r"[\w./-]+\.(py|cpp|hpp)|[\w-]+(/[\w.-]+)+/?")
    named = [span for span in code_spans("architecture.md") if file_or_folder.fullmatch(span)]
    missing = [
        name for name in named
        if not any((place / name).exists() for place in places) and ("/" in name or name not in names)
    ]
    assert len(named) > 30 and missing == []


def test_every_limit_on_input_from_outside_is_stated_where_its_file_is_described() -> None:
    from tavro.cli.type_text import MAX_STDIN_CHARACTERS
    from tavro.display import _picture, _pnm
    from tavro.keyboard.text import MAX_INTERVAL_MS
    from tavro.recording import file

    limits = {
        "high_level.md": [_picture.MAX_FILE_BYTES, _picture.PILLOW_MAX_PIXELS, _picture.MAX_PIXELS,
                          _picture.MAX_PIXEL_BYTES, _picture.MAX_PNG_CHUNKS, _pnm.MAX_HEADER_BYTES,
                          file.MAX_LINE_BYTES, file.MAX_T],
        "command_line.md": [MAX_STDIN_CHARACTERS, file.MAX_T],
    }
    for page, numbers in limits.items():
        text = (DOCS / page).read_text(encoding="utf-8")
        for number in numbers:
            assert f"{number:,}" in text, (page, number)
    interval = (DOCS / "command_line.md").read_text(encoding="utf-8")
    assert f"`--interval-ms` from 0 to {MAX_INTERVAL_MS}" in interval
    brackets = (DOCS / "high_level.md").read_text(encoding="utf-8")
    assert f"at most {file.MAX_BRACKETS} objects and lists" in brackets
