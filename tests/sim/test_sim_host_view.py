"""The host's view: physical input the box does not mask passes through, merged with what clients send."""

from __future__ import annotations

import socket
import time
from typing import Any, Callable, List, Tuple

import pytest

from tavro_sim import SimulatedBox

A, B, H, I, Z = 0x04, 0x05, 0x0B, 0x0C, 0x1D
LEFT_SHIFT, LEFT_CONTROL = 0xE1, 0xE0
SHIFT_BIT, CONTROL_BIT = 0x02, 0x01
LEFT, RIGHT = 0x01, 0x02
MASK_X, MASK_Y = 0x20, 0x40

Step = Callable[[SimulatedBox, Any, int], None]


def physical(**report: Any) -> Step:
    return lambda box, client, port: box.physical(port=port, **report)


def call(name: str, *arguments: Any) -> Step:
    return lambda box, client, port: getattr(client, name)(*arguments)


# (what happens, in order; the host's (modifiers, keys, buttons) after it)
CASES = [
    pytest.param([physical(keys=[A]), call("keydown", B)], (0, (A, B), 0), id="physical and sent keys merge"),
    pytest.param([call("keydown", B), physical(keys=[A, B])], (0, (A, B), 0), id="a key held both ways counts once"),
    pytest.param([physical(kb_buttons=SHIFT_BIT), call("keydown", LEFT_CONTROL)], (SHIFT_BIT | CONTROL_BIT, (), 0),
                 id="modifiers are the union"),
    pytest.param([call("mask_keyboard", A), physical(keys=[A, B])], (0, (B,), 0), id="a key masked at its press is hidden"),
    pytest.param([physical(keys=[A]), call("mask_keyboard", A), physical(keys=[A, B])], (0, (A, B), 0),
                 id="a key down before its mask stays down for the host"),
    pytest.param([call("mask_keyboard", A), physical(keys=[A]), call("unmask_keyboard", A), physical(keys=[A, B])],
                 (0, (B,), 0), id="unmasked while held, it stays hidden until pressed again"),
    pytest.param([call("mask_keyboard", LEFT_SHIFT), physical(kb_buttons=SHIFT_BIT)], (0, (), 0),
                 id="a masked modifier is hidden"),
    pytest.param([call("mask_mouse_left", True), physical(buttons=LEFT | RIGHT)], (0, (), RIGHT),
                 id="a masked button is hidden"),
    pytest.param([physical(buttons=LEFT), call("mouse_right", True)], (0, (), LEFT | RIGHT), id="buttons are the union"),
    pytest.param([physical(keys=[A]), physical(keys=[])], (0, (), 0), id="a physical release reaches the host"),
]


@pytest.fixture
def port(listener: socket.socket) -> int:
    return int(listener.getsockname()[1])


@pytest.mark.parametrize("steps, host", CASES)
def test_the_host_holds_what_passes_through_and_what_was_sent(
    box: SimulatedBox, client: Any, port: int, steps: List[Step], host: Tuple[int, Tuple[int, ...], int]
) -> None:
    for step in steps:
        step(box, client, port)
    state = box.state()
    assert (state.host_modifiers, state.host_keys, state.host_buttons) == host
    log = box.host_log()  # the last change logged agrees; nothing logged when the host saw nothing
    assert ((log[-1].modifiers, log[-1].keys, log[-1].buttons) if log else (0, (), 0)) == host


def test_motion_is_summed_and_masked_axes_are_held_back(box: SimulatedBox, client: Any, port: int) -> None:
    before = time.monotonic()
    sent_at = box.physical(x=3, y=-4, wheel=1, port=port)
    assert before <= sent_at <= time.monotonic()  # the box's clock is the caller's, on Linux
    assert box.host_log()[0].received_at == sent_at
    client.mouse_move(10, 20)
    client.mask_mouse_x(True)
    box.physical(x=100, y=5, port=port)
    client.mask_mouse_y(True)
    box.physical(x=100, y=100, wheel=-2, port=port)  # both axes held back: only the wheel moves
    log = box.host_log()
    assert [(entry.source, entry.x, entry.y, entry.wheel) for entry in log] == [
        ("physical", 3, -4, 1), ("command", 10, 20, 0), ("physical", 0, 5, 0), ("physical", 0, 0, -2),
    ]
    assert box.state().position == (10, 20)  # the sum of what clients sent, as before


def test_the_host_text_reads_physical_and_sent_keys_in_the_order_they_came(
    box: SimulatedBox, client: Any, port: int
) -> None:
    box.physical(keys=[H], port=port)
    box.physical(keys=[], port=port)
    client.keydown(I)
    client.keyup(I)
    client.mask_keyboard(Z)
    box.physical(keys=[Z], port=port)  # held back: the host types nothing for it
    box.physical(kb_buttons=SHIFT_BIT, keys=[Z], port=port)
    box.physical(kb_buttons=SHIFT_BIT, keys=[Z, A], port=port)
    assert box.host_text("us") == "hiA"
    assert box.typed_text("us") == "i"  # what clients sent, alone
    box.clear_log()
    assert box.host_log() == [] and box.host_text("us") == ""


def test_played_reports_reach_the_host_even_with_streaming_off(box: SimulatedBox, tmp_path: Any) -> None:
    pytest.importorskip("tavro_net")  # the recording is read with tavro's reader
    recording = tmp_path / "keys.jsonl"
    recording.write_text(
        '{"format": "tavro-recording", "version": 1}\n'
        '{"t": 0.0, "buttons": 0, "x": 7, "y": 0, "wheel": 0, "modifiers": 0, "keys": [4]}\n'
        '{"t": 0.01, "buttons": 0, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": []}\n'
    )
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as receiver:
        receiver.bind(("127.0.0.1", 0))
        box.play(recording, port=receiver.getsockname()[1])
        assert box.wait_played(10)
    assert [(entry.keys, entry.x) for entry in box.host_log()] == [((A,), 7), ((), 0)]
    assert box.host_text("us") == "a"


def test_a_box_that_keeps_no_log_keeps_no_host_log_either() -> None:
    # python -m tavro_sim keeps no log: playing a long recording must not grow its memory.
    from tavro_sim.emulator import Emulator
    from tavro_sim.physical_report import encode_report

    emulator = Emulator(keep_log=False)
    for step in range(100):
        emulator.physical(encode_report(x=1, keys=[A] if step % 2 else []), float(step))
    assert emulator.host_log() == [] and emulator.state().host_keys == (A,)
