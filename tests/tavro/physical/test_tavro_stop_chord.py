"""The stop chord: a chord on the box's physical keyboard interrupts the main thread, and nothing stays held.

The software box plays the chord as physical input from its own process, on its own clock, so it
arrives while this process is busy typing with the interpreter lock taken by every client call.
"""

from __future__ import annotations

import gc
import os
import signal
import time
import weakref
from pathlib import Path
from typing import Dict, List, Sequence

import pytest
import tavro
import tavro_net
from tavro import Key, Session, StopChord
from tavro_sim import SimulatedBox
from support.sessions import MAC_TEXT, client, free_udp_port, sim, wait_until  # noqa: F401 (fixtures)
from support.stream import Child, write_recording

CTRL, ALT, SHIFT = 0x01, 0x04, 0x02  # left modifier bits
RCTRL, RALT = 0x10, 0x40
ESC, F5 = int(Key.ESCAPE), int(Key.F5)


def chord_recording(folder: Path, steps: Sequence[Dict[str, object]], start: float = 0.2) -> Path:
    """Each step held in turn, 50 ms apart, then everything let go."""
    lines = [(start + 0.05 * index, 0, 0, 0, 0, step["modifiers"], step["keys"]) for index, step in enumerate(steps)]
    lines.append((start + 0.05 * len(steps), 0, 0, 0, 0, 0, []))
    return write_recording(folder / "chord.jsonl", lines)  # type: ignore[arg-type]


PRESS_CTRL_ALT_ESC = [dict(modifiers=CTRL, keys=[]), dict(modifiers=CTRL | ALT, keys=[]),
                      dict(modifiers=CTRL | ALT, keys=[ESC])]  # fmt: skip


def held_and_masked(sim: SimulatedBox) -> tuple:
    state = sim.state()
    return state.buttons, state.modifiers, state.keys, state.masked_keys


def wait_a_while(seconds: float) -> None:
    """Sleeps in short steps, so an interrupt lands in one of them (bounded in count and time)."""
    for _ in range(int(seconds / 0.05)):
        time.sleep(0.05)


def test_the_chord_cuts_a_long_type_text_short_and_leaves_nothing_held(sim: SimulatedBox, tmp_path: Path) -> None:
    text = "stop me " * 400  # several seconds at the remote pace
    port = free_udp_port()
    sim.clear_log()
    with pytest.raises(StopChord) as stopped:
        with Session(sim.host, sim.port, MAC_TEXT, stop_chord="ctrl+alt+esc", monitor_port=port) as session:
            assert sim.state().monitor_port == port
            with tavro.Hotkeys(free_udp_port(), {"f5": lambda: None}, client=session, block=True):
                assert sim.state().masked_keys == {F5}
                sim.play(chord_recording(tmp_path, PRESS_CTRL_ALT_ESC))
                session.type_text(text, interval_ms=2)
    assert sim.wait_played(5)
    assert isinstance(stopped.value, KeyboardInterrupt) and stopped.value.chord == "ctrl+alt+esc"
    typed = sim.typed_text("us")
    assert 0 < len(typed) < len(text) and text.startswith(typed)
    assert held_and_masked(sim) == (0, 0, (), frozenset())  # the Hotkeys gave f5 back on the way out
    masked = {entry.fields.get("key") for entry in sim.log() if entry.name == "mask"}
    assert masked == {F5}  # the chord's own keys were never held back from the host
    assert sim.state().monitor_port is None  # the session switched the stream off as it closed


STOPPED_CHILD = """
import sys, tavro
host, port, monitor_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
session = tavro.Session(host, port, "12345678", stop_chord="ctrl+alt+esc", monitor_port=monitor_port)
tavro.mask_keys(session, "f5")     # never unmasked by the program: its guard gives it back once it is gone
tavro.key_down(session, "shift")   # never let go by the program
print("ready", flush=True)
while True:
    session.type_text("on and on ")
"""


def test_an_uncaught_stop_ends_the_program_as_ctrl_c_does_and_gives_everything_back(
    sim: SimulatedBox, tmp_path: Path
) -> None:
    port = free_udp_port()
    child = Child(STOPPED_CHILD, sim.host, str(sim.port), str(port))
    child.wait_ready()
    assert sim.state().masked_keys == {F5} and sim.state().monitor_port == port
    sim.play(chord_recording(tmp_path, PRESS_CTRL_ALT_ESC, start=0.05))
    code, _, err = child.finish()
    assert sim.wait_played(5)
    # Python ends a program by SIGINT only for a KeyboardInterrupt of that exact class: this one exits with 1
    assert code == 1 and "tavro.StopChord: stopped by the chord ctrl+alt+esc" in err, err
    assert wait_until(lambda: held_and_masked(sim) == (0, 0, (), frozenset()), timeout=5), held_and_masked(sim)


@pytest.mark.parametrize(
    "steps, stops",
    [
        (PRESS_CTRL_ALT_ESC, True),
        ([dict(modifiers=RCTRL, keys=[]), dict(modifiers=RCTRL | RALT, keys=[ESC])], True),  # either side counts
        ([dict(modifiers=CTRL | ALT | SHIFT, keys=[ESC])], True),  # another key held too: a stop is a stop
        ([dict(modifiers=CTRL, keys=[]), dict(modifiers=CTRL | ALT, keys=[])], False),  # only partly pressed
        ([dict(modifiers=CTRL, keys=[ESC])], False),
        ([dict(modifiers=0, keys=[ESC]), dict(modifiers=ALT, keys=[ESC])], False),
    ],
    ids=["ctrl-alt-esc", "right-side", "with-shift", "ctrl-alt", "ctrl-esc", "esc-then-alt"],
)
def test_only_the_whole_chord_stops(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, tmp_path: Path, steps: List[Dict[str, object]], stops: bool
) -> None:
    before = signal.getsignal(signal.SIGINT)
    stopped = False
    try:
        with tavro.stop_on(client, "ctrl+alt+esc", monitor_port=free_udp_port()):
            with tavro.hold(client, "shift"), tavro.hold_buttons(client, "left"):
                sim.play(chord_recording(tmp_path, steps, start=0.05))
                assert sim.wait_played(5)
                wait_a_while(0.5)  # every report has been delivered by the end
    except StopChord:
        stopped = True
    assert sim.wait_played(5)
    assert stopped == stops
    assert held_and_masked(sim) == (0, 0, (), frozenset())
    assert signal.getsignal(signal.SIGINT) is before
    assert sim.state().monitor_port is None


def test_ctrl_c_is_still_a_plain_keyboard_interrupt(client: tavro_net.TavroNetClient) -> None:
    with pytest.raises(KeyboardInterrupt) as interrupted:
        with tavro.stop_on(client, monitor_port=free_udp_port()):
            os.kill(os.getpid(), signal.SIGINT)
            wait_a_while(2)
    assert type(interrupted.value) is KeyboardInterrupt


@pytest.mark.skipif(not hasattr(signal, "pthread_sigmask"), reason="needs POSIX signal masks")
def test_a_chord_pressed_as_its_stop_is_stopped_raises_nothing(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, tmp_path: Path
) -> None:
    before = signal.getsignal(signal.SIGINT)
    stop = tavro.stop_on(client, monitor_port=free_udp_port())
    # The main thread holds SIGINT back, so the chord's signal waits until the stop has been stopped.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        sim.play(chord_recording(tmp_path, PRESS_CTRL_ALT_ESC, start=0.05))
        assert sim.wait_played(5)
        assert wait_until(lambda: signal.SIGINT in signal.sigpending(), timeout=5)
        stop.stop()
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})  # delivered here: neither StopChord nor Ctrl+C
    wait_a_while(0.2)
    assert signal.getsignal(signal.SIGINT) is before


def test_a_stop_on_a_dropped_handle_still_fires_until_stopped(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, tmp_path: Path
) -> None:
    stop = weakref.ref(tavro.stop_on(client, "f12", monitor_port=free_udp_port()))
    gc.collect()
    running = stop()  # the monitor keeps it: a script need not keep the handle
    assert running is not None and running.is_alive()
    del running
    client.keydown(int(Key.A))  # held outside any with block: the stop itself lets it go
    try:
        with pytest.raises(StopChord) as stopped:
            sim.play(chord_recording(tmp_path, [dict(modifiers=0, keys=[int(Key.F12)])], start=0.05))
            wait_a_while(3)
        assert stopped.value.chord == "f12"
        assert held_and_masked(sim) == (0, 0, (), frozenset())
    finally:
        assert sim.wait_played(5)
        handle = stop()
        assert handle is not None
        handle.stop()
    assert sim.state().monitor_port is None


def test_handles_outliving_their_session_stop_quietly(sim: SimulatedBox) -> None:
    session = Session(sim.host, sim.port, MAC_TEXT, guard=False)
    stop = tavro.stop_on(session, monitor_port=free_udp_port())
    awake = tavro.keep_awake(session, every_s=60, monitor_port=free_udp_port())
    session.close()  # before the handles: nothing is left to switch the stream off through
    stop.stop()
    awake.stop()
    assert not stop.is_alive() and not awake.is_alive()


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (dict(stop_chord="ctrl+alt+nope", monitor_port=9000), ValueError, "'ctrl+alt+nope'"),
        (dict(stop_chord="", monitor_port=9000), ValueError, "stop chord ''"),
        (dict(stop_chord="ctrl+alt+esc"), TypeError, "needs monitor_port"),
        (dict(stop_chord="ctrl+alt+esc", monitor_port=0), ValueError, "monitor_port"),
        (dict(stop_chord="ctrl+alt+esc", monitor_port="9000"), TypeError, "monitor_port"),
        (dict(monitor_port=9000), TypeError, "give stop_chord"),
    ],
)
def test_refused_before_anything_is_sent(
    sim: SimulatedBox, arguments: Dict[str, object], error: type, words: str
) -> None:
    sim.clear_log()
    with pytest.raises(error, match=words.replace("+", r"\+")):
        Session(sim.host, sim.port, MAC_TEXT, **arguments)  # type: ignore[arg-type]
    assert sim.log() == []


def test_stop_on_refuses_a_missing_port_and_a_bad_chord(client: tavro_net.TavroNetClient) -> None:
    with pytest.raises(TypeError, match="needs monitor_port"):
        tavro.stop_on(client)
    with pytest.raises(ValueError, match="stop chord 'ctrl\\+alt\\+escc'"):
        tavro.stop_on(client, "ctrl+alt+escc", monitor_port=9000)
