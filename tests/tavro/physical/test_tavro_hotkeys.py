"""Hotkeys: chords that fire once per press, and keys held back from the host on every way out."""

from __future__ import annotations

import gc
import re
import signal
import threading
from typing import Callable, Dict, Iterator, List, Sequence, Tuple

import pytest
import tavro_net
from support.stream import Child
from tavro import BoxTimeout, Hotkeys, Key, Session
from tavro_sim import SimulatedBox
from support.sessions import MAC_TEXT, report_datagram, send_reports, sim, started_on_free_port  # noqa: F401 (fixture)

# modifier bits as the box reports them
LCTRL, LSHIFT, LALT, RCTRL, RSHIFT, RALT = 0x01, 0x02, 0x04, 0x10, 0x20, 0x40
H, X, F24 = int(Key.H), int(Key.X), int(Key.F24)

Step = Tuple[int, Sequence[int]]  # (modifier bits, held keys) of one physical report


def fired_by(chords: Sequence[str], steps: Sequence[Step], supersets: bool = False) -> List[str]:
    """The chords fired, in order, when the physical keyboard goes through ``steps``."""
    fired: List[str] = []
    done = threading.Event()
    hotkeys: Dict[str, Callable[[], object]] = {chord: (lambda chord=chord: fired.append(chord)) for chord in chords}
    hotkeys["f24"] = done.set  # pressed last, alone: everything before it has been seen
    listener, port = started_on_free_port(lambda port: Hotkeys(port, hotkeys, supersets=supersets), Hotkeys.start)
    try:
        send_reports(port, [report_datagram(modifiers=bits, keys=keys) for bits, keys in [*steps, (0, ()), (0, [F24])]])
        assert done.wait(2), "the closing f24 never fired"
    finally:
        listener.stop()
    return fired


@pytest.mark.parametrize(
    "chords, steps, supersets, fired",
    [
        # held over several reports: once; let go of h and pressed again: once more
        (["ctrl+alt+h"], [(LCTRL, ()), (LCTRL | LALT, ()), (LCTRL | LALT, [H]), (LCTRL | LALT, [H]),
                          (LCTRL | LALT, ()), (LCTRL | LALT, [H])], False, ["ctrl+alt+h"] * 2),
        # keys pressed in another order still make the chord
        (["ctrl+alt+h"], [(0, [H]), (LALT, [H]), (LALT | LCTRL, [H])], False, ["ctrl+alt+h"]),
        # "ctrl" is either control key; "rctrl" only the right one
        (["ctrl+h"], [(RCTRL, [H]), (0, ()), (LCTRL, [H])], False, ["ctrl+h"] * 2),
        (["rctrl+h"], [(LCTRL, [H]), (0, ()), (RCTRL, [H])], False, ["rctrl+h"]),
        # a superset does not fire, nor does letting go of the extra key; asked for, it does
        (["ctrl+h"], [(LCTRL | LSHIFT, [H]), (LCTRL, [H]), (LCTRL, [H, X]), (LCTRL, [H])], False, []),
        (["ctrl+h"], [(LCTRL | LSHIFT, [H]), (LCTRL, [H])], True, ["ctrl+h"]),
        # both chords on one keyboard: each fires for its own keys only, whichever key completes it
        (["ctrl+h", "ctrl+shift+h"], [(LCTRL, [H]), (LCTRL | RSHIFT, [H]), (LCTRL | RSHIFT, ()),
                                      (LCTRL | RSHIFT, [H]), (LCTRL, [H])], False,
         ["ctrl+h", "ctrl+shift+h", "ctrl+shift+h"]),
        # supersets: the bigger chord also fires the smaller, once per press of it
        (["ctrl+h", "ctrl+shift+h"], [(LCTRL | LSHIFT, [H])], True, ["ctrl+h", "ctrl+shift+h"]),
        # a lone modifier chord, and a plain key
        (["shift+alt"], [(LSHIFT, ()), (LSHIFT | RALT, ()), (LSHIFT | RALT, [X])], False, ["shift+alt"]),
        (["x"], [(0, [X]), (0, [X, H]), (0, [X]), (LSHIFT, [X])], False, ["x"]),
    ],
    ids=["once_per_press", "any_order", "either_ctrl", "right_ctrl_only", "no_superset", "supersets_asked",
         "two_chords", "supersets_both", "modifiers_only", "plain_key"],
)
def test_chords_fire_once_per_press(chords: List[str], steps: List[Step], supersets: bool, fired: List[str]) -> None:
    assert fired_by(chords, steps, supersets) == fired


@pytest.mark.parametrize(
    "hotkeys, arguments, error, message",
    [
        ({"ctrl+atl": print}, {}, ValueError, "unknown key name 'atl'"),
        ({"ctrl+h": print, "control+h": print}, {}, ValueError, "'ctrl+h' and 'control+h' are the same chord"),
        ({"ctrl+h": "print"}, {}, TypeError, "not callable"),
        ({}, {}, ValueError, "no hotkeys"),
        ({"ctrl+h": print}, {"block": True}, ValueError, "block=True needs a client"),
    ],
    ids=["unknown_name", "same_chord", "not_callable", "empty", "block_without_client"],
)
def test_refused_at_construction(hotkeys: Dict[str, object], arguments: Dict[str, object], error: type,
                                 message: str) -> None:
    with pytest.raises(error, match=re.escape(message)):
        Hotkeys(0, hotkeys, **arguments)  # type: ignore[arg-type]


@pytest.fixture
def session(sim: SimulatedBox) -> Iterator[Session]:
    with Session(sim.host, sim.port, MAC_TEXT) as opened:
        opened.client.unmask_all()
        yield opened


def test_block_masks_the_last_keys_while_running(sim: SimulatedBox, session: Session) -> None:
    hotkeys = Hotkeys(0, {"ctrl+alt+h": print, "shift+x": print, "alt+ctrl": print}, session, block=True)
    assert set(hotkeys.masked_keys) == {Key.H, Key.X, Key.LEFTCONTROL, Key.RIGHTCONTROL}
    sim.clear_log()
    with hotkeys:
        assert sim.state().masked_keys == {H, X, 0xE0, 0xE4}
    assert sim.state().masked_keys == frozenset()
    hotkeys.stop()  # again: nothing more is sent
    assert [entry.name for entry in sim.log()].count("unmask") == 4


def test_an_exception_leaving_the_block_unmasks(sim: SimulatedBox, session: Session) -> None:
    with pytest.raises(LookupError):
        with Hotkeys(0, {"ctrl+h": print}, session, block=True):
            assert sim.state().masked_keys == {H}
            raise LookupError
    assert sim.state().masked_keys == frozenset()


def test_a_raising_callback_unmasks_at_once_and_join_raises(sim: SimulatedBox, session: Session) -> None:
    def fail() -> None:
        raise ValueError("from the hotkey")

    hotkeys, port = started_on_free_port(lambda port: Hotkeys(port, {"h": fail}, session, block=True), Hotkeys.start)
    send_reports(port, [report_datagram(keys=[H])])
    with pytest.raises(ValueError, match="from the hotkey"):
        hotkeys.join(2)
    assert not hotkeys.is_alive()
    assert sim.state().masked_keys == frozenset()  # nobody called stop()


def test_a_callback_may_stop_its_own_hotkeys(sim: SimulatedBox, session: Session) -> None:
    holder: List[Hotkeys] = []
    hotkeys, port = started_on_free_port(
        lambda port: Hotkeys(port, {"ctrl+h": lambda: holder[0].stop()}, session, block=True), Hotkeys.start)
    holder.append(hotkeys)
    send_reports(port, [report_datagram(modifiers=LCTRL, keys=[H])])
    hotkeys.join(2)
    assert not hotkeys.is_alive()
    assert sim.state().masked_keys == frozenset()


def test_dropping_a_running_hotkeys_unmasks(sim: SimulatedBox, session: Session) -> None:
    hotkeys = Hotkeys(0, {"ctrl+h": print}, session.client, block=True)
    hotkeys.start()
    assert sim.state().masked_keys == {H}
    del hotkeys
    gc.collect()
    assert sim.state().masked_keys == frozenset()


def test_a_failed_unmask_does_not_hide_the_error_leaving_the_block(sim: SimulatedBox, session: Session) -> None:
    # The one 3-second wait here: the box stops answering after the mask, so the unmask times out.
    with pytest.raises(KeyError) as raised:
        with Hotkeys(0, {"ctrl+h": print}, session, block=True):
            sim.set_fault("stop_after", n=0)
            raise KeyError("the body's error")
    sim.set_fault("none")
    failures = getattr(raised.value, "also_failed", ())
    assert [type(failure) for failure in failures] == [BoxTimeout]


CHILD = """
import gc, signal, sys, time, os, tavro, tavro_net
host, port, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if how == "exit":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})  # the test's go-ahead waits until taken
client = tavro_net.TavroNetClient(host, port, "12345678")
hotkeys = tavro.Hotkeys(0, {"ctrl+alt+h": print, "f5": print}, client, block=True)
if how == "with":
    with hotkeys:
        print("ready", flush=True)
        time.sleep(30)
hotkeys.start()
print("ready", flush=True)
if how == "fork":
    if os.fork() == 0:
        sys.exit(0)  # the child's exit hooks run: they must leave the parent's masks alone
    os.wait()
    print("forked child done", flush=True)  # then waits for Ctrl+C, so the test reads the masks first
if how == "exit":
    signal.sigwait({signal.SIGUSR1})  # the test has read the masks
    sys.exit(0)  # never stopped: the exit hook unmasks
time.sleep(30)
"""


@pytest.mark.parametrize("how", ["with", "started", "exit"])
def test_keys_are_unmasked_after_ctrl_c_and_at_exit(sim: SimulatedBox, how: str) -> None:
    sim.clear_log()
    child = Child(CHILD, sim.host, str(sim.port), how)
    child.wait_ready()
    assert sim.state().masked_keys == {H, int(Key.F5)}
    if how == "exit":
        child.process.send_signal(signal.SIGUSR1)
    else:
        child.interrupt()
    code, _, err = child.finish()
    assert sim.state().masked_keys == frozenset(), err
    # Ctrl+C ends the program as a KeyboardInterrupt does: by SIGINT, after the exit hooks have run
    assert code == (0 if how == "exit" else -signal.SIGINT) and ("KeyboardInterrupt" in err) == (how != "exit"), err


def test_a_forked_child_leaves_the_parents_masks_alone(sim: SimulatedBox) -> None:
    child = Child(CHILD, sim.host, str(sim.port), "fork")
    child.wait_ready()
    assert child.process.stdout is not None
    assert child.process.stdout.readline() == "forked child done\n"
    masked_after_fork = sim.state().masked_keys
    child.interrupt()
    code, _, err = child.finish()
    assert masked_after_fork == {H, int(Key.F5)}, err
    assert code == -signal.SIGINT and sim.state().masked_keys == frozenset(), err


def test_client_calls_inside_a_callback_work(sim: SimulatedBox, session: Session) -> None:
    typed = threading.Event()

    def type_reply() -> None:
        session.type_text("ok")
        typed.set()

    client = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
    hotkeys, port = started_on_free_port(lambda port: Hotkeys(port, {"ctrl+h": type_reply}, client, block=True),
                                         Hotkeys.start)
    try:
        send_reports(port, [report_datagram(modifiers=LCTRL, keys=[H])])
        assert typed.wait(2)
    finally:
        hotkeys.stop()
    assert sim.typed_text("us").endswith("ok")
