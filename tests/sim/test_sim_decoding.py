"""The box reads hand-built datagrams of every command family as the layout says."""

from __future__ import annotations

import struct
from typing import Dict, Tuple

import pytest
from support import sim_wire as w
from support.sim_wire import Wire

from tavro_sim import SimulatedBox

NO_POINTS = (0,) * 10


def mouse_fields(
    buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0, points: Tuple[int, ...] = NO_POINTS
) -> Dict[str, object]:
    return {"buttons": buttons, "x": x, "y": y, "wheel": wheel, "points": points}


CASES = [
    ("mouse_move", w.mouse(1, w.CMD_MOUSE_MOVE, x=10, y=-5), "mouse_move", mouse_fields(x=10, y=-5)),
    ("mouse_left", w.mouse(1, w.CMD_MOUSE_LEFT, buttons=1), "mouse_left", mouse_fields(buttons=1)),
    ("side_button_2", w.mouse(1, w.CMD_MOUSE_LEFT, buttons=0x10), "mouse_left", mouse_fields(buttons=0x10)),
    ("mouse_right", w.mouse(1, w.CMD_MOUSE_RIGHT, buttons=2), "mouse_right", mouse_fields(buttons=2)),
    ("mouse_middle", w.mouse(1, w.CMD_MOUSE_MIDDLE, buttons=4), "mouse_middle", mouse_fields(buttons=4)),
    ("mouse_wheel", w.mouse(1, w.CMD_MOUSE_WHEEL, wheel=-1), "mouse_wheel", mouse_fields(wheel=-1)),
    ("mouse_all", w.mouse(1, w.CMD_MOUSE_WHEEL, 0x100, 1, 2, 3), "mouse_wheel", mouse_fields(0x100, 1, 2, 3)),
    ("all_buttons_word", w.mouse(1, w.CMD_MOUSE_WHEEL, buttons=-1), "mouse_wheel", mouse_fields(buttons=0xFFFFFFFF)),
    ("extreme_moves", w.mouse(1, x=2**31 - 1, y=-(2**31)), "mouse_move", mouse_fields(x=2**31 - 1, y=-(2**31))),
    (
        "mouse_move_auto",
        w.mouse(1, w.CMD_MOUSE_MOVE_AUTO, x=100, y=-20, rand=200),
        "mouse_move_auto",
        dict(mouse_fields(x=100, y=-20), ms=200),
    ),
    (
        "mouse_move_beizer",
        w.mouse(1, w.CMD_MOUSE_MOVE_BEIZER, x=300, y=100, points=(50, 10, 200, 150), rand=500),
        "mouse_move_beizer",
        dict(mouse_fields(x=300, y=100, points=(50, 10, 200, 150, 0, 0, 0, 0, 0, 0)), ms=500),
    ),
    ("keyboard", w.keyboard(1, 0x02, (4, 5)), "keyboard", {"modifiers": 2, "keys": (4, 5, 0, 0, 0, 0, 0, 0, 0, 0)}),
    ("mask_key", w.header(1, w.CMD_MASK, 0x421), "mask", {"mouse_mask": 0x21, "key": 0x04}),
    ("unmask_all", w.header(1, w.CMD_UNMASK, 0), "unmask", {"mouse_mask": 0, "key": 0}),
    ("reboot", w.header(1, w.CMD_REBOOT, 0x1234), "reboot", {}),
    ("monitor_on", w.header_with_rand_bytes(1, w.CMD_MONITOR, b"\xD2\x04\x55\xAA"), "monitor", {"port": 1234}),
    ("monitor_off", w.header(1, w.CMD_MONITOR, 0), "monitor", {"port": 0}),
    (
        "set_config",
        w.header_with_rand_bytes(1, w.CMD_SET_CONFIG, b"\xC0\xA8\x02\xBC") + b"\x22\x68",
        "set_config",
        {"ip": "192.168.2.188", "port": 8808},
    ),
    (
        "set_vid_pid",
        w.header_with_rand_bytes(1, w.CMD_SET_VID_PID, b"\x34\x12\xCD\xAB"),
        "set_vid_pid",
        {"vid": 0x1234, "pid": 0xABCD},
    ),
    ("trace_enable", w.header(1, w.CMD_TRACE_ENABLE, 0x0200001E), "trace_enable", {"type": 2, "value": 30}),
    ("lcd", w.lcd(1, 84, bytes(1024)), "lcd", {"row": 84}),
]


@pytest.mark.parametrize("datagram, name, fields", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_plain_datagram_is_answered_and_decoded(
    box: SimulatedBox, wire: Wire, datagram: bytes, name: str, fields: Dict[str, object]
) -> None:
    assert wire.send(datagram) == datagram[:16]  # the reply echoes the header
    entry = box.log()[-1]
    assert (entry.seq, entry.name, entry.fields) == (1, name, fields)
    assert (entry.enciphered, entry.size) == (False, len(datagram))
    assert entry.rand == struct.unpack_from("<I", datagram, 4)[0]
    assert entry.note is None


ENCIPHERABLE = [case for case in CASES if len(case[1]) <= 72]


@pytest.mark.parametrize(
    "datagram, name, fields", [case[1:] for case in ENCIPHERABLE], ids=[case[0] for case in ENCIPHERABLE]
)
def test_enciphered_block_is_deciphered_with_the_connected_key(
    box: SimulatedBox, wire: Wire, datagram: bytes, name: str, fields: Dict[str, object]
) -> None:
    wire.send(w.enciphered(datagram))
    entry = box.log()[-1]
    assert (entry.seq, entry.name, entry.fields, entry.enciphered, entry.size) == (1, name, fields, True, 128)


def test_connect_teaches_the_box_its_client(box: SimulatedBox) -> None:
    wire = Wire(box.port)
    try:
        wire.send(w.connect(mac=0xABCDEF01))
        wire.send(w.enciphered(w.mouse(1, x=7, mac=0xABCDEF01), mac=0xABCDEF01))
    finally:
        wire.close()
    connect, move = box.log()
    assert (connect.seq, connect.name, connect.fields) == (0, "connect", {"mac": 0xABCDEF01})
    assert (move.name, move.fields["x"], move.enciphered) == ("mouse_move", 7, True)
    assert box.state().mac == 0xABCDEF01


@pytest.mark.parametrize(
    "datagram, reason",
    [
        (b"\x01\x02\x03", "shorter than a header"),
        (w.header(1, 0x11111111), "unknown command code"),
        (w.mouse(1)[:40], "mouse_move needs 72 bytes"),
        (w.enciphered(w.mouse(1, x=1), mac=0x0BADF00D), "enciphered with another key"),
    ],
    ids=["short", "unknown_code", "truncated_report", "wrong_key"],
)
def test_datagrams_the_box_cannot_read_are_answered_and_logged_as_unknown(
    box: SimulatedBox, wire: Wire, datagram: bytes, reason: str
) -> None:
    wire.send(datagram)
    entry = box.log()[-1]
    assert (entry.name, entry.fields["reason"], entry.size) == ("unknown", reason, len(datagram))
    assert box.state().commands == 1  # the connect only


def test_enciphered_block_before_any_connect_cannot_be_read(box: SimulatedBox) -> None:
    wire = Wire(box.port)
    try:
        wire.send(w.enciphered(w.mouse(1, x=1)))
    finally:
        wire.close()
    (entry,) = box.log()
    assert (entry.name, entry.seq, entry.fields) == ("unknown", -1, {"reason": "enciphered before any connect"})


def test_sequence_gaps_and_repeats_are_noted(box: SimulatedBox, wire: Wire) -> None:
    for seq in (1, 2, 4, 4, 5):
        wire.send(w.mouse(seq))
    wire.send(w.connect())  # a new client starts again from 1
    wire.send(w.mouse(1))
    wire.send(w.mouse(0xFFFFFFFF))
    wire.send(w.mouse(0))  # the counter wraps
    notes = [(entry.seq, entry.note) for entry in box.log()]
    assert notes == [
        (0, None), (1, None), (2, None), (4, "gap"), (4, "repeat"), (5, None),
        (0, None), (1, None), (0xFFFFFFFF, "gap"), (0, None),
    ]
