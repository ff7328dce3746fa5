"""Key and button names: the Key enum mirrors the module, and names people type resolve."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest
import tavro
import tavro_net
from tavro import Button, Key, parse_button, parse_key, parse_keys

MODULE_KEY_NAMES = [name for name in tavro_net.__all__ if name.startswith("KEY_")]


def test_key_has_every_module_constant_under_its_name_without_prefix() -> None:
    assert len(MODULE_KEY_NAMES) == 229
    assert {name: Key[name[4:]] for name in MODULE_KEY_NAMES} == {
        name: getattr(tavro_net, name) for name in MODULE_KEY_NAMES
    }
    assert set(Key.__members__) == {name[4:] for name in MODULE_KEY_NAMES}
    assert Key["1"] is Key["1_EXCLAMATION_MARK"] and Key["1"] == 0x1E


def test_the_listing_for_type_checkers_names_every_identifier_shaped_key() -> None:
    source = Path(tavro.keyboard.keys.__file__).read_text(encoding="utf-8")
    listed = [
        target.id
        for node in ast.walk(ast.parse(source))
        if isinstance(node, ast.ClassDef) and node.name == "Key"
        for statement in node.body
        if isinstance(statement, ast.Assign)
        for target in statement.targets
        if isinstance(target, ast.Name)
    ]
    assert listed == [name[4:] for name in MODULE_KEY_NAMES if name[4:].isidentifier()]


@pytest.mark.parametrize(
    "name, key",
    [
        ("enter", Key.ENTER),
        ("ENTER", Key.ENTER),
        ("<enter>", Key.ENTER),
        ("esc", Key.ESCAPE),
        ("Escape", Key.ESCAPE),
        ("f5", Key.F5),
        ("F24", Key.F24),
        ("a", Key.A),
        ("A", Key.A),
        ("1", Key["1"]),
        ("-", Key.MINUS_UNDERSCORE),
        ("/", Key.SLASH_QUESTION),
        (" ", Key.SPACEBAR),
        ("space", Key.SPACEBAR),
        ("ctrl", Key.LEFTCONTROL),
        ("<ctrl>", Key.LEFTCONTROL),
        ("ctrl_r", Key.RIGHTCONTROL),
        ("shift", Key.LEFTSHIFT),
        ("alt", Key.LEFTALT),
        ("altgr", Key.RIGHTALT),
        ("win", Key.LEFT_GUI),
        ("cmd", Key.LEFT_GUI),
        ("end", Key.END1),
        ("page down", Key.PAGEDOWN),
        ("page-up", Key.PAGEUP),
        ("left", Key.LEFTARROW),
        ("return", Key.ENTER),  # Enter, as every other input library reads it
        ("<Return>", Key.ENTER),
        ("hid_return", Key.RETURN),  # the usage 0x9E, which hosts ignore
        (Key.TAB, Key.TAB),
        (0x04, Key.A),
    ],
)
def test_key_names_resolve(name: object, key: Key) -> None:
    assert parse_key(name) is key


def test_short_names_never_hide_a_key_of_the_same_name() -> None:
    names = tavro.keyboard.key_names
    for alias in (*names._KEY_ALIASES, *names._OTHER_REMAPPERS):
        assert alias.upper() not in Key.__members__


def test_every_key_is_shown_by_a_name_that_reads_back_as_it() -> None:
    from tavro.keyboard.key_names import shown_name

    assert shown_name(Key.RETURN) == "hid_return" and shown_name(Key.ENTER) == "enter"
    assert [key for key in Key if parse_key(shown_name(key)) is not key] == []


@pytest.mark.parametrize(
    "name, message",
    [
        ("entr", "unknown key name 'entr'; did you mean 'enter'"),
        ("ctlr", "did you mean 'ctrl'"),
        ("<shfit>", "did you mean 'shift'"),
        ("xyzzyq", "unknown key name 'xyzzyq'; no close match"),
        ("!", "unknown key name '!'"),  # a shifted character names no key
        ("", "unknown key name ''"),
    ],
)
def test_unknown_key_names_are_refused_with_close_matches(name: str, message: str) -> None:
    with pytest.raises(ValueError) as raised:
        parse_key(name)
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "value, error",
    [(0xA5, ValueError), (0x100, ValueError), (-1, ValueError), (True, TypeError), (4.0, TypeError)],
)
def test_key_values_outside_the_table_are_refused(value: object, error: type) -> None:
    with pytest.raises(error):
        parse_key(value)


@pytest.mark.parametrize(
    "keys, expected",
    [
        (("ctrl+alt+t",), (Key.LEFTCONTROL, Key.LEFTALT, Key.T)),
        (("<ctrl>+<alt>+t",), (Key.LEFTCONTROL, Key.LEFTALT, Key.T)),
        (("ctrl + shift + esc",), (Key.LEFTCONTROL, Key.LEFTSHIFT, Key.ESCAPE)),
        (("ctrl+-",), (Key.LEFTCONTROL, Key.MINUS_UNDERSCORE)),
        (("ctrl + /",), (Key.LEFTCONTROL, Key.SLASH_QUESTION)),
        (("ctrl+plus",), (Key.LEFTCONTROL, Key.EQUAL_PLUS)),
        (("shift", Key.A, "b"), (Key.LEFTSHIFT, Key.A, Key.B)),
    ],
)
def test_chords_split_into_keys_in_order(keys: tuple, expected: tuple) -> None:
    assert parse_keys(*keys) == expected


@pytest.mark.parametrize("chord", ["ctrl++", "+a", "ctrl+", "ctrl++a"])
def test_chords_with_an_empty_part_are_refused(chord: str) -> None:
    with pytest.raises(ValueError, match="'plus'"):
        parse_keys(chord)


def test_a_chord_with_an_unknown_part_names_that_part() -> None:
    with pytest.raises(ValueError, match="'strl'.*'ctrl'"):
        parse_keys("strl+c")


@pytest.mark.parametrize(
    "name, button",
    [
        ("left", Button.LEFT),
        ("RIGHT", Button.RIGHT),
        ("middle", Button.MIDDLE),
        ("back", Button.SIDE1),
        ("side2", Button.SIDE2),
        (Button.MIDDLE, Button.MIDDLE),
        (0x10, Button.SIDE2),
    ],
)
def test_button_names_resolve(name: object, button: Button) -> None:
    assert parse_button(name) is button


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("lefft", ValueError, "did you mean 'left'"),
        (0x03, ValueError, "single button"),
        (0x20, ValueError, "single button"),
        (False, TypeError, "name or an int"),
    ],
)
def test_button_values_that_are_not_one_button_are_refused(value: object, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        parse_button(value)
