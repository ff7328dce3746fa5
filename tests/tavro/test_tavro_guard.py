"""Nothing stays held or masked on the box, however the program that set it ends.

Each program runs in a child interpreter against the software box; the box's
state is read afterwards, with bounded polling, as the host would see it.
"""

from __future__ import annotations

import gc
import os
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List, Tuple

import pytest
from support.layout import MAC_TEXT
from support.stream import TESTS_DIR
from tavro import BoxTimeout, Hotkeys, Key, Session, _guard, mask_keys, unmask_keys
from tavro.keyboard import masks
from tavro._connection import Connection
from tavro.errors import BoxErrors
from tavro_sim import BoxState, SimulatedBox
from support.sessions import sim  # noqa: F401 (fixture)

A, B, F1, F2, F3, F4, F5, H = (int(key) for key in (Key.A, Key.B, Key.F1, Key.F2, Key.F3, Key.F4, Key.F5, Key.H))
LEFT_BUTTON = 0x01
POSIX = os.name == "posix"
ONLY_POSIX = pytest.mark.skipif(not POSIX, reason="signals, fork and process groups of POSIX")
READY_WITHIN_S = 20.0
CLEAN_WITHIN_S = 2.0  # the guard takes well under a second; the rest is slack for a loaded machine
GONE_WITHIN_S = 5.0  # the guard exits right after; slack for a machine that is busy elsewhere

# Masks H and F5 through Hotkeys, holds A with hold(), B with a bare keydown and the
# left button, says "ready <its pid> <the guard's pid>", then dies as told on stdin.
PROGRAM = r"""
import ctypes, os, signal, sys, time, tavro
from tavro import _guard
host, port, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
session = tavro.Session(host, port, "12345678")
client = session if target == "session" else session.client
hotkeys = tavro.Hotkeys(0, {"ctrl+h": print, "f5": print}, client, block=True)
hotkeys.start()
session.client.keydown(0x05)
try:
    with session.hold("a"), session.hold_buttons("left"):
        print("ready", os.getpid(), _guard.GUARD.pid, flush=True)
        how = sys.stdin.readline().strip()
        if how == "exit":
            sys.exit(0)
        if how == "raise":
            raise LookupError("uncaught")
        if how == "os._exit":
            os._exit(3)
        if how == "segfault":
            ctypes.string_at(0)
        time.sleep(30)  # a signal from the test ends it
finally:
    print("cleanup ran", flush=True)
"""


class Program:
    """The program above, or another, in its own interpreter."""

    def __init__(self, sim: SimulatedBox, program: str = PROGRAM, *arguments: str) -> None:
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS_DIR), os.environ.get("PYTHONPATH", "")]))
        self.process = subprocess.Popen(
            [sys.executable, "-c", program, sim.host, str(sim.port), *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
            start_new_session=True,  # a group of its own, as a terminal gives it
        )
        assert self.process.stdout is not None
        if POSIX:
            ready, _, _ = select.select([self.process.stdout], [], [], READY_WITHIN_S)
        else:
            ready = [True]  # Windows' select takes sockets only: the run's time-out bounds the wait
        words = self.process.stdout.readline().split() if ready else ["hung"]
        if words[:1] != ["ready"]:
            self.process.kill()
            raise AssertionError(f"not ready: {words}\n{self.process.communicate(timeout=10)[1]}")
        self.pid, self.guard_pid = int(words[1]), (None if words[2] == "None" else int(words[2]))

    def tell(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def end(self, timeout: float = 15) -> Tuple[int, str, str]:
        try:
            self.process.wait(timeout)
            out, err = self.process.communicate(timeout=timeout)  # the guard shares stderr: until it is gone too
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(5)
        return self.process.returncode, out, err


def gone(pid: int) -> bool:
    """True once ``pid`` has exited (a zombie waiting for a parent that does not reap counts as gone)."""
    if not POSIX:
        return True  # os.kill would end the process there: the guard's end is checked on POSIX only
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True
    except OSError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def wait_until(check: Callable[[], bool], seconds: float) -> float:
    """Polls ``check`` for at most ``seconds``; the seconds it took, or -1 if it never held."""
    started = time.monotonic()
    for _ in range(int(seconds / 0.02) + 1):
        if check():
            return time.monotonic() - started
        time.sleep(0.02)
    return -1.0


def nothing_left(state: BoxState) -> bool:
    return not state.masked_keys and not state.keys and state.modifiers == 0 and state.buttons == 0


@pytest.fixture
def box(sim: SimulatedBox) -> Iterator[SimulatedBox]:
    with Session(sim.host, sim.port, MAC_TEXT, guard=False) as session:
        session.client.unmask_all()
    sim.clear_log()
    yield sim
    sim.set_fault("none")


def _signal(name: str) -> int:
    return int(getattr(signal, name, 0))  # 0 where the platform has no such signal (its rows are skipped)


SIGTERM, SIGHUP, SIGKILL, SIGSEGV = (_signal(name) for name in ("SIGTERM", "SIGHUP", "SIGKILL", "SIGSEGV"))

WAYS_TO_DIE = [
    # (name, signal sent by the test, line sent instead, exit status, whether the program's clean-up ran)
    pytest.param("normal exit", 0, "exit", 0, True),
    pytest.param("uncaught exception", 0, "raise", 1, True),
    pytest.param("os._exit", 0, "os._exit", 3, False),
    pytest.param("SIGTERM", SIGTERM, "", 128 + SIGTERM, True, marks=ONLY_POSIX),
    pytest.param("SIGHUP", SIGHUP, "", 128 + SIGHUP, True, marks=ONLY_POSIX),
    pytest.param("SIGKILL (also how the out-of-memory killer ends it)", SIGKILL, "", -SIGKILL, False, marks=ONLY_POSIX),
    pytest.param("segfault", 0, "segfault", -SIGSEGV, False, marks=ONLY_POSIX),
    pytest.param("SIGHUP to its process group (the terminal closed)", SIGHUP, "group", 128 + SIGHUP, True,
                 marks=ONLY_POSIX),
    pytest.param("SIGKILL to its process group", SIGKILL, "group", -SIGKILL, False, marks=ONLY_POSIX),
]


@pytest.mark.parametrize("name, sent, line, status, cleanup_ran", WAYS_TO_DIE, ids=[way.values[0] for way in WAYS_TO_DIE])
def test_nothing_stays_held_or_masked_however_the_program_dies(
    box: SimulatedBox, name: str, sent: int, line: str, status: int, cleanup_ran: bool
) -> None:
    program = Program(box, PROGRAM, "session")
    before = box.state()
    assert before.masked_keys == {H, F5} and set(before.keys) == {A, B} and before.buttons == LEFT_BUTTON
    if sent and line == "group":
        os.killpg(program.pid, sent)  # the guard is in a session of its own: it is not hit
    elif sent:
        program.process.send_signal(sent)
    else:
        program.tell(line)
    code, out, err = program.end()
    took = wait_until(lambda: nothing_left(box.state()), CLEAN_WITHIN_S)
    assert took >= 0, (box.state(), code, out, err)
    assert code == status and ("cleanup ran" in out) == cleanup_ran, (code, out, err)
    assert program.guard_pid is not None and wait_until(lambda: gone(program.guard_pid), GONE_WITHIN_S) >= 0, err  # type: ignore[arg-type]
    assert "tavro guard" not in err, err  # nothing it could not undo


@ONLY_POSIX
def test_sigterm_unmasks_for_a_bare_client_too(box: SimulatedBox) -> None:
    # No guard without the box's address, but the program's own clean-up runs as on Ctrl+C.
    program = Program(box, PROGRAM, "client")
    assert box.state().masked_keys == {H, F5}
    with Session(box.host, box.port, MAC_TEXT, guard=False):
        pass
    program.process.send_signal(SIGTERM)
    code, out, err = program.end()
    assert code == 128 + SIGTERM and "cleanup ran" in out, err
    assert wait_until(lambda: not box.state().masked_keys, CLEAN_WITHIN_S) >= 0


REPLAY = r"""
import os, sys, tavro, tavro_net
client = tavro_net.TavroNetClient(sys.argv[1], int(sys.argv[2]), "12345678")
print("ready", os.getpid(), None, flush=True)
tavro.replay(client, sys.argv[3])
"""


@ONLY_POSIX
def test_sigterm_ends_a_replay_with_nothing_held(box: SimulatedBox, tmp_path: Path) -> None:
    recording = tmp_path / "held.jsonl"
    recording.write_text(
        '{"format": "tavro-recording", "version": 1, "port": 9000, "started": "2025-01-31T09:12:00+00:00"}\n'
        '{"t": 0.0, "buttons": 1, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": [4]}\n'
        '{"t": 30.0, "buttons": 0, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": []}\n'
    )
    program = Program(box, REPLAY, str(recording))
    assert wait_until(lambda: box.state().keys == (A,) and box.state().buttons == LEFT_BUTTON, 5) >= 0
    program.process.send_signal(SIGTERM)
    code, _, err = program.end()
    assert code == 128 + SIGTERM, err
    assert nothing_left(box.state())  # no guard for a bare client: the replay's own clean-up let go


OWN_HANDLER = r"""
import os, signal, sys, time, tavro
signal.signal(signal.SIGTERM, lambda *_: os._exit(7))  # the program's own: tavro leaves it alone
session = tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678")
print("ready", os.getpid(), tavro._guard.GUARD.pid, flush=True)
assert signal.getsignal(signal.SIGHUP) not in (signal.SIG_DFL, signal.SIG_IGN)  # the default one is taken over
time.sleep(30)
"""


@ONLY_POSIX
def test_a_handler_the_program_set_is_kept(box: SimulatedBox) -> None:
    program = Program(box, OWN_HANDLER)
    program.process.send_signal(signal.SIGTERM)
    code, _, err = program.end()
    assert code == 7, err


FORKED = r"""
import os, sys, time, tavro
session = tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678")
session.client.keydown(0x04)
child = os.fork()
if child == 0:
    time.sleep(30)  # alive, so its copy of the pipe would keep the guard waiting
    os._exit(0)
print("ready", child, tavro._guard.GUARD.pid, flush=True)
time.sleep(30)
"""


@ONLY_POSIX
def test_a_forked_child_that_lives_on_does_not_keep_the_guard_waiting(box: SimulatedBox) -> None:
    program = Program(box, FORKED)
    child = program.pid
    try:
        assert box.state().keys == (A,)
        program.process.kill()
        program.process.wait(5)
        assert wait_until(lambda: box.state().keys == (), CLEAN_WITHIN_S) >= 0
        assert not gone(child)
    finally:
        os.kill(child, signal.SIGKILL)
        program.end()  # its output ends with the child


STOPPED_GUARD = r"""
import os, signal, sys, time, tavro
from tavro import _guard
session = tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678")
guard = _guard.GUARD.pid
os.kill(guard, signal.SIGSTOP)  # it reads nothing now: the pipe fills
for round in range(5000):  # far more lines than a pipe holds
    _guard.GUARD.masks_changed(session.box_errors().box, [4 + round % 2])
tavro.mask_keys(session, "f5")  # the last word: only F5 is masked by this program
assert not _guard.GUARD.catch_up()  # still full: the state waits
os.kill(guard, signal.SIGCONT)
for _ in range(500):  # until the guard has read enough for the whole state to fit
    if _guard.GUARD.catch_up():
        break
    time.sleep(0.01)
print("ready", os.getpid(), guard, flush=True)
os._exit(0)
"""


@ONLY_POSIX
def test_a_guard_that_stops_reading_never_stops_the_program(box: SimulatedBox) -> None:
    program = Program(box, STOPPED_GUARD)  # ready only if the 5000 changes did not block
    code, _, err = program.end()
    assert code == 0, err
    assert wait_until(lambda: box.state().masked_keys == frozenset(), CLEAN_WITHIN_S) >= 0, box.state()
    unmasked = {entry.fields["key"] for entry in box.log() if entry.name == "unmask"}
    assert unmasked == {F5}, unmasked  # the state after the last change, not one from before


MOUSE_MASKED = r"""
import os, sys, tavro
from tavro.keyboard import masks
session = tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678")
target = masks.mask_target(session)
masks.take_mouse(target, [0x01, 0x20])  # left button and horizontal movement, as a remapper would
masks.take_mouse(target, [0x01])  # a second holder of the left button
masks.give_back_mouse(target, [0x01])  # which lets go: the first still holds it
print("ready", os.getpid(), tavro._guard.GUARD.pid, flush=True)
sys.stdin.readline()
os._exit(0)
"""


def test_mouse_masks_are_counted_and_undone_by_the_guard(box: SimulatedBox) -> None:
    program = Program(box, MOUSE_MASKED)
    assert box.state().mouse_mask == 0x21
    program.tell("")
    code, _, err = program.end()
    assert code == 0, err
    assert wait_until(lambda: box.state().mouse_mask == 0, CLEAN_WITHIN_S) >= 0, box.state()


CLOSED = r"""
import os, sys, tavro
with tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678") as session:
    with tavro.Hotkeys(0, {"f5": print}, session, block=True):
        print("ready", os.getpid(), tavro._guard.GUARD.pid, flush=True)
        sys.stdin.readline()
"""


def test_a_program_that_let_go_of_everything_leaves_the_guard_nothing_to_send(box: SimulatedBox) -> None:
    program = Program(box, CLOSED)
    assert program.guard_pid is not None and not gone(program.guard_pid)
    program.tell("")
    code, _, err = program.end()
    assert code == 0, err
    assert wait_until(lambda: gone(program.guard_pid), GONE_WITHIN_S) >= 0  # type: ignore[arg-type]
    assert [entry.name for entry in box.log()].count("connect") == 1  # the program's own: the guard sent nothing


SILENT_AT_EXIT = r"""
import os, sys, tavro
session = tavro.Session(sys.argv[1], int(sys.argv[2]), "12345678")
first = tavro.Hotkeys(0, {"f1": print, "f2": print, "f3": print}, session, block=True)
second = tavro.Hotkeys(0, {"f4": print, "f5": print, "f6": print}, session, block=True)
first.start()
second.start()
print("ready", os.getpid(), tavro._guard.GUARD.pid, flush=True)
sys.stdin.readline()
"""


def test_exit_on_a_silent_box_waits_once_and_says_what_stays_masked(box: SimulatedBox) -> None:
    # The one group of 3-second waits: the program's one unmask, then the guard's connect.
    program = Program(box, SILENT_AT_EXIT)
    assert len(box.state().masked_keys) == 6
    box.set_fault("silent")
    started = time.monotonic()
    program.tell("")
    program.process.wait(15)
    took = time.monotonic() - started
    code, _, err = program.end()
    assert code == 0 and took < 5.0, (took, err)  # six unmasks, two Hotkeys: one time-out, not six
    said = [line for line in err.splitlines() if line.startswith("tavro: ")]
    assert said == [f"tavro: could not unmask F1, F2, F3, F4, F5, F6 on the box at {box.host}:{box.port} (no reply); "
                    "the guard unmasks them when this program ends"], err
    assert "tavro guard: the box at" in err and "not undone" not in err  # the guard could not connect: one wait
    assert program.guard_pid is not None and wait_until(lambda: gone(program.guard_pid), GONE_WITHIN_S) >= 0  # type: ignore[arg-type]


def test_masks_are_counted_per_key_across_holders(box: SimulatedBox) -> None:
    with Session(box.host, box.port, MAC_TEXT, guard=False) as one, Session(box.host, box.port, MAC_TEXT) as two:
        first = Hotkeys(0, {"ctrl+h": print, "f5": print}, one, block=True)
        second = Hotkeys(0, {"f5": print}, two, block=True)  # the same box through another session
        first.start()
        second.start()
        first.stop()
        assert box.state().masked_keys == {F5}
        second.stop()
        assert box.state().masked_keys == frozenset()
        assert [entry.name for entry in box.log()].count("mask") == 2  # F5 was masked once


@pytest.mark.parametrize("owner", ["session", "client"])
def test_a_key_masked_through_tavro_before_stays_masked_after(box: SimulatedBox, owner: str) -> None:
    with Session(box.host, box.port, MAC_TEXT) as session:
        target = session if owner == "session" else session.client
        mask_keys(target, "f5")
        with Hotkeys(0, {"f5": print, "h": print}, target, block=True):
            assert box.state().masked_keys == {F5, H}
        assert box.state().masked_keys == {F5}
        unmask_keys(target, "f5")
        assert box.state().masked_keys == frozenset()


class SilentAfterMasking:
    """A stand-in client whose masks are answered and whose unmasks time out at once."""

    def __init__(self) -> None:
        self.sent: List[Tuple[str, int]] = []

    def mask_keyboard(self, key: int) -> None:
        self.sent.append(("mask", key))

    def unmask_keyboard(self, key: int) -> None:
        self.sent.append(("unmask", key))
        raise RuntimeError("Network receive timeout")


def test_a_silent_box_gets_one_unmask_and_the_guard_the_rest(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    for ledger in ("_STUCK", "_SILENT", "_LEFT"):
        monkeypatch.setattr(masks, ledger, {})
    told: List[frozenset] = []
    monkeypatch.setattr(_guard.GUARD, "masks_changed", lambda box, keys, mouse=False: told.append(frozenset(keys)))
    client = SilentAfterMasking()
    target = Connection(client, BoxErrors("192.0.2.1", 9, "1"))  # type: ignore[arg-type]
    target.guarded = True
    first = Hotkeys(0, {"f1": print, "f2": print, "f3": print}, target, block=True)
    second = Hotkeys(0, {"f4": print}, target, block=True)
    first.start()
    second.start()
    with pytest.raises(BoxTimeout):
        first.stop()
    assert client.sent[-1:] == [("unmask", F1)] and told[-1] == {F1, F2, F3, F4}
    del second  # collected while running, as at exit: the box just stayed silent, so nothing is sent
    gc.collect()
    assert ("unmask", F4) not in client.sent and told[-1] == {F1, F2, F3, F4}
    masks._say_what_stays_masked()  # what the program's end says
    assert capsys.readouterr().err.splitlines() == [
        "tavro: could not unmask F4 on the box at 192.0.2.1:9 (no reply); the guard unmasks them when this program ends"
    ]


class UnmaskMeetsAMask:
    """A stand-in client that, while sending an unmask, lets another thread mask the same key."""

    def __init__(self) -> None:
        self.sent: List[Tuple[str, int]] = []
        self.target: object = None

    def mask_keyboard(self, key: int) -> None:
        self.sent.append(("mask", key))

    def unmask_keyboard(self, key: int) -> None:
        other = threading.Thread(target=masks.take, args=(self.target, [key]))
        other.start()
        other.join(0.2)  # it masks now, unless it must wait for this unmask to be sent first
        self.sent.append(("unmask", key))
        self.other = other


def test_an_unmask_and_a_new_mask_of_one_key_reach_the_box_in_order() -> None:
    client = UnmaskMeetsAMask()
    target = masks.mask_target(client)  # type: ignore[arg-type]
    client.target = target
    masks.take(target, [F5])
    masks.give_back(target, [F5])
    client.other.join(5)
    assert client.sent == [("mask", F5), ("unmask", F5), ("mask", F5)]  # the key ends masked: it is held
    masks.give_back(target, [F5])
