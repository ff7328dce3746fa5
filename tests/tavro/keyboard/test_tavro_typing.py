"""type_text: what is typed comes out on the box as the same text, or nothing is sent."""

from __future__ import annotations

from typing import Dict, List, Sequence, Tuple

import pytest
import tavro
from tavro import Key, Stroke, type_text
from support.sessions import KeyboardReport, client, keyboard_reports, sim  # noqa: F401 (fixtures)

US = tavro.get_layout("us")


def typed_text(reports: Sequence[KeyboardReport], layout: tavro.Layout = US) -> str:
    """The characters a host would see: each key going down, read with the modifiers held then."""
    by_stroke: Dict[Tuple[int, int], str] = {
        (stroke.key, sum(tavro.keyboard.keys.modifier_bit(m) for m in stroke.modifiers)): char
        for char, stroke in layout.items()
    }
    text: List[str] = []
    held: Tuple[int, ...] = ()
    for modifiers, keys in reports:
        text.extend(by_stroke[(key, modifiers)] for key in keys if key not in held)
        held = keys
    return "".join(text)


def test_the_us_layout_types_each_printable_ascii_character_and_three_controls() -> None:
    printable = {chr(code) for code in range(0x20, 0x7F)}
    assert set(US) == printable | {"\n", "\t"}
    # no two characters share a stroke, or typed text could not be told apart
    assert len(set(US.values())) == len(US)


# Written out from the HID usage table, not from the layout: 0x02 is left shift.
@pytest.mark.parametrize(
    "char, modifiers, usage",
    [
        ("a", 0, 0x04), ("Z", 0x02, 0x1D), ("1", 0, 0x1E), ("!", 0x02, 0x1E), ("0", 0, 0x27),
        (")", 0x02, 0x27), ("\n", 0, 0x28), ("\t", 0, 0x2B), (" ", 0, 0x2C), ("_", 0x02, 0x2D),
        ("=", 0, 0x2E), ("{", 0x02, 0x2F), ("]", 0, 0x30), ("|", 0x02, 0x31), (":", 0x02, 0x33),
        ('"', 0x02, 0x34), ("`", 0, 0x35), ("~", 0x02, 0x35), ("<", 0x02, 0x36), (".", 0, 0x37),
        ("?", 0x02, 0x38),
    ],
)
def test_a_character_is_one_report_with_its_key_and_modifiers_then_one_with_nothing(
    sim, client, char: str, modifiers: int, usage: int
) -> None:
    type_text(client, char)
    assert keyboard_reports(sim.log()) == [(modifiers, (usage,)), (0, ())]


@pytest.mark.parametrize("text", ["Hello, World!\n", "aA aa", "tab\there", ""])
def test_typed_text_comes_out_on_the_box_as_the_same_text(sim, client, text: str) -> None:
    type_text(client, text)
    reports = keyboard_reports(sim.log())
    assert typed_text(reports) == text
    assert len(reports) == 2 * len(text)  # one report down, one report up, per character
    assert sim.state().modifiers == 0 and sim.state().keys == ()


def test_every_character_of_the_us_layout_round_trips(sim, client) -> None:
    text = "".join(sorted(US))
    type_text(client, text)
    assert typed_text(keyboard_reports(sim.log())) == text


@pytest.mark.parametrize(
    "text, char, position",
    [("abcé", "é", 3), ("\x00", "\x00", 0), ("price: 5€", "€", 8), ("a\bb", "\b", 1)],
)
def test_a_character_the_layout_cannot_type_sends_nothing(sim, client, text: str, char: str, position: int) -> None:
    with pytest.raises(ValueError) as raised:
        type_text(client, text)
    assert f"{char!r}" in str(raised.value) and f"position {position}" in str(raised.value)
    client.mouse_move(1, 1)  # a marker: the box has seen everything sent before it
    assert [entry.name for entry in sim.log()] == ["mouse_move"]


def test_a_registered_layout_is_used_by_name(sim, client) -> None:
    layout = tavro.register_layout("test-swapped", {**US, "y": "z", "z": "y", "Y": "shift+z", "@": ("altgr", "q")})
    assert layout["@"] == Stroke(Key.Q, (Key.RIGHTALT,))
    type_text(client, "yY@", layout="test-swapped")
    assert keyboard_reports(sim.log()) == [
        (0, (Key.Z,)), (0, ()), (0x02, (Key.Z,)), (0, ()), (0x40, (Key.Q,)), (0, ()),
    ]


@pytest.mark.parametrize(
    "table, message",
    [
        ({"ab": "a"}, "single characters"),
        ({"a": "shift"}, "modifiers then one other key"),
        ({"a": "a+b"}, "modifiers then one other key"),
        ({"a": "shfit+a"}, "did you mean 'shift'"),
    ],
)
def test_a_malformed_layout_is_refused_when_registered(table: dict, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        tavro.register_layout("test-bad", table)
    assert "test-bad" not in tavro.layout_names()


def test_an_unknown_layout_is_refused_before_anything_is_sent(sim, client) -> None:
    with pytest.raises(ValueError, match="unknown layout 'dvorak'; registered: .*us"):
        type_text(client, "a", layout="dvorak")
    assert sim.log() == []


@pytest.mark.parametrize("interval_ms, pauses", [(0, []), (25, [0.025, 0.025])])
def test_typing_pauses_only_between_characters_and_only_when_asked(
    client, monkeypatch: pytest.MonkeyPatch, interval_ms: int, pauses: List[float]
) -> None:
    slept: List[float] = []
    monkeypatch.setattr(tavro.keyboard.text.time, "sleep", slept.append)
    type_text(client, "abc", interval_ms=interval_ms)
    assert slept == pauses


@pytest.mark.parametrize(
    "interval_ms, error, message",
    [
        (float("nan"), ValueError, "interval_ms must be from 0 to 3600000, not nan"),
        (float("inf"), ValueError, "not inf"),
        (10**30, ValueError, "not 1000000000000000000000000000000"),
        (-1, ValueError, "not -1"),
        ("5", TypeError, "interval_ms is a number of milliseconds, not str"),
        (True, TypeError, "not bool"),
        (None, TypeError, "not NoneType"),
    ],
)
def test_a_wrong_interval_is_refused_before_the_first_character(sim, client, interval_ms, error, message: str) -> None:
    with pytest.raises(error, match=message):
        type_text(client, "typed with a hole", interval_ms=interval_ms)
    assert sim.log() == []


@pytest.mark.parametrize("text, layout", [(b"bytes", "us"), (None, "us"), ("a", 5), ("a", None)])
def test_text_and_layout_of_the_wrong_type_are_refused(sim, client, text, layout) -> None:
    with pytest.raises(TypeError):
        type_text(client, text, layout=layout)
    assert sim.log() == []
