"""The hand-written pages keep up with what they describe: every exit code, fault, field, member and option."""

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
