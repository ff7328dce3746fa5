"""A Remapper running on the software box: what is masked, what the host sees, and that nothing stays
masked or held however it ends.

The box models the host: physical keys it does not mask pass through, the rest come from the
remapper's commands (docs/simulator.md). Every wait is bounded."""

from __future__ import annotations

import io
import json
import os
import threading
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator, List, Sequence, Tuple

import pytest

from support.layout import MAC_TEXT
from support.own_sockets import free_udp_port
from support.sessions import sim, started_on_free_port, wait_until  # noqa: F401 (fixture)
from tavro import Key, Session
from tavro.remap import Remapper, load
from tavro.remap import _runtime
from tavro.remap._runtime import masked_keys
from tavro_sim import SimulatedBox

CAPS, ESC, TAB, A, F, I, L = (int(key) for key in (Key.CAPS_LOCK, Key.ESCAPE, Key.TAB, Key.A, Key.F, Key.I, Key.L))
LCTRL_BIT = 0x01
C = int(Key.C)
RIGHT, SIDE1 = 0x02, 0x08
RIGHT_ALT_BIT = 0x40
SPACE = int(Key.SPACEBAR)
AXES = 0x60  # the x and y bits of the mouse mask
EVERY_KEY = {int(key) for key in Key if int(key) >= int(Key.A)}
SETTLE_S = 3.0  # a bounded wait for the remapper's thread on a busy machine

PLAIN = '[main]\ncapslock = "esc"\n'
WAITING = '[main]\ncapslock = "esc"\ni = { tap = "i", hold = "lctrl", tap_hold_ms = 2000 }\n'


@pytest.fixture
def session(sim: SimulatedBox) -> Iterator[Session]:  # noqa: F811
    with Session(sim.host, sim.port, MAC_TEXT, guard=False) as opened:
        opened.client.unmask_all()
        sim.physical(port=1)  # nothing held physically from an earlier test (port 1: nobody listens)
        sim.clear_log()
        yield opened
        opened.client.monitor(0)


@contextmanager
def remapping(config: object, session: Session, **options: object) -> Iterator[Remapper]:
    remapper, port = started_on_free_port(lambda port: Remapper(config, session, port, **options), Remapper.start)
    session.client.monitor(port)
    try:
        yield remapper
    except BaseException as error:  # left as a with block is: the error leaving it is the one to see
        remapper.__exit__(type(error), error, error.__traceback__)
        raise
    remapper.__exit__(None, None, None)


def press(sim: SimulatedBox, *held: Sequence[int], modifiers: int = 0) -> None:
    """One physical report per entry of ``held``: the keys held at that moment."""
    for keys in held:
        sim.physical(kb_buttons=modifiers, keys=list(keys))


def nothing_left(sim: SimulatedBox) -> bool:
    state = sim.state()
    return not state.masked_keys and state.mouse_mask == 0 and state.keys == () and state.modifiers == 0


# -- what is masked -----------------------------------------------------------------------------

@pytest.mark.parametrize("config, keys, mouse", [
    pytest.param(PLAIN, {CAPS}, 0, id="plain keys: only those"),
    pytest.param('[main]\nspace = "layer:nav"\n[layer.nav]\nj = "down"\n', {SPACE, int(Key.J)}, 0, id="a layer's keys"),
    pytest.param(WAITING, EVERY_KEY, 0, id="tap-hold: every key"),
    pytest.param('[combo]\n"j+k" = "esc"\n', EVERY_KEY, 0, id="a combo: every key"),
    pytest.param('[main]\nrightshift = "oneshot:lshift"\n', EVERY_KEY, 0, id="one-shot: every key"),
    pytest.param(PLAIN + '[mouse]\nscale = 0.5\n', {CAPS}, AXES, id="pointer speed: the axes"),
    pytest.param(PLAIN + '[mouse]\nscale = 1.0\n', {CAPS}, 0, id="motion unchanged: no axis"),
    pytest.param('[mouse]\nside1 = "ctrl+c"\nleft = "none"\n', set(), 0x09, id="a button given an action"),
])
def test_what_is_masked_while_running_and_nothing_after(
    sim: SimulatedBox, session: Session, config: str, keys: set, mouse: int  # noqa: F811
) -> None:
    assert set(masked_keys(load(config))) == keys
    with remapping(config, session):
        state = sim.state()
        assert (set(state.masked_keys), state.mouse_mask) == (keys, mouse)
    assert nothing_left(sim)


def test_keys_the_config_never_touches_pass_through_the_hardware(sim: SimulatedBox, session: Session) -> None:  # noqa: F811
    with remapping(PLAIN, session):
        press(sim, [A], [], [CAPS], [])
        def sent_keys() -> List[object]:
            return [entry.fields["keys"] for entry in sim.log() if entry.name == "keyboard"]

        # 'a' passes through at once; caps lock's esc and its release come from the remapper's thread
        assert wait_until(lambda: sim.host_text("us") == "a" and len(sent_keys()) == 2, SETTLE_S), sim.host_log()
        sent = sent_keys()
    assert [tuple(key for key in keys if key) for keys in sent] == [(ESC,), ()]  # 'a' was never sent
    assert [entry.keys for entry in sim.host_log() if entry.source == "physical"] == [(A,), ()]  # caps lock held back


# -- the order of keys around a tap-hold ----------------------------------------------------------

@pytest.mark.parametrize("reports, text", [
    pytest.param([[I], [I, L], [L], []], "il", id="rolled: il stays il"),
    pytest.param([[I], [I, L], [I], []], "", id="l inside i: control+l types nothing"),
    pytest.param([[A], [A, I], [A, I, L], [A, L], [L], []], "ail", id="a key before the tap-hold stays first"),
])
def test_keys_reach_the_host_in_the_order_they_were_pressed(
    sim: SimulatedBox, session: Session, reports: List[List[int]], text: str  # noqa: F811
) -> None:
    control_l = (LCTRL_BIT, (L,))
    with remapping(WAITING, session):
        press(sim, *reports)
        # typing nothing is true from the start: that case waits for its control+l as well
        assert wait_until(lambda: sim.state().host_keys == () and sim.host_text("us") == text and (
            bool(text) or control_l in [(entry.modifiers, entry.keys) for entry in sim.host_log()]), SETTLE_S), (
            sim.host_text("us"), sim.host_log())
    assert all(entry.keys == () for entry in sim.host_log() if entry.source == "physical")  # all restated
    if not text:
        assert control_l in [(entry.modifiers, entry.keys) for entry in sim.host_log()]


def test_a_tap_hold_key_held_alone_becomes_its_hold_in_time_without_another_report(
    sim: SimulatedBox, session: Session  # noqa: F811
) -> None:
    with remapping('[main]\ni = { tap = "i", hold = "lctrl", tap_hold_ms = 100 }\n', session):
        press(sim, [I])  # and nothing more: the remapper's clock decides
        assert wait_until(lambda: sim.state().modifiers == LCTRL_BIT, SETTLE_S), sim.host_log()
        press(sim, [])
        assert wait_until(lambda: sim.state().modifiers == 0, SETTLE_S)
    assert sim.host_text("us") == ""


# -- the pointer ----------------------------------------------------------------------------------

def test_ten_thousand_reports_move_the_host_exactly_half_as_far(
    sim: SimulatedBox, session: Session, tmp_path: Path  # noqa: F811
) -> None:
    moves = [((index % 7) + 1, -((index % 5) + 1)) for index in range(10_000)]  # odd counts: remainders
    lines = [{"format": "tavro-recording", "version": 1}] + [
        {"t": index * 0.0002, "buttons": 0, "x": x, "y": y, "wheel": 0, "modifiers": 0, "keys": []}
        for index, (x, y) in enumerate(moves)
    ]
    recording = tmp_path / "stroke.jsonl"
    recording.write_text("".join(json.dumps(line) + "\n" for line in lines))
    physical_x, physical_y = sum(x for x, _ in moves), sum(y for _, y in moves)
    expected = (round(0.5 * physical_x), round(0.5 * physical_y))

    def host_motion() -> Tuple[int, int]:
        log = sim.host_log()
        return sum(entry.x for entry in log), sum(entry.y for entry in log)

    with remapping('[mouse]\nscale = 0.5\n', session):
        sim.play(recording)
        assert sim.wait_played(30)
        assert wait_until(lambda: host_motion() == expected, 10.0), (host_motion(), expected)
    log = sim.host_log()
    assert all((entry.x, entry.y) == (0, 0) for entry in log if entry.source == "physical")  # axes held back
    assert host_motion() == expected  # and nothing more after the stop
    assert nothing_left(sim)


def test_a_button_given_a_chord_sends_it_and_never_reaches_the_host(
    sim: SimulatedBox, session: Session  # noqa: F811
) -> None:
    with remapping(WAITING + '[mouse]\nside1 = "ctrl+c"\n', session):
        press(sim, [I])  # a tap-hold key waits: the button does not wait behind it
        sim.physical(buttons=SIDE1 | RIGHT, keys=[I])
        assert wait_until(lambda: (sim.state().modifiers, sim.state().keys) == (LCTRL_BIT, (C,)), SETTLE_S)
        assert sim.state().host_buttons == RIGHT  # side 1 held back; right passes through
        sim.physical(keys=[I])
        assert wait_until(lambda: (sim.state().modifiers, sim.state().keys) == (0, ()), SETTLE_S), sim.state()
        press(sim, [])  # i tapped: its tap reaches the host after the chord
        assert wait_until(lambda: sim.host_text("us") == "i", SETTLE_S), sim.host_log()
    assert nothing_left(sim)


def test_while_scroll_hold_is_held_vertical_motion_turns_the_wheel(sim: SimulatedBox, session: Session) -> None:  # noqa: F811
    config = '[main]\nrightalt = "none"\n[mouse]\nscroll_hold = "rightalt"\n'
    with remapping(config, session):
        sim.physical(kb_buttons=RIGHT_ALT_BIT, x=5, y=-40)  # up 40: two notches up, 8 counts carried
        sim.physical(kb_buttons=RIGHT_ALT_BIT, y=-8)  # 16 with the carried 8: one more
        sim.physical(y=10)  # let go: motion again
        assert wait_until(lambda: sum(entry.y for entry in sim.host_log()) == 10, SETTLE_S), sim.host_log()
    log = sim.host_log()
    assert sum(entry.wheel for entry in log) == 3 and sum(entry.x for entry in log) == 0
    assert all(entry.modifiers == 0 for entry in log)  # right alt itself swallowed


# -- the failsafe -----------------------------------------------------------------------------------

def test_the_panic_chord_unmasks_and_releases_everything(sim: SimulatedBox, session: Session) -> None:  # noqa: F811
    with remapping(WAITING + '[mouse]\nscale = 0.5\n', session) as remapper:
        press(sim, [CAPS])
        assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S)
        press(sim, [CAPS, ESC], [CAPS, ESC, SPACE], modifiers=LCTRL_BIT)  # lctrl+esc+space, capslock still held
        remapper.join(SETTLE_S)
        assert not remapper.is_alive() and remapper.stopped_by_panic
        assert nothing_left(sim), sim.state()
        press(sim, [A], [])  # from now on the keyboard is the host's own
        assert wait_until(lambda: sim.host_text("us").endswith("a"), SETTLE_S), sim.host_log()


class _Stop(Exception):
    pass


@pytest.mark.parametrize("error", [_Stop, KeyboardInterrupt], ids=["exception", "Ctrl+C"])
def test_leaving_by_an_error_unmasks_and_releases(
    sim: SimulatedBox, session: Session, error: type  # noqa: F811
) -> None:
    with pytest.raises(error):
        with remapping(WAITING + '[mouse]\nscale = 0.5\n', session):
            press(sim, [CAPS])
            assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S)
            raise error()
    assert nothing_left(sim), sim.state()


def test_an_error_on_the_remappers_thread_lets_go_and_is_raised_by_join(
    sim: SimulatedBox, session: Session  # noqa: F811
) -> None:
    remapper, port = started_on_free_port(lambda port: Remapper(PLAIN, session, port), Remapper.start)
    session.client.monitor(port)
    try:
        press(sim, [CAPS])
        assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S)
        sim.set_fault("silent")  # the next command times out: the remapper stops on it
        press(sim, [])
        with pytest.raises(Exception, match="timeout|time"):
            remapper.join(10.0)
    finally:
        sim.set_fault("none")
        remapper.stop()
    # A silent box still applies what it hears: the release the remapper sent, then its unmask, reached it
    # although neither was answered (the first unanswered unmask ends the clean-up: one wait, not one per key).
    assert nothing_left(sim), sim.state()


def test_an_error_on_the_monitors_thread_lets_go_at_once(sim: SimulatedBox, session: Session) -> None:  # noqa: F811
    # With no input coming, masked keys would leave the person with a dead keyboard: it must not wait for stop().
    remapper, port = started_on_free_port(lambda port: Remapper(PLAIN, session, port), Remapper.start)
    session.client.monitor(port)
    try:
        press(sim, [CAPS])
        assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S)

        def broken(report: object) -> None:
            raise MemoryError("no room for the report")

        remapper._core._note = broken  # type: ignore[method-assign]
        press(sim, [])
        with pytest.raises(MemoryError):
            remapper.join(SETTLE_S)
        assert nothing_left(sim), sim.state()  # before anyone called stop()
    finally:
        remapper.stop()


def test_a_key_pressed_while_the_masks_go_on_is_remapped_not_lost(
    sim: SimulatedBox, session: Session, tmp_path: Path  # noqa: F811
) -> None:
    # The box applies each mask at once but answers 0.5 s late, so the remapper's start takes a second; caps
    # lock goes down 0.4 s in (slack both ways), already masked on the box: the host must get its esc all the same.
    timeline = [(0.4, [CAPS]), (2.0, [])]
    lines = [{"format": "tavro-recording", "version": 1}] + [
        {"t": t, "buttons": 0, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": keys} for t, keys in timeline]
    recording = tmp_path / "held.jsonl"
    recording.write_text("".join(json.dumps(line) + "\n" for line in lines))
    remapper = Remapper(PLAIN + 'f13 = "f14"\n', session, free_udp_port())  # two masks
    session.client.monitor(remapper.port)
    sim.play(recording)
    sim.set_replies(delay=0.5)
    try:
        remapper.start()
    finally:
        sim.set_replies()
    try:
        assert sim.wait_played(10)
        assert wait_until(lambda: len(sim.host_log()) >= 2, SETTLE_S), sim.host_log()
    finally:
        remapper.stop()
    assert [(entry.source, entry.keys) for entry in sim.host_log()] == [("command", (ESC,)), ("command", ())]


class HeldUp(io.StringIO):
    """A dry run's output that holds the remapper's thread in its first write of ``line`` until let go."""

    def __init__(self, line: str) -> None:
        super().__init__()
        self.line, self.holding, self.go_on = line, threading.Event(), threading.Event()

    def write(self, text: str) -> int:
        if self.line in text and self.line not in self.getvalue():
            self.holding.set()
            self.go_on.wait(SETTLE_S)
        return super().write(text)


def test_keys_read_before_a_stop_still_reach_the_host(sim: SimulatedBox) -> None:  # noqa: F811
    # The thread is held up writing caps lock's first esc while the rest of two taps is read; then stop()
    # comes. The second tap is the person's: it is sent before everything is let go.
    out = HeldUp("keyboard escape")
    remapper, port = started_on_free_port(lambda port: Remapper(PLAIN, None, port, dry_run=out), Remapper.start)
    stopper = threading.Thread(target=remapper.stop)
    try:
        sim.physical(keys=[CAPS], port=port)
        assert out.holding.wait(SETTLE_S)  # the first press alone: the thread could take a batch of all four
        for keys in ([], [CAPS], []):
            sim.physical(keys=keys, port=port)
        read = remapper._core.events  # what the thread has yet to take: the three reports after the first
        assert wait_until(lambda: len(read) == 3, SETTLE_S), list(read)
        stopper.start()
        assert wait_until(lambda: remapper._core.stopping, SETTLE_S)
    finally:
        out.go_on.set()
        if stopper.is_alive():
            stopper.join(SETTLE_S)
        remapper.stop()
    assert out.getvalue().splitlines() == ["would send: mask caps_lock"] + [
        "would send: keyboard escape", "would send: keyboard (nothing held)"] * 2 + ["would send: unmask caps_lock"]


# -- reloading --------------------------------------------------------------------------------------

def test_a_changed_file_is_reloaded_without_dropping_held_keys_and_a_bad_one_is_refused(
    sim: SimulatedBox, session: Session, tmp_path: Path, monkeypatch: pytest.MonkeyPatch  # noqa: F811
) -> None:
    said: List[str] = []  # polling captured output could lose a line written between a read and its truncate
    monkeypatch.setattr(_runtime, "_say", said.append)
    path = tmp_path / "keys.toml"
    path.write_text(PLAIN)
    with remapping(path, session) as remapper:
        press(sim, [CAPS])
        assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S)
        path.write_text('[main]\ncapslock = "tab"\n')
        stat = path.stat()
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))  # a change the clock can see
        assert wait_until(lambda: remapper.config.layers["main"] != load(PLAIN).layers["main"], SETTLE_S)
        assert sim.state().keys == (ESC,)  # held through the reload
        press(sim, [], [CAPS])
        assert wait_until(lambda: sim.state().keys == (TAB,), SETTLE_S), sim.state()
        press(sim, [])
        path.write_text('[main]\ncapslock = "nothing-like-a-key"\n')
        remapper.reload()
        assert wait_until(lambda: any("keeps running" in line for line in said), SETTLE_S), said
        press(sim, [CAPS])
        assert wait_until(lambda: sim.state().keys == (TAB,), SETTLE_S)
    assert nothing_left(sim)


def test_a_dry_run_prints_what_it_would_send_and_sends_nothing(sim: SimulatedBox, session: Session) -> None:  # noqa: F811
    out = io.StringIO()
    remapper, port = started_on_free_port(lambda port: Remapper(PLAIN, None, port, dry_run=out), Remapper.start)
    try:
        sim.physical(keys=[CAPS], port=port)
        sim.physical(keys=[], port=port)
        assert wait_until(lambda: "keyboard (nothing held)" in out.getvalue(), SETTLE_S), out.getvalue()
    finally:
        remapper.stop()
    assert out.getvalue().splitlines() == [
        "would send: mask caps_lock", "would send: keyboard escape", "would send: keyboard (nothing held)",
        "would send: unmask caps_lock",
    ]
    assert sim.log() == []


def test_a_reload_sends_the_motion_still_owed_at_the_old_speed() -> None:
    # Reports that arrive while a command is out are summed; a reload right then must not drop them.
    out = io.StringIO()
    remapper = Remapper("[mouse]\nscale = 0.5\n", None, 9, dry_run=out)  # never started: no port is bound
    core = remapper._core
    core.motion.add(5, -3)  # owed: 2.5 and -1.5, rounded to 2 and -2 (half to even)
    core.switch(load("[mouse]\nscale = 2.0\n"))
    assert out.getvalue().splitlines()[-1] == "would send: mouse move +2 -2"
    core.motion.add(1, 1)
    assert core.motion.take() == (2, 2)  # the new speed from then on
