"""Reading a remapping config: TOML in, a checked and immutable ``Config`` out.

Everything is checked here, before a runtime sends anything: each key name,
each action, each number, that every layer named exists, and that layers do
not fall through to each other in a loop. The text comes from outside, so it
is bounded: its size, how deeply its tables nest, and each list in it.
"""

from __future__ import annotations

import os
import re
import sys
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Any, Dict, FrozenSet, List, Mapping, Optional, Tuple, Union

from .._checks import is_real
from ..keyboard.key_names import parse_button, parse_key
from ..keyboard.keys import Button, Key
from ..keyboard.layout import Layout, get_layout
from ._actions import (
    MODES, Action, TapHold, layers_named, leader_key, milliseconds, parse_action, parse_chord,
)
from ._errors import ConfigError
from ._lines import LineFinder

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - the Pythons before 3.11 read TOML with the package it came from
    import tomli as tomllib

__all__ = ["Config", "Settings", "Combo", "Leader", "Mouse", "load", "MAX_CONFIG_BYTES", "MAX_DEPTH"]

MAX_CONFIG_BYTES = 1_048_576  # a keyboard's config is a few kilobytes; a megabyte is room to spare
MAX_DEPTH = 4  # [layer.nav] key = {tap = ...} and [mouse] curve = [[0, 1]] are the deepest
MAX_LAYERS = 64
MAX_COMBOS = 256
MAX_SEQUENCES = 256
MAX_SEQUENCE_KEYS = 16
MAX_CURVE_POINTS = 32
MAX_SCALE = 100.0

_TABLES = ("settings", "main", "layer", "combo", "leader", "mouse")
_SETTINGS = ("tap_hold_ms", "combo_ms", "panic", "layout", "typing_streak_ms", "quick_tap_ms", "mode")
_MOUSE = ("scale", "curve", "invert_x", "invert_y", "scroll_hold", "left", "right", "middle", "side1", "side2")
_LEADER = ("key", "sequences", "timeout_ms")
FALLTHROUGH = "fallthrough"  # in [layer.NAME]: the layer its unlisted keys fall through to (default main)
MAIN = "main"


@dataclass(frozen=True)
class Settings:
    """The ``[settings]`` table, defaults filled in; ``panic`` as keys, ``layout`` as a ``Layout``."""

    tap_hold_ms: int = 200
    combo_ms: int = 40
    panic: Tuple[Key, ...] = (Key.LEFTCONTROL, Key.SPACEBAR, Key.ESCAPE)
    layout: Layout = field(default_factory=lambda: get_layout("us"))
    typing_streak_ms: int = 0
    quick_tap_ms: int = 0
    mode: str = "permissive"


@dataclass(frozen=True)
class Combo:
    """``keys`` pressed within ``combo_ms`` of each other do ``action``."""

    keys: FrozenSet[Key]
    action: Action


@dataclass(frozen=True)
class Leader:
    """After ``key``, a sequence of keys (each within ``timeout_ms`` of the one before) does its action."""

    key: Optional[Key] = None
    timeout_ms: int = 1000
    sequences: Mapping[Tuple[Key, ...], Action] = field(default_factory=lambda: MappingProxyType({}))


@dataclass(frozen=True)
class Mouse:
    """The ``[mouse]`` table: pointer speed (``scale`` or ``curve``), inversion, buttons, scroll-while-held."""

    scale: float = 1.0
    curve: Tuple[Tuple[float, float], ...] = ()
    invert_x: bool = False
    invert_y: bool = False
    buttons: Mapping[Button, Action] = field(default_factory=lambda: MappingProxyType({}))
    scroll_hold: Optional[Key] = None

    @property
    def transforms_motion(self) -> bool:
        return self.scale != 1.0 or bool(self.curve) or self.invert_x or self.invert_y or self.scroll_hold is not None


@dataclass(frozen=True)
class Config:
    """A checked remapping config, as ``load`` returns it. ``layers`` holds ``"main"`` and
    every ``[layer.NAME]`` (physical key -> action); ``fallthrough`` each layer's next one."""

    settings: Settings
    layers: Mapping[str, Mapping[Key, Action]]
    fallthrough: Mapping[str, str]
    combos: Tuple[Combo, ...]
    leader: Leader
    mouse: Mouse
    source: Optional[str] = None

    def touched_keys(self) -> FrozenSet[Key]:
        """Every physical key the config gives a meaning to; the others pass through."""
        keys = {key for layer in self.layers.values() for key in layer}
        keys.update(key for combo in self.combos for key in combo.keys)
        keys.update(key for sequence in self.leader.sequences for key in sequence)
        if self.leader.key is not None:
            keys.add(self.leader.key)
        if self.mouse.scroll_hold is not None:
            keys.add(self.mouse.scroll_hold)
        return frozenset(keys)

    @property
    def waits(self) -> bool:
        """Whether a key's meaning can wait on later keys (tap-hold, combos, a leader), so every key
        must be held back and restated in order."""
        tap_hold = any(isinstance(action, TapHold) for layer in self.layers.values() for action in layer.values())
        return tap_hold or bool(self.combos) or self.leader.key is not None


class _Reader:
    """One config being read: its text's lines and source, for the errors."""

    def __init__(self, text: str, source: Optional[str]) -> None:
        self.text = text
        self.source = source
        self.layers: FrozenSet[str] = frozenset()  # the [layer.NAME] names, once the tables are read
        self._lines: Optional[LineFinder] = None

    def error(self, problem: str, table: Optional[str] = None, key: Optional[str] = None) -> ConfigError:
        if self._lines is None:
            self._lines = LineFinder(self.text)
        line = None if table is None else self._lines.line(table, key)
        return ConfigError(problem, table=table, key=key, line=line, source=self.source)

    def table(self, data: Mapping[str, Any], name: str) -> Dict[str, Any]:
        value = data.get(name, {})
        if not isinstance(value, dict):
            raise self.error(f"{name} is a table ([{name}]), not {type(value).__name__}", name)
        return value


def _depth(value: object) -> int:
    deepest, stack = 0, [(value, 0)]
    while stack:
        item, depth = stack.pop()
        deepest = max(deepest, depth)
        if deepest > MAX_DEPTH:
            break
        children = item.values() if isinstance(item, dict) else item if isinstance(item, list) else ()
        stack.extend((child, depth + 1) for child in children)
    return deepest


def _text_of(source: Union[str, "os.PathLike[str]"]) -> Tuple[str, Optional[str]]:
    if isinstance(source, str):
        if len(source) > MAX_CONFIG_BYTES:
            raise ConfigError(f"a config is at most {MAX_CONFIG_BYTES:,} bytes; this text has {len(source):,} characters")
        return source, None
    if not isinstance(source, os.PathLike):
        raise TypeError(f"a config is read from a path (os.PathLike) or TOML text (str), not {type(source).__name__}")
    name = os.fspath(source)
    shown = name if isinstance(name, str) else os.fsdecode(name)
    try:
        with open(name, "rb") as file:
            data = file.read(MAX_CONFIG_BYTES + 1)
    except OSError as error:
        raise ConfigError(f"cannot read it: {error.strerror or error}", source=shown) from None
    if len(data) > MAX_CONFIG_BYTES:
        raise ConfigError(f"a config is at most {MAX_CONFIG_BYTES:,} bytes; this file is longer", source=shown)
    try:
        return data.decode("utf-8"), shown
    except UnicodeDecodeError as error:
        raise ConfigError(f"not UTF-8 text (byte {error.start})", source=shown) from None


def load(source: Union[str, "os.PathLike[str]", Config]) -> Config:
    """The checked config in a TOML file (an ``os.PathLike``) or TOML text (a ``str``).

    Raises ``ConfigError`` (a ``ValueError``) naming the file, line, table and key
    of the first problem. A ``Config`` is returned as it is.
    """
    if isinstance(source, Config):
        return source
    text, shown = _text_of(source)
    reader = _Reader(text, shown)
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        found = re.search(r"at line (\d+)", str(error))
        raise ConfigError(f"not valid TOML: {error}", line=found and int(found.group(1)), source=shown) from None
    except RecursionError:
        raise reader.error(f"nested more than {MAX_DEPTH} deep") from None
    if _depth(data) > MAX_DEPTH:
        raise reader.error(f"nested more than {MAX_DEPTH} deep")
    for name in data:
        if name not in _TABLES:
            raise reader.error(f"unknown table [{name}]; the tables are {', '.join(_TABLES)}", name)
    settings = _settings(reader, reader.table(data, "settings"))
    layer_tables = reader.table(data, "layer")
    reader.layers = frozenset(layer_tables)
    defaults = {"mode": settings.mode, "tap_hold_ms": settings.tap_hold_ms,
                "typing_streak_ms": settings.typing_streak_ms, "quick_tap_ms": settings.quick_tap_ms}
    layers: Dict[str, Mapping[Key, Action]] = {MAIN: _keymap(reader, MAIN, reader.table(data, MAIN), settings, defaults)}
    fallthrough: Dict[str, str] = {}
    if len(layer_tables) > MAX_LAYERS:
        raise reader.error(f"at most {MAX_LAYERS} layers, not {len(layer_tables)}", "layer")
    for name, table in layer_tables.items():
        where = f"layer.{name}"
        if not isinstance(table, dict):
            raise reader.error(f"a layer is a table [{where}], not {type(table).__name__}", where)
        if name == MAIN:
            raise reader.error("the base layer is [main]; a layer cannot be named main", where)
        table = dict(table)
        below = table.pop(FALLTHROUGH, MAIN)
        if not isinstance(below, str):
            raise reader.error(f"{FALLTHROUGH} names a layer, not {type(below).__name__}", where, FALLTHROUGH)
        fallthrough[name] = below
        layers[name] = _keymap(reader, where, table, settings, defaults)
    combos = _combos(reader, reader.table(data, "combo"), settings, defaults)
    leader = _leader(reader, reader.table(data, "leader"), settings, defaults)
    mouse = _mouse(reader, reader.table(data, "mouse"), settings, defaults)
    _check_fallthrough(reader, layers, fallthrough)
    return Config(
        settings=settings,
        layers=MappingProxyType(layers),
        fallthrough=MappingProxyType(fallthrough),
        combos=combos,
        leader=leader,
        mouse=mouse,
        source=shown,
    )


def _settings(reader: _Reader, table: Mapping[str, Any]) -> Settings:
    for name in table:
        if name not in _SETTINGS:
            raise reader.error(f"unknown setting; the settings are {', '.join(_SETTINGS)}", "settings", name)
    found: Dict[str, Any] = {}
    for name, low in (("tap_hold_ms", 1), ("combo_ms", 1), ("typing_streak_ms", 0), ("quick_tap_ms", 0)):
        if name in table:
            try:
                found[name] = milliseconds(name, table[name], low)
            except ValueError as error:
                raise reader.error(str(error), "settings", name) from None
    if "panic" in table:
        try:
            if not isinstance(table["panic"], str):
                raise ValueError(f"panic is a chord such as 'lctrl+space+esc', not {type(table['panic']).__name__}")
            found["panic"] = parse_chord(table["panic"])
            if len(found["panic"]) < 2:
                raise ValueError("panic is a chord of two keys or more, which typing never presses by chance")
        except ValueError as error:
            raise reader.error(str(error), "settings", "panic") from None
    if "layout" in table:
        try:
            if not isinstance(table["layout"], str):
                raise ValueError(f"layout is a layout's name, not {type(table['layout']).__name__}")
            found["layout"] = get_layout(table["layout"])
        except ValueError as error:
            raise reader.error(str(error), "settings", "layout") from None
    if "mode" in table:
        if table["mode"] not in MODES:
            raise reader.error(f"mode is one of {', '.join(map(repr, MODES))}, not {table['mode']!r}", "settings", "mode")
        found["mode"] = table["mode"]
    return Settings(**found)


def _action(reader: _Reader, where: str, name: str, value: object, settings: Settings,
            defaults: Mapping[str, object], tap_hold: bool = True) -> Action:
    try:
        action = parse_action(value, settings.layout, defaults, tap_hold=tap_hold)
    except ValueError as error:
        raise reader.error(str(error), where, name) from None
    for layer in layers_named(action):
        if layer not in reader.layers:
            known = ", ".join(sorted(reader.layers)) or "none"
            raise reader.error(f"no layer {layer!r}; the layers are {known}", where, name)
    return action


def _physical(reader: _Reader, where: str, name: str) -> Key:
    try:
        return parse_key(name)
    except ValueError as error:
        raise reader.error(str(error), where, name) from None


def _keymap(reader: _Reader, where: str, table: Mapping[str, Any], settings: Settings,
            defaults: Mapping[str, object]) -> Mapping[Key, Action]:
    keymap: Dict[Key, Action] = {}
    named: Dict[Key, str] = {}
    for name, value in table.items():
        key = _physical(reader, where, name)
        if key in named:
            raise reader.error(f"the same key as {named[key]!r}, given twice", where, name)
        named[key] = name
        keymap[key] = _action(reader, where, name, value, settings, defaults)
    return MappingProxyType(keymap)


def _combos(reader: _Reader, table: Mapping[str, Any], settings: Settings,
            defaults: Mapping[str, object]) -> Tuple[Combo, ...]:
    if len(table) > MAX_COMBOS:
        raise reader.error(f"at most {MAX_COMBOS} combos, not {len(table)}", "combo")
    combos: Dict[FrozenSet[Key], str] = {}
    found = []
    for name, value in table.items():
        try:
            keys = parse_chord(name)
        except ValueError as error:
            raise reader.error(str(error), "combo", name) from None
        if len(keys) < 2:
            raise reader.error("a combo is two keys or more, such as 'j+k'", "combo", name)
        if frozenset(keys) in combos:
            raise reader.error(f"the same keys as {combos[frozenset(keys)]!r}, given twice", "combo", name)
        combos[frozenset(keys)] = name
        found.append(Combo(frozenset(keys), _action(reader, "combo", name, value, settings, defaults, tap_hold=False)))
    return tuple(found)


def _leader(reader: _Reader, table: Mapping[str, Any], settings: Settings, defaults: Mapping[str, object]) -> Leader:
    for name in table:
        if name not in _LEADER:
            raise reader.error(f"unknown field; [leader] has {', '.join(_LEADER)}", "leader", name)
    if not table:
        return Leader()
    try:
        key = leader_key(table.get("key"))
    except ValueError as error:
        raise reader.error(str(error), "leader", "key") from None
    if key is None:
        raise reader.error("[leader] needs the key that starts a sequence: key = \"rctrl\"", "leader")
    try:
        timeout = milliseconds("timeout_ms", table.get("timeout_ms", Leader.timeout_ms), 1)
    except ValueError as error:
        raise reader.error(str(error), "leader", "timeout_ms") from None
    given = table.get("sequences", {})
    if not isinstance(given, dict):
        raise reader.error(f"sequences is a table {{\"g m\" = ACTION}}, not {type(given).__name__}", "leader", "sequences")
    if len(given) > MAX_SEQUENCES:
        raise reader.error(f"at most {MAX_SEQUENCES} sequences, not {len(given)}", "leader", "sequences")
    sequences: Dict[Tuple[Key, ...], Action] = {}
    for name, value in given.items():
        names = name.split()
        if not 1 <= len(names) <= MAX_SEQUENCE_KEYS:
            problem = f"a sequence is 1 to {MAX_SEQUENCE_KEYS} key names split by spaces, not {name!r}"
            raise reader.error(problem, "leader", "sequences")
        try:
            sequence = tuple(parse_key(part) for part in names)
        except ValueError as error:
            raise reader.error(f"{name!r}: {error}", "leader", "sequences") from None
        if sequence in sequences:
            raise reader.error(f"{name!r}: the same keys as another sequence", "leader", "sequences")
        sequences[sequence] = _action(reader, "leader", "sequences", value, settings, defaults, tap_hold=False)
    for sequence in sequences:
        for end in range(1, len(sequence)):
            if sequence[:end] in sequences:
                shown = " ".join(key.name.lower() for key in sequence)
                problem = f"{shown!r} could never be typed: a shorter sequence is its start"
                raise reader.error(problem, "leader", "sequences")
    return Leader(key, timeout, MappingProxyType(sequences))


def _mouse(reader: _Reader, table: Mapping[str, Any], settings: Settings, defaults: Mapping[str, object]) -> Mouse:
    found: Dict[str, Any] = {}
    buttons: Dict[Button, Action] = {}
    for name, value in table.items():
        button: Optional[Button] = None
        if name not in _MOUSE:
            raise reader.error(f"unknown field; [mouse] has {', '.join(_MOUSE)}", "mouse", name)
        try:
            if name == "scale":
                if not is_real(value) or not 0 < value <= MAX_SCALE:
                    raise ValueError(f"scale is a number above 0 and at most {MAX_SCALE:g}, not {value!r}")
                found["scale"] = float(value)
            elif name == "curve":
                found["curve"] = _curve(value)
            elif name in ("invert_x", "invert_y"):
                if not isinstance(value, bool):
                    raise ValueError(f"{name} is true or false, not {value!r}")
                found[name] = value
            elif name == "scroll_hold":
                if not isinstance(value, str):
                    raise ValueError(f"scroll_hold is a key name, not {type(value).__name__}")
                found[name] = parse_key(value)
            else:
                button = parse_button(name)
        except ValueError as error:
            raise reader.error(str(error), "mouse", name) from None
        if button is not None:
            buttons[button] = _action(reader, "mouse", name, value, settings, defaults, tap_hold=False)
    if "scale" in found and "curve" in found:
        raise reader.error("give the pointer's speed as scale or as curve, not both", "mouse", "curve")
    return Mouse(buttons=MappingProxyType(buttons), **found)


def _curve(value: object) -> Tuple[Tuple[float, float], ...]:
    shape = "curve is a list of [speed, gain] pairs, speeds rising, such as [[0, 0.5], [20, 1.0]]"
    if not isinstance(value, list) or not 1 <= len(value) <= MAX_CURVE_POINTS:
        raise ValueError(f"{shape}, at most {MAX_CURVE_POINTS} of them")
    points: List[Tuple[float, float]] = []
    for point in value:
        if not (isinstance(point, list) and len(point) == 2 and all(is_real(part) for part in point)):
            raise ValueError(f"{shape}; {point!r} is not one")
        speed, gain = float(point[0]), float(point[1])
        if not 0 <= speed < 1e6 or not 0 < gain <= MAX_SCALE or (points and speed <= points[-1][0]):
            raise ValueError(f"{shape}; gains above 0 and at most {MAX_SCALE:g}; {point!r} is not one")
        points.append((speed, gain))
    return tuple(points)


def _check_fallthrough(reader: _Reader, layers: Mapping[str, object], fallthrough: Mapping[str, str]) -> None:
    for name, below in fallthrough.items():
        if below not in layers:
            raise reader.error(f"no layer {below!r} to fall through to", f"layer.{name}", FALLTHROUGH)
        seen = [name]
        while below != MAIN:
            if below in seen:
                loop = " -> ".join([*seen[seen.index(below):], below])
                raise reader.error(f"the layers fall through in a loop: {loop}", f"layer.{name}", FALLTHROUGH)
            seen.append(below)
            below = fallthrough[below]
