"""Reading a remapping config: the example loads as written; every error names its table, key and line."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import Optional

import pytest

from support.remap_configs import EXAMPLE
from tavro import Button, Key
from tavro.remap import Config, ConfigError, load
from tavro.remap._config import MAX_CONFIG_BYTES


def test_the_example_config_loads_as_written(tmp_path: Path) -> None:
    (tmp_path / "remap.toml").write_text(EXAMPLE, encoding="utf-8")
    config = load(tmp_path / "remap.toml")
    assert config.source == str(tmp_path / "remap.toml")
    assert (config.settings.tap_hold_ms, config.settings.combo_ms, config.settings.layout.name) == (200, 40, "us")
    assert config.settings.panic == (Key.LEFTCONTROL, Key.SPACEBAR, Key.ESCAPE)
    assert sorted(config.layers) == ["main", "nav"]
    assert config.layers["main"][Key.F].tap_hold_ms == 180  # its own; the others take the setting
    assert config.layers["main"][Key.A].tap_hold_ms == 200
    assert [sorted(combo.keys) for combo in config.combos] == [[Key.J, Key.K]]
    assert config.leader.key is Key.RIGHTCONTROL and list(config.leader.sequences) == [(Key.G, Key.M)]
    assert (config.mouse.scale, config.mouse.scroll_hold, list(config.mouse.buttons)) == (
        0.5, Key.RIGHTALT, [Button.SIDE1])
    assert config.waits and Key.X not in config.touched_keys() and Key.CAPS_LOCK in config.touched_keys()


def test_a_config_is_immutable() -> None:
    config = load(EXAMPLE)
    with pytest.raises(dataclasses.FrozenInstanceError):
        config.source = "elsewhere"  # type: ignore[misc]
    with pytest.raises(TypeError):
        config.layers["main"][Key.B] = config.layers["main"][Key.A]  # type: ignore[index]
    assert load(config) is config


@pytest.mark.parametrize(
    "name, key",
    [("leftctrl", Key.LEFTCONTROL), ("lctl", Key.LEFTCONTROL), ("rctl", Key.RIGHTCONTROL),
     ("leftmeta", Key.LEFT_GUI), ("lmet", Key.LEFT_GUI), ("rmet", Key.RIGHT_GUI), ("lsft", Key.LEFTSHIFT),
     ("rsft", Key.RIGHTSHIFT), ("leftshift", Key.LEFTSHIFT), ("rightalt", Key.RIGHTALT), ("LeftCtrl", Key.LEFTCONTROL)],
)
def test_other_remappers_key_names_are_accepted(name: str, key: Key) -> None:
    assert list(load(f'[main]\n{name} = "a"\n').layers["main"]) == [key]


# (config text, line, what the message must hold)
ERRORS = [
    ('[main]\ncapslokc = "esc"\n', 2, "[main] capslokc: unknown key name 'capslokc'; did you mean 'capslock'"),
    ('[main]\na = "jump:x"\n', 2, "[main] a: unknown action 'jump:x'"),
    ('[main]\na = 5\n', 2, "[main] a: an action here is a string or a table"),
    ('[main]\n\nspace = { tap = "space", hold = "layer:nva" }\n[layer.nav]\nh = "left"\n', 3,
     "[main] space: no layer 'nva'; the layers are nav"),
    ('[main]\na = "toggle:main"\n', 2, "[main] a: no layer 'main'"),
    ('[layer.a]\nfallthrough = "b"\n[layer.b]\nfallthrough = "a"\n', 2,
     "[layer.a] fallthrough: the layers fall through in a loop: a -> b -> a"),
    ('[layer.a]\nfallthrough = "a"\n', 2, "loop: a -> a"),
    ('[layer.a]\nfallthrough = "c"\n', 2, "[layer.a] fallthrough: no layer 'c' to fall through to"),
    ('[layer.main]\na = "b"\n', 1, "[layer.main]: the base layer is [main]"),
    ('[settings]\ntap_hold_ms = -5\n', 2, "[settings] tap_hold_ms: tap_hold_ms is a whole number of milliseconds"),
    ('[settings]\ntap_hold_ms = true\n', 2, "from 1 to 10000, not True"),
    ('[settings]\n# comment\ncombo_ms = 1.5\n', 3, "[settings] combo_ms: combo_ms is a whole number"),
    ('[main]\nf = { tap = "f", hold = "lshift", quick_tap_ms = 99999 }\n', 2, "quick_tap_ms is a whole number"),
    ('[setings]\n', 1, "[setings]: unknown table [setings]"),
    ('main = 3\n', 1, "main is a table ([main]), not int"),
    ('[settings]\nfoo = 1\n', 2, "[settings] foo: unknown setting"),
    ('[settings]\nlayout = "xx"\n', 2, "[settings] layout: unknown layout 'xx'"),
    ('[settings]\npanic = "esc"\n', 2, "[settings] panic: panic is a chord of two keys or more"),
    ('[main]\nf = { tap = "f", hold = "lshift", mode = "balanced" }\n', 2, "[main] f: mode is one of"),
    ('[main]\nf = { tap = "f" }\n', 2, "[main] f: a tap-hold needs both tap and hold; hold is missing"),
    ('[main]\nf = { tap = "f", hold = "g", taphold = 5 }\n', 2, "unknown field 'taphold' in a tap-hold"),
    ('[main]\nf1 = "text:naïve"\n', 2, "[main] f1: cannot type 'ï' (U+00EF) at position 2: it is not in 'us'"),
    ('[main]\nlctrl = "a"\nleftctrl = "b"\n', 3, "[main] leftctrl: the same key as 'lctrl', given twice"),
    ('[main]\nr = "oneshot:a"\n', 2, "oneshot: takes modifiers"),
    ('[main]\na = "ctrl+"\n', 2, "empty key name in 'ctrl+'"),
    ('[main]\na = "macro:"\n', 2, "macro: needs one or more chords"),
    ('[combo]\n"j" = "esc"\n', 2, "[combo] j: a combo is two keys or more"),
    ('[combo]\n"j+k" = { tap = "a", hold = "b" }\n', 2, "[combo] j+k: an action here is a string, not dict"),
    ('[leader]\nkey = "rctrl"\nsequences = { "g" = "a", "g m" = "b" }\n', 3,
     "[leader] sequences: 'g m' could never be typed: a shorter sequence is its start"),
    ('[leader]\nsequences = { "g" = "a" }\n', 1, "[leader]: [leader] needs the key"),
    ('[mouse]\nscale = 0.5\ncurve = [[0, 1]]\n', 3, "give the pointer's speed as scale or as curve, not both"),
    ('[mouse]\ncurve = [[0, 1], [0, 2]]\n', 2, "[mouse] curve: curve is a list of [speed, gain] pairs"),
    ('[mouse]\nscale = 0\n', 2, "[mouse] scale: scale is a number above 0"),
    ('[mouse]\nbuttonx = "a"\n', 2, "[mouse] buttonx: unknown field"),
    ('[main]\na = "b"\nb = \n', 3, "not valid TOML"),
]


@pytest.mark.parametrize("text, line, message", ERRORS)
def test_config_errors_name_the_table_key_and_line(text: str, line: Optional[int], message: str) -> None:
    with pytest.raises(ConfigError) as raised:
        load(text)
    assert raised.value.line == line
    assert str(raised.value).startswith(f"line {line}: ")
    assert message in str(raised.value)
    assert isinstance(raised.value, ValueError)


def test_an_error_in_a_file_names_the_file(tmp_path: Path) -> None:
    path = tmp_path / "mine.toml"
    path.write_text('[main]\n\n\nh = "lfet"\n', encoding="utf-8")
    with pytest.raises(ConfigError) as raised:
        load(path)
    assert str(raised.value).startswith(f"{path}, line 4: [main] h: unknown key name 'lfet'; did you mean 'left'")
    assert (raised.value.table, raised.value.key, raised.value.source) == ("main", "h", str(path))


@pytest.mark.parametrize(
    "content, message",
    [
        (b"#" * (MAX_CONFIG_BYTES + 1), f"a config is at most {MAX_CONFIG_BYTES:,} bytes"),
        (b"[main]\na = \"\xff\"\n", "not UTF-8 text (byte 12)"),
        (b"x = " + b"[" * 100_000 + b"]" * 100_000, "nested more than 4 deep"),
        (b"x = " + b"[" * 500 + b"]" * 500, "nested more than 4 deep"),  # what the parser reads, then too deep
        (b"[main.a.b.c]\nd = 1\n", "nested more than 4 deep"),
    ],
)
def test_a_hostile_file_is_refused(tmp_path: Path, content: bytes, message: str) -> None:
    path = tmp_path / "hostile.toml"
    path.write_bytes(content)
    with pytest.raises(ConfigError, match=None) as raised:
        load(path)
    assert message in str(raised.value)


def test_a_missing_file_and_a_wrong_type() -> None:
    with pytest.raises(ConfigError, match="cannot read it"):
        load(Path("/nonexistent/remap.toml"))
    with pytest.raises(TypeError, match="a path .* or TOML text"):
        load(b"[main]")  # type: ignore[arg-type]
    assert isinstance(load(""), Config)  # nothing remapped: every key passes through


def test_the_public_names_are_tavro_remap_s_and_an_error_pickles_with_its_place() -> None:
    import pickle

    import tavro.remap

    assert sorted(tavro.remap.__all__) == sorted(
        ["Config", "ConfigError", "Engine", "HostReport", "Remapper", "Simulation", "load", "simulate"])
    assert {getattr(tavro.remap, name).__module__ for name in tavro.remap.__all__} == {"tavro.remap"}
    with pytest.raises(ConfigError) as raised:
        load('[main]\n\nq = "nope"\n')
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (str(copy), copy.line, copy.table, copy.key) == (str(raised.value), 3, "main", "q")
