"""The box decodes the module's own traffic: every command family, plain and enciphered."""

from __future__ import annotations

import struct
from typing import Any, List, Tuple

import pytest

from tavro_sim import SimulatedBox

tavro_net = pytest.importorskip("tavro_net")


def seen(box: SimulatedBox) -> List[Tuple[str, dict, bool]]:
    return [(entry.name, entry.fields, entry.enciphered) for entry in box.log()]


def mouse(buttons: int = 0, x: int = 0, y: int = 0, wheel: int = 0, points: Tuple[int, ...] = ()) -> dict:
    return {"buttons": buttons, "x": x, "y": y, "wheel": wheel, "points": points + (0,) * (10 - len(points))}


def keys(*held: int) -> dict:
    return {"modifiers": 0, "keys": held + (0,) * (10 - len(held))}


def test_connect_is_seen_with_the_clients_mac(box: SimulatedBox, client: Any) -> None:
    (connect,) = box.log()
    assert (connect.seq, connect.name, connect.fields, connect.size) == (0, "connect", {"mac": 0x12345678}, 16)
    assert box.state().mac == 0x12345678


def test_mouse_commands(box: SimulatedBox, client: Any) -> None:
    box.clear_log()
    client.mouse_move(5, -3)
    client.mouse_left(True)
    client.mouse_side2(True)
    client.mouse_right(True)
    client.mouse_middle(True)
    client.mouse_wheel(-1)
    client.mouse_all(0x100, 1, 2, 3)
    client.mouse_move_auto(100, -20, 200)
    client.mouse_move_beizer(300, 100, 500, 50, 10, 200, 150)
    assert seen(box) == [
        ("mouse_move", mouse(x=5, y=-3), False),
        ("mouse_left", mouse(0x01), False),
        ("mouse_left", mouse(0x11), False),
        ("mouse_right", mouse(0x13), False),
        ("mouse_middle", mouse(0x17), False),
        ("mouse_wheel", mouse(0x17, wheel=-1), False),
        ("mouse_wheel", mouse(0x100, 1, 2, 3), False),
        ("mouse_move_auto", dict(mouse(0x100, 100, -20), ms=200), False),
        ("mouse_move_beizer", dict(mouse(0x100, 300, 100, points=(50, 10, 200, 150)), ms=500), False),
    ]
    assert [entry.seq for entry in box.log()] == list(range(1, 10))
    assert all(entry.note is None and entry.size == 72 for entry in box.log())
    state = box.state()
    assert (state.position, state.wheel, state.buttons) == ((406, 79), 2, 0x100)


def test_enciphered_commands_are_deciphered(box: SimulatedBox, client: Any) -> None:
    box.clear_log()
    client.mouse_left(True)
    client.enc_mouse_right(True)
    client.enc_mouse_move(5, -3)
    client.enc_mouse_move_auto(10, 0, 200)
    client.enc_mouse_move_beizer(1, 2, 3, 4, 5, 6, 7)
    client.enc_mouse_all(0, 0, 0, 9)
    client.update_keyboard_state_down(0x05)
    client.enc_keydown(0x04)
    client.enc_keypress(tavro_net.KEY_A, 0)
    assert seen(box) == [
        ("mouse_left", mouse(1), False),
        ("mouse_right", mouse(3), True),
        ("mouse_move", mouse(3, 5, -3), True),
        ("mouse_move_auto", dict(mouse(3, 10), ms=200), True),
        ("mouse_move_beizer", dict(mouse(3, 1, 2, points=(4, 5, 6, 7)), ms=3), True),
        ("mouse_wheel", mouse(wheel=9), True),
        ("keyboard", keys(5, 4), True),
        ("keyboard", keys(5, 4), True),  # KEY_A was already held
        ("keyboard", keys(5), True),
    ]
    assert [entry.size for entry in box.log()] == [72] + [128] * 8
    assert [entry.seq for entry in box.log()] == list(range(1, 10))
    assert box.state().keys == (5,)


def test_typing_with_shift(box: SimulatedBox, client: Any) -> None:
    box.clear_log()
    client.keydown(tavro_net.KEY_LEFTSHIFT)
    client.keypress(tavro_net.KEY_H, 0)
    client.keyup(tavro_net.KEY_LEFTSHIFT)
    assert [(entry.fields["modifiers"], entry.fields["keys"][0]) for entry in box.log()] == [
        (0x02, 0), (0x02, tavro_net.KEY_H), (0x02, 0), (0, 0),
    ]
    assert (box.state().modifiers, box.state().keys) == (0, ())


def test_masking(box: SimulatedBox, client: Any) -> None:
    client.mask_mouse_left(True)
    client.mask_mouse_x(True)
    client.mask_keyboard(tavro_net.KEY_A)
    client.mask_keyboard(tavro_net.KEY_B)
    state = box.state()
    assert (state.mouse_mask, state.masked_keys) == (0x21, frozenset({0x04, 0x05}))
    client.unmask_keyboard(tavro_net.KEY_A)
    assert box.state().masked_keys == frozenset({0x05})
    client.unmask_all()
    state = box.state()
    assert (state.mouse_mask, state.masked_keys) == (0, frozenset())
    client.send_mask_command(0x0102)
    assert (box.log()[-1].name, box.log()[-1].rand) == ("mask", 0x0102)


def test_settings(box: SimulatedBox, client: Any) -> None:
    client.set_config("192.168.2.188", 8808)
    client.set_vid_pid(0x1234, 0xABCD)
    client.trace_enable(2, 30)
    client.reboot()
    client.monitor(1234)
    state = box.state()
    assert (state.network, state.vid, state.pid, state.trace, state.reboots, state.monitor_port) == (
        ("192.168.2.188", 8808), 0x1234, 0xABCD, (2, 30), 1, 1234,
    )
    client.monitor(0)
    assert box.state().monitor_port is None


def test_display_transfers(box: SimulatedBox, client: Any) -> None:
    client.lcd_color(0xF800)
    assert box.state().framebuffer == b"\x00\xF8" * 20480
    picture = struct.pack("<20480H", *(i & 0xFFFF for i in range(20480)))
    box.clear_log()
    client.lcd_picture(picture)
    assert [entry.fields["row"] for entry in box.log()] == list(range(0, 160, 4))
    assert box.state().framebuffer == picture
    client.lcd_picture_bottom(b"\x11" * 20480)
    assert box.state().framebuffer == picture[:20480] + b"\x11" * 20480
