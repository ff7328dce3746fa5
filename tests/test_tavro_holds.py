"""Chords, holds, release_all and Session: whatever was pressed is let go again."""

from __future__ import annotations

from contextlib import nullcontext

import pytest
from tavro import Button, Key, Session, hold, hold_buttons, hotkey, release_all
from tavro_sim import SimulatedBox
from tavro_support import MAC_TEXT, client, keyboard_reports, sim  # noqa: F401 (fixtures)

CTRL, SHIFT, ALT = 0x01, 0x02, 0x04


class Boom(Exception):
    pass


def nothing_held(box: SimulatedBox) -> bool:
    state = box.state()
    return state.modifiers == 0 and state.keys == () and state.buttons == 0


@pytest.mark.parametrize("chord", ["ctrl+alt+t", "<ctrl>+<alt>+t", "Ctrl + Alt + T"])
def test_a_hotkey_presses_in_order_and_releases_in_reverse(sim, client, chord: str) -> None:
    hotkey(client, chord)
    assert keyboard_reports(sim.log()) == [
        (CTRL, ()), (CTRL | ALT, ()), (CTRL | ALT, (Key.T,)), (CTRL | ALT, ()), (CTRL, ()), (0, ()),
    ]


def test_a_hotkey_of_keys_passed_one_by_one(sim, client) -> None:
    hotkey(client, Key.LEFT_GUI, "r")
    assert keyboard_reports(sim.log()) == [(0x08, ()), (0x08, (Key.R,)), (0x08, ()), (0, ())]


def test_an_unknown_key_in_a_hotkey_sends_nothing(sim, client) -> None:
    with pytest.raises(ValueError, match="'atl'"):
        hotkey(client, "ctrl+atl+del")
    client.mouse_move(1, 1)  # a marker: the box has seen everything sent before it
    assert [entry.name for entry in sim.log()] == ["mouse_move"]


@pytest.mark.parametrize("leave_by", ["return", "exception"])
def test_hold_keeps_keys_down_for_the_block_and_releases_them_on_exit(sim, client, leave_by: str) -> None:
    with pytest.raises(Boom) if leave_by == "exception" else nullcontext():
        with hold(client, "shift", "a"):
            assert sim.state().modifiers == SHIFT and sim.state().keys == (Key.A,)
            if leave_by == "exception":
                raise Boom
    assert keyboard_reports(sim.log()) == [(SHIFT, ()), (SHIFT, (Key.A,)), (SHIFT, ()), (0, ())]
    assert nothing_held(sim)


@pytest.mark.parametrize("leave_by", ["return", "exception"])
def test_hold_buttons_releases_the_buttons_on_exit(sim, client, leave_by: str) -> None:
    with pytest.raises(Boom) if leave_by == "exception" else nullcontext():
        with hold_buttons(client, "left", Button.SIDE2):
            assert sim.state().buttons == 0x11
            if leave_by == "exception":
                raise Boom
    names_and_buttons = [(entry.name, entry.fields["buttons"]) for entry in sim.log()]
    # side buttons travel under the left button's command code
    assert names_and_buttons == [("mouse_left", 0x01), ("mouse_left", 0x11), ("mouse_left", 0x01), ("mouse_left", 0)]
    assert nothing_held(sim)


def test_keys_are_released_in_the_stored_report_when_the_box_stops_answering(sim, client) -> None:
    try:
        with pytest.raises(RuntimeError, match="Network receive timeout") as raised:
            with hold(client, "ctrl", "shift", "a"):
                sim.set_fault("silent")
                raise Boom
    finally:
        sim.set_fault("none")
    assert isinstance(raised.value.__context__, Boom)  # the block's own exception is kept beside it
    client.keydown(Key.B)  # the next report that gets through holds none of the three
    assert keyboard_reports(sim.log())[-1] == (0, (Key.B,))


def test_release_all_sends_one_empty_keyboard_and_one_empty_mouse_report(sim, client) -> None:
    for key in [Key.LEFTCONTROL, Key.RIGHT_GUI, *range(Key.A, Key.A + 10)]:
        client.keydown(key)
    client.mouse_all(0x1F, 0, 0, 0)
    sim.clear_log()
    release_all(client)
    assert [entry.name for entry in sim.log()] == ["keyboard", "mouse_wheel"]  # mouse_all's code
    assert nothing_held(sim)


@pytest.mark.parametrize("leave_by", ["return", "exception"])
def test_a_session_leaves_the_box_with_nothing_held(sim, leave_by: str) -> None:
    with pytest.raises(Boom) if leave_by == "exception" else nullcontext():
        with Session(sim.host, sim.port, MAC_TEXT) as session:
            session.client.keydown(Key.LEFTALT)
            session.client.keydown(Key.TAB)
            session.client.mouse_right(True)
            session.type_text("hi")
            assert not nothing_held(sim)
            if leave_by == "exception":
                raise Boom
    assert nothing_held(sim)
    with pytest.raises(RuntimeError, match="closed"):
        _ = session.client
    session.close()  # a second close does nothing


def test_session_shortcuts_act_on_its_client(sim) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.clear_log()
        session.hotkey("ctrl+c")
        with session.hold("shift"), session.hold_buttons("middle"):
            assert sim.state().modifiers == SHIFT and sim.state().buttons == Button.MIDDLE
        session.release_all()
    assert keyboard_reports(sim.log())[:4] == [(CTRL, ()), (CTRL, (Key.C,)), (CTRL, ()), (0, ())]
    assert nothing_held(sim)
