"""The box's command codes and the layout of each command's datagram.

Every command datagram starts with a 16-byte header of four little-endian
words: mac, rand, indexpts (the sequence number) and cmd. What follows the
header, and what the rand word carries, depends on the command's family.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Callable, Dict

Fields = Dict[str, object]

HEADER = struct.Struct("<4I")
HEADER_SIZE = HEADER.size
ENCIPHERED_SIZE = 128
MOUSE_REPORT = struct.Struct("<4i10i")  # buttons, x, y, wheel, points[10]
KEYBOARD_REPORT = struct.Struct("<BB10s")  # modifiers, reserved, keys[10]
DISPLAY_CHUNK_SIZE = 1024


@dataclass(frozen=True)
class Command:
    name: str
    code: int
    family: str


# The one table of command codes. Several client methods share a code
# (side buttons use mouse_left, mouse_all uses mouse_wheel); the box tells
# them apart only by the report they carry.
COMMANDS = (
    Command("connect", 0xAF3C2828, "connect"),
    Command("mouse_move", 0xAEDE7345, "mouse"),
    Command("mouse_left", 0x9823AE8D, "mouse"),
    Command("mouse_right", 0x238D8212, "mouse"),
    Command("mouse_middle", 0x97A3AE8D, "mouse"),
    Command("mouse_wheel", 0xFFEEAD38, "mouse"),
    Command("mouse_move_auto", 0xAEDE7346, "motion"),
    Command("mouse_move_beizer", 0xA238455A, "motion"),
    Command("keyboard", 0x123C2C2F, "keyboard"),
    Command("mask", 0x23234343, "mask"),
    Command("unmask", 0x23344343, "unmask"),
    Command("reboot", 0xAA8855AA, "reboot"),
    Command("monitor", 0x27388020, "monitor"),
    Command("set_config", 0x1D3D3323, "network"),
    Command("set_vid_pid", 0xFFED3232, "usb_identity"),
    Command("trace_enable", 0xBBCDDDAC, "curve_correction"),
    Command("lcd", 0x12334883, "display"),
)

COMMAND_BY_CODE: Dict[int, Command] = {command.code: command for command in COMMANDS}
COMMAND_BY_NAME: Dict[str, Command] = {command.name: command for command in COMMANDS}

MONITOR_ON = 0xAA550000


def _no_fields(mac: int, rand: int, payload: bytes) -> Fields:
    return {}


def _connect(mac: int, rand: int, payload: bytes) -> Fields:
    return {"mac": mac}


def _mouse(mac: int, rand: int, payload: bytes) -> Fields:
    buttons, x, y, wheel, *points = MOUSE_REPORT.unpack_from(payload)
    # buttons is a bit set: shown unsigned, so mouse_all(-1) reads 0xFFFFFFFF
    return {"buttons": buttons & 0xFFFFFFFF, "x": x, "y": y, "wheel": wheel, "points": tuple(points)}


def _motion(mac: int, rand: int, payload: bytes) -> Fields:
    fields = _mouse(mac, rand, payload)
    fields["ms"] = rand  # timed and curved moves carry their duration in rand
    return fields


def _keyboard(mac: int, rand: int, payload: bytes) -> Fields:
    modifiers, _reserved, keys = KEYBOARD_REPORT.unpack_from(payload)
    return {"modifiers": modifiers, "keys": tuple(keys)}


def _mask_word(mac: int, rand: int, payload: bytes) -> Fields:
    return {"mouse_mask": rand & 0xFF, "key": (rand >> 8) & 0xFF}


def _monitor(mac: int, rand: int, payload: bytes) -> Fields:
    enabled = rand & 0xFFFF0000 == MONITOR_ON
    return {"port": rand & 0xFFFF if enabled else 0}


def _network(mac: int, rand: int, payload: bytes) -> Fields:
    # the address travels in dotted order (first octet first), the port high byte first
    (port,) = struct.unpack_from(">H", payload)
    return {"ip": ".".join(str(octet) for octet in struct.pack("<I", rand)), "port": port}


def _usb_identity(mac: int, rand: int, payload: bytes) -> Fields:
    return {"vid": rand & 0xFFFF, "pid": rand >> 16}


def _curve_correction(mac: int, rand: int, payload: bytes) -> Fields:
    return {"type": rand >> 24, "value": rand & 0x00FFFFFF}


def _display_rows(mac: int, rand: int, payload: bytes) -> Fields:
    return {"row": rand}


@dataclass(frozen=True)
class Layout:
    size: int  # bytes of the plain datagram, header included
    read: Callable[[int, int, bytes], Fields]  # (mac, rand, payload) -> fields


LAYOUT_BY_FAMILY: Dict[str, Layout] = {
    "connect": Layout(HEADER_SIZE, _connect),
    "mouse": Layout(HEADER_SIZE + MOUSE_REPORT.size, _mouse),
    "motion": Layout(HEADER_SIZE + MOUSE_REPORT.size, _motion),
    "keyboard": Layout(HEADER_SIZE + KEYBOARD_REPORT.size, _keyboard),
    "mask": Layout(HEADER_SIZE, _mask_word),
    "unmask": Layout(HEADER_SIZE, _mask_word),
    "reboot": Layout(HEADER_SIZE, _no_fields),
    "monitor": Layout(HEADER_SIZE, _monitor),
    "network": Layout(HEADER_SIZE + 2, _network),
    "usb_identity": Layout(HEADER_SIZE, _usb_identity),
    "curve_correction": Layout(HEADER_SIZE, _curve_correction),
    "display": Layout(HEADER_SIZE + DISPLAY_CHUNK_SIZE, _display_rows),
}
