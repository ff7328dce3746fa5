"""What the box's emulated state holds after a series of hand-built commands."""

from __future__ import annotations

from support import sim_wire as w
from support.sim_wire import Wire

from tavro_sim import SimulatedBox


def test_mouse_state_sums_moves_and_keeps_the_last_buttons(box: SimulatedBox, wire: Wire) -> None:
    wire.send(w.mouse(1, x=10, y=-5))
    wire.send(w.enciphered(w.mouse(2, w.CMD_MOUSE_LEFT, buttons=1)))
    wire.send(w.mouse(3, w.CMD_MOUSE_MOVE_AUTO, buttons=1, x=100, y=-20, rand=200))  # counted at its end point
    wire.send(w.mouse(4, w.CMD_MOUSE_MOVE_BEIZER, buttons=3, x=-30, y=40, points=(1, 2, 3, 4), rand=500))
    wire.send(w.mouse(5, w.CMD_MOUSE_WHEEL, buttons=3, wheel=2))
    wire.send(w.mouse(6, w.CMD_MOUSE_WHEEL, buttons=2, x=1, y=1, wheel=-5))
    state = box.state()
    assert (state.position, state.wheel, state.buttons) == ((81, 16), -3, 2)
    assert state.commands == 7


def test_keyboard_state_is_the_last_report(box: SimulatedBox, wire: Wire) -> None:
    wire.send(w.keyboard(1, 0x02, (0x04,)))
    wire.send(w.enciphered(w.keyboard(2, 0x22, (0x04, 0x0B, 0x0C))))
    state = box.state()
    assert (state.modifiers, state.keys) == (0x22, (0x04, 0x0B, 0x0C))
    wire.send(w.keyboard(3))
    state = box.state()
    assert (state.modifiers, state.keys) == (0, ())


def test_masks_follow_mask_and_unmask_words(box: SimulatedBox, wire: Wire) -> None:
    wire.send(w.header(1, w.CMD_MASK, 0x21))
    wire.send(w.header(2, w.CMD_MASK, 0x0421))  # key 0x04, mouse mask restated
    wire.send(w.header(3, w.CMD_MASK, 0x0521))
    state = box.state()
    assert (state.mouse_mask, state.masked_keys) == (0x21, frozenset({0x04, 0x05}))
    wire.send(w.header(4, w.CMD_UNMASK, 0x0401))  # frees key 0x04, mouse mask now 0x01
    state = box.state()
    assert (state.mouse_mask, state.masked_keys) == (0x01, frozenset({0x05}))
    wire.send(w.header(5, w.CMD_UNMASK, 0))  # unmask_all
    state = box.state()
    assert (state.mouse_mask, state.masked_keys) == (0, frozenset())


def test_settings_are_kept(box: SimulatedBox, wire: Wire) -> None:
    before = box.state()
    assert (before.network, before.vid, before.pid, before.trace, before.reboots, before.monitor_port) == (
        None, None, None, None, 0, None,
    )
    wire.send(w.header_with_rand_bytes(1, w.CMD_SET_CONFIG, bytes([10, 0, 0, 7])) + b"\x1f\x90")
    wire.send(w.header(2, w.CMD_SET_VID_PID, 0xABCD1234))
    wire.send(w.header(3, w.CMD_TRACE_ENABLE, 0x01000010))
    wire.send(w.header(4, w.CMD_REBOOT, 0x77))
    wire.send(w.header(5, w.CMD_REBOOT, 0x78))
    wire.send(w.header(6, w.CMD_MONITOR, 0xAA550000 | 4321))
    state = box.state()
    assert (state.network, state.vid, state.pid, state.trace, state.reboots, state.monitor_port) == (
        ("10.0.0.7", 8080), 0x1234, 0xABCD, (1, 16), 2, 4321,
    )
    wire.send(w.header(7, w.CMD_MONITOR, 0))
    assert box.state().monitor_port is None


def test_display_chunks_land_on_their_rows(box: SimulatedBox, wire: Wire) -> None:
    assert box.state().framebuffer == bytes(40960)
    first = bytes(range(256)) * 4
    wire.send(w.lcd(1, 0, first))
    wire.send(w.lcd(2, 156, b"\xAB" * 1024))  # the last four rows
    wire.send(w.lcd(3, 158, b"\xCD" * 1024))  # half of it hangs below the display and is dropped
    wire.send(w.lcd(4, 160, b"\xEE" * 1024))  # wholly below the display
    framebuffer = box.state().framebuffer
    assert len(framebuffer) == 40960
    assert framebuffer[:1024] == first
    assert framebuffer[1024 : 156 * 256] == bytes(156 * 256 - 1024)
    assert framebuffer[156 * 256 :] == b"\xAB" * 512 + b"\xCD" * 512


def test_log_can_be_cleared_and_waited_for(box: SimulatedBox, wire: Wire) -> None:
    assert box.wait_for(1, timeout=0.5)  # the connect
    box.clear_log()
    assert box.log() == []
    assert not box.wait_for(1, timeout=0.2)
    wire.send(w.mouse(1, x=1))
    assert box.wait_for(1, timeout=0.5)
    assert [entry.name for entry in box.log()] == ["mouse_move"]
    assert box.state().commands == 2  # clearing the log does not reset the count
