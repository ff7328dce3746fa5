"""The fleet's inventory: one table per box under ``box``, from a TOML file or a dict.

A mistake names the box and, for a file, the line of its table, so that a
fleet of fifty boxes is mended where it is wrong and not hunted through.
"""

from __future__ import annotations

import os
import re
import sys
from typing import Dict, List, Mapping, NamedTuple, Optional, Tuple, Union

from .._checks import is_whole
from .._mac import check_mac

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - the same parser, from its package before 3.11
    import tomli as tomllib

__all__ = ["BoxEntry", "InventoryLike", "read_inventory", "MAX_INVENTORY_BYTES", "MAX_BOXES"]

MAX_INVENTORY_BYTES = 1_000_000  # a fleet's inventory is kilobytes; anything far larger is not one
MAX_BOXES = 1_000
MAX_TAGS = 64
_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}")  # a box's name is also a file name (its lease)
_RESOURCE = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_:.-]{0,63}")
_KEYS = {"ip", "port", "mac", "tags", "monitor_port", "resource"}

InventoryLike = Union["os.PathLike[str]", str, Mapping[str, object]]


class BoxEntry(NamedTuple):
    """One box of the inventory."""

    name: str
    ip: str
    port: int
    mac: str
    tags: Tuple[str, ...] = ()
    monitor_port: Optional[int] = None
    resource: Optional[str] = None  # the custom resource of the cluster's nodes that reach this box


def _table_lines(text: str) -> Dict[str, int]:
    """Each box's name -> the line of its ``[box.NAME]`` header (or of its first key)."""
    lines: Dict[str, int] = {}
    header = re.compile(r'^\s*\[\s*box\s*\.\s*(?:"([^"]*)"|\'([^\']*)\'|([A-Za-z0-9_-]+))\s*\]')
    dotted = re.compile(r'^\s*box\s*\.\s*(?:"([^"]*)"|\'([^\']*)\'|([A-Za-z0-9_-]+))\s*[.=]')
    for number, line in enumerate(text.splitlines(), start=1):
        found = header.match(line) or dotted.match(line)
        if found:
            name = next(group for group in found.groups() if group is not None)
            lines.setdefault(name, number)
    return lines


def _port(where: str, key: str, value: object) -> int:
    if not is_whole(value) or not 1 <= value <= 65535:
        raise ValueError(f"{where}: {key} must be a whole number from 1 to 65535, not {value!r}")
    return value


def _entry(name: str, table: object, where: str) -> BoxEntry:
    if not _NAME.fullmatch(name):
        raise ValueError(f"{where}: a box's name is 1 to 64 letters, digits, '_', '.' or '-', not {name!r}")
    if not isinstance(table, Mapping):
        raise ValueError(f"{where}: a box is a table with ip, port and mac, not {type(table).__name__}")
    unknown = sorted(set(table) - _KEYS)
    if unknown:
        raise ValueError(f"{where}: unknown key {unknown[0]!r} (a box has {', '.join(sorted(_KEYS))})")
    for key in ("ip", "port", "mac"):
        if key not in table:
            raise ValueError(f"{where}: {key} is missing")
    ip = table["ip"]
    if not isinstance(ip, str) or not ip or len(ip) > 255:
        raise ValueError(f"{where}: ip must be an address or host name, not {ip!r}")
    mac = table["mac"]
    try:
        check_mac(mac)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{where}: {error}") from None
    tags = table.get("tags", [])
    if (
        not isinstance(tags, (list, tuple))
        or len(tags) > MAX_TAGS
        or not all(isinstance(tag, str) and _NAME.fullmatch(tag) for tag in tags)
    ):
        raise ValueError(f"{where}: tags must be a list of at most {MAX_TAGS} names, not {tags!r}")
    monitor = table.get("monitor_port")
    resource = table.get("resource")
    if resource is not None and (not isinstance(resource, str) or not _RESOURCE.fullmatch(resource)):
        raise ValueError(f"{where}: resource must be a name of 1 to 64 letters, digits, '_', ':', '.' or '-', not {resource!r}")
    return BoxEntry(
        name,
        ip,
        _port(where, "port", table["port"]),
        mac,
        tuple(tags),
        None if monitor is None else _port(where, "monitor_port", monitor),
        resource,
    )


def _entries(boxes: object, lines: Mapping[str, int], source: str) -> List[BoxEntry]:
    if not isinstance(boxes, Mapping) or not boxes:
        raise ValueError(f"{source}: no boxes (one table per box: [box.NAME] with ip, port and mac)")
    if len(boxes) > MAX_BOXES:
        raise ValueError(f"{source}: {len(boxes)} boxes, more than the {MAX_BOXES} a fleet takes")
    entries = []
    for name, table in boxes.items():
        line = lines.get(name)
        where = f"{source}, line {line}, box {name!r}" if line else f"{source}, box {name!r}"
        entries.append(_entry(str(name), table, where))
    return entries


def read_inventory(inventory: InventoryLike) -> List[BoxEntry]:
    """The boxes of a TOML file (a path) or of a dict; ``ValueError`` naming the box and line."""
    if isinstance(inventory, Mapping):
        boxes = inventory.get("box", inventory) if set(inventory) == {"box"} else inventory
        return _entries(boxes, {}, "inventory")
    if not isinstance(inventory, (str, os.PathLike)):
        raise TypeError(f"an inventory is a path to a TOML file or a dict, not {type(inventory).__name__}")
    path = os.fspath(inventory)
    with open(path, "rb") as file:
        data = file.read(MAX_INVENTORY_BYTES + 1)
    if len(data) > MAX_INVENTORY_BYTES:
        raise ValueError(f"{path}: longer than {MAX_INVENTORY_BYTES:,} bytes; an inventory is far shorter")
    try:
        text = data.decode("utf-8")
        document = tomllib.loads(text)
    except UnicodeDecodeError as error:
        raise ValueError(f"{path}: not UTF-8 text ({error})") from None
    except tomllib.TOMLDecodeError as error:
        raise ValueError(f"{path}: not TOML: {error}") from None  # the parser's message says the line
    except RecursionError:  # the parser recurses once per bracket: a line of them runs it out of stack
        raise ValueError(f"{path}: nested too deeply to be an inventory (the deepest is a box's tags)") from None
    unknown = sorted(set(document) - {"box"})
    if unknown:
        raise ValueError(f"{path}: unknown table {unknown[0]!r}: boxes are tables under box ([box.NAME])")
    return _entries(document.get("box"), _table_lines(text), path)
