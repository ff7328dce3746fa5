"""A program running a Remapper ends however it ends, and the box is left with nothing masked or held:
by the remapper's own clean-up, or by the guard when the program is killed outright."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
from typing import Iterator

import pytest

from support.layout import MAC_TEXT
from support.sessions import sim, wait_until  # noqa: F401 (fixture)
from support.stream import TESTS_DIR
from tavro import Key, Session
from tavro_sim import SimulatedBox

CAPS, ESC = int(Key.CAPS_LOCK), int(Key.ESCAPE)
ONLY_POSIX = pytest.mark.skipif(os.name != "posix", reason="signals of POSIX")
READY_WITHIN_S = 20.0
CLEAN_WITHIN_S = 3.0

# Remaps caps lock to esc with a tap-hold key (so every key is masked) and a slower pointer, in a with
# block or bare, says "ready", then ends as told on stdin once the test has made it hold esc for the host.
PROGRAM = r"""
import contextlib, sys, time, tavro, tavro.remap
from support.own_sockets import free_udp_port
host, port, shape, guard = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "guard"
session = tavro.Session(host, port, "12345678", guard=guard)
config = '[main]\ncapslock = "esc"\nf = { tap = "f", hold = "lshift" }\n[mouse]\nscale = 0.5\n'
monitor_port = free_udp_port()
remapper = tavro.remap.Remapper(config, session, monitor_port)
# "bare": started, never stopped, no with block: the end of the program lets go all the same
with remapper if shape == "with" else contextlib.nullcontext():
    if shape == "bare":
        remapper.start()
    session.client.monitor(monitor_port)
    print("ready", flush=True)
    how = sys.stdin.readline().strip()
    if how == "exit":
        sys.exit(0)
    if how == "raise":
        raise LookupError("uncaught")
    time.sleep(30)  # a signal from the test ends it
"""


def _signal(name: str) -> int:
    return int(getattr(signal, name, 0))


SIGKILL = _signal("SIGKILL")


@pytest.fixture
def box(sim: SimulatedBox) -> Iterator[SimulatedBox]:  # noqa: F811
    with Session(sim.host, sim.port, MAC_TEXT, guard=False) as session:
        session.client.unmask_all()
        session.client.monitor(0)
    sim.physical(port=1)  # nothing held physically from an earlier test
    yield sim
    sim.physical(port=1)


WAYS_OUT = [
    # (how the test ends it: a signal, or a line on stdin; the exit status)
    pytest.param(0, "exit", 0, id="sys.exit"),
    pytest.param(0, "raise", 1, id="an uncaught exception"),
    pytest.param(_signal("SIGINT"), "", -_signal("SIGINT"), marks=ONLY_POSIX, id="Ctrl+C"),  # Python ends by it
    pytest.param(_signal("SIGTERM"), "", 128 + _signal("SIGTERM"), marks=ONLY_POSIX, id="SIGTERM"),
    pytest.param(SIGKILL, "", -SIGKILL, marks=ONLY_POSIX, id="SIGKILL: the guard"),
]


@pytest.mark.parametrize("shape", ["with", "bare"])
@pytest.mark.parametrize("sent, line, status", WAYS_OUT)
def test_nothing_stays_masked_or_held_however_the_program_ends(
    box: SimulatedBox, sent: int, line: str, status: int, shape: str
) -> None:
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS_DIR), os.environ.get("PYTHONPATH", "")]))
    process = subprocess.Popen(
        # only a kill needs the guard: every other way out must be the program's own clean-up
        [sys.executable, "-c", PROGRAM, box.host, str(box.port), shape, "guard" if sent == SIGKILL else "none"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, env=environment, start_new_session=True,
    )
    try:
        assert process.stdout is not None and process.stdin is not None
        ready, _, _ = select.select([process.stdout], [], [], READY_WITHIN_S)
        assert ready and process.stdout.readline().strip() == "ready", process.stderr
        box.physical(keys=[CAPS])  # to the port the program switched on
        assert wait_until(lambda: box.state().keys == (ESC,), CLEAN_WITHIN_S), box.state()
        state = box.state()
        assert len(state.masked_keys) > 200 and state.mouse_mask == 0x60
        if sent:
            os.kill(process.pid, sent)
        else:
            process.stdin.write(line + "\n")
            process.stdin.flush()
        process.wait(15)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)
    _, err = process.communicate(timeout=15)
    assert process.returncode == status, err

    def nothing_left() -> bool:
        state = box.state()
        return not state.masked_keys and state.mouse_mask == 0 and state.keys == () and state.modifiers == 0

    assert wait_until(nothing_left, CLEAN_WITHIN_S), (box.state(), err)
    assert "could not" not in err, err
