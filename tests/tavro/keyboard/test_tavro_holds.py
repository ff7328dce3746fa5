"""Chords, holds, release_all and Session: whatever was pressed is let go again."""

from __future__ import annotations

import os
import subprocess
import sys
from contextlib import nullcontext

import pytest
from tavro import BoxTimeout, Button, Key, Session, hold, hold_buttons, hotkey, release_all
from tavro_sim import SimulatedBox
from support.sessions import MAC_TEXT, client, keyboard_reports, sim  # noqa: F401 (fixtures)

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


@pytest.mark.parametrize("name, usage", [("return", 0x28), ("enter", 0x28), ("hid_return", 0x9E)])
def test_return_is_enter_and_the_usage_named_return_has_a_name_of_its_own(sim, client, name, usage) -> None:
    hotkey(client, name)
    assert keyboard_reports(sim.log()) == [(0, (usage,)), (0, ())]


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


def test_single_keys_by_name_press_go_down_and_come_up(sim) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.clear_log()
        session.press("enter")
        session.key_down("shift")
        session.key_down("a")
        assert sim.state().modifiers == SHIFT and sim.state().keys == (0x04,)
        session.key_up("a")
        session.key_up("shift")
        assert nothing_held(sim)
        session.key_down(Key.F5)  # left down: the session's end lets go of it
    assert keyboard_reports(sim.log())[:6] == [
        (0, (0x28,)), (0, ()), (SHIFT, ()), (SHIFT, (0x04,)), (SHIFT, ()), (0, ()),
    ]
    assert nothing_held(sim)


def test_a_key_down_that_fails_is_released_again(sim) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.set_fault("silent")  # it still applies what it hears: the press may have arrived
        try:
            with pytest.raises(BoxTimeout):
                session.key_down("a")
        finally:
            sim.set_fault("none")
        assert keyboard_reports(sim.log())[-2:] == [(0, (0x04,)), (0, ())]
        session.client.keydown(Key.B)  # and the client's stored report no longer holds it
        assert keyboard_reports(sim.log())[-1] == (0, (0x05,))


@pytest.mark.parametrize("call", [lambda s: s.press("ctrl+c"), lambda s: s.key_down("entr"), lambda s: s.key_up(0x1FF)])
def test_a_single_key_call_refuses_what_is_not_one_key_before_sending(sim, call) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.clear_log()
        with pytest.raises(ValueError):
            call(session)
        assert sim.log() == []


@pytest.mark.parametrize("outer_via_session", [False, True])
def test_holds_of_one_key_nest_and_release_it_when_the_last_one_ends(sim, outer_via_session: bool) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        outer = session if outer_via_session else session.client
        inner = session.client if outer_via_session else session
        sim.clear_log()
        with hold(outer, "shift"):
            with hold(inner, "shift", "a"):
                pass
            assert sim.state().modifiers == SHIFT and sim.state().keys == ()  # the outer hold still has shift
            hotkey(inner, "shift+b")
            assert sim.state().modifiers == SHIFT
        assert sim.state().modifiers == 0
        # shift went down once and up once; a and b each down and up under it
        assert keyboard_reports(sim.log()) == [
            (SHIFT, ()), (SHIFT, (Key.A,)), (SHIFT, ()), (SHIFT, (Key.B,)), (SHIFT, ()), (0, ()),
        ]


def test_holds_of_one_button_nest_and_a_key_and_button_of_the_same_value_do_not_mix(sim, client) -> None:
    with hold_buttons(client, "middle"):  # bit 0x04, the value of Key.A
        with hold(client, "a"):
            with hold_buttons(client, "middle", "left"):
                pass
            assert sim.state().buttons == Button.MIDDLE and sim.state().keys == (Key.A,)
        assert sim.state().buttons == Button.MIDDLE and sim.state().keys == ()
    assert nothing_held(sim)


class FailingClient:
    """A stand-in client whose exchanges fail as told, recording every call it gets."""

    def __init__(self, failing: set) -> None:
        self.failing = failing
        self.calls: list = []

    def _send(self, name: str, *args: object) -> None:
        self.calls.append((name, *args))
        if name in self.failing:
            raise RuntimeError("Network receive timeout")

    def keydown(self, vkey: int) -> None:
        self._send("keydown", vkey)

    def keyup(self, vkey: int) -> None:
        self._send("keyup", vkey)

    def update_keyboard_state_down(self, vkey: int) -> None:
        pass

    def update_keyboard_state_up(self, vkey: int) -> None:
        pass

    def mouse_all(self, button: int, x: int, y: int, wheel: int) -> None:
        self._send("mouse_all", button, x, y, wheel)

    def mouse_left(self, is_down: bool) -> None:
        self._send("mouse_left", is_down)

    def mouse_right(self, is_down: bool) -> None:
        self._send("mouse_right", is_down)

    def mouse_middle(self, is_down: bool) -> None:
        self._send("mouse_middle", is_down)

    def mouse_side1(self, is_down: bool) -> None:
        self._send("mouse_side1", is_down)

    def mouse_side2(self, is_down: bool) -> None:
        self._send("mouse_side2", is_down)


@pytest.mark.parametrize("failing, also", [({"keyup"}, 0), ({"keyup", "mouse_all"}, 1), ({"mouse_all"}, 0)])
def test_release_all_tries_every_release_and_raises_the_first_failure(failing: set, also: int) -> None:
    stand_in = FailingClient(failing)
    with pytest.raises(RuntimeError) as raised:
        release_all(stand_in)
    assert [call[0] for call in stand_in.calls] == ["keyup", "mouse_all"]  # the buttons are released too
    assert raised.value.args == ("Network receive timeout",)  # the module's error keeps its message
    assert len(getattr(raised.value, "also_failed", ())) == also


def test_release_all_on_a_session_names_the_other_failure_in_its_message() -> None:
    from tavro._connection import Connection
    from tavro.errors import BoxErrors

    connection = Connection(FailingClient({"keyup", "mouse_all"}), BoxErrors("192.0.2.1", 8808, "12345678"))
    with pytest.raises(BoxTimeout) as raised:
        release_all(connection)
    assert len(raised.value.also_failed) == 1 and isinstance(raised.value.also_failed[0], BoxTimeout)
    assert "(then also failed: BoxTimeout: no reply from the box at 192.0.2.1:8808" in str(raised.value)


def test_a_session_closed_on_a_box_that_stops_answering_still_lets_go_of_the_mouse_buttons(sim) -> None:
    session = Session(sim.host, sim.port, MAC_TEXT)
    session.client.mouse_left(True)
    session.client.keydown(Key.A)
    sim.set_fault("silent")  # it still applies what it hears, as a box whose replies are lost does
    try:
        with pytest.raises(BoxTimeout) as raised:
            session.close()
    finally:
        sim.set_fault("none")
    assert len(raised.value.also_failed) == 1  # both releases timed out, and both were sent
    assert nothing_held(sim)


# A program of its own does the fork, so that the copy holds nothing but the
# lock this program took: a copy of the whole test process would also carry
# the states of its other threads (the software box's reader, say).
FORK_WHILE_LOCKED = """
import os, signal, sys, time
from tavro.keyboard._held import HELD

HELD._lock.acquire()  # as another thread would, at the moment of the fork
try:
    pid = os.fork()
    if pid == 0:  # the child: counting a hold must not wait for a lock no thread will release
        try:
            HELD.take(object, ("key", 4))
        finally:
            os._exit(0)
finally:
    HELD._lock.release()
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        sys.exit(0 if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 else 3)
    time.sleep(0.01)
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
sys.exit(4)
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_a_child_forked_while_the_hold_counts_were_locked_can_still_hold() -> None:
    finished = subprocess.run([sys.executable, "-c", FORK_WHILE_LOCKED], capture_output=True, text=True, timeout=60)
    assert finished.returncode != 4, "the forked child waited for the lock"
    assert finished.returncode == 0, finished.stderr
