"""The box process starts, stops, and never outlives its parent."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
import time

import pytest
from support import sim_wire as w
from support.own_sockets import free_udp_port

from tavro_sim import SimulatedBox


def alive(pid: int) -> bool:
    """True while the process exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until_gone(pid: int, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.02)
    return not alive(pid)


pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")


def test_stop_ends_the_box_process_and_frees_its_port() -> None:
    box = SimulatedBox().start()
    pid, port = box.pid, box.port
    assert alive(pid)
    box.stop()
    box.stop()  # a second stop does nothing
    assert not alive(pid)
    again = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    again.bind((w.LOOPBACK, port))
    again.close()


def test_context_manager_stops_the_box_on_error() -> None:
    with pytest.raises(KeyError):
        with SimulatedBox() as box:
            pid = box.pid
            raise KeyError("boom")
    assert not alive(pid)


def test_a_stopped_box_refuses_calls() -> None:
    box = SimulatedBox()
    with pytest.raises(RuntimeError, match="not running"):
        box.port
    box.start().stop()
    with pytest.raises(RuntimeError, match="not running"):
        box.state()


def test_a_busy_port_fails_the_start() -> None:
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    taken.bind((w.LOOPBACK, 0))
    try:
        with pytest.raises(RuntimeError, match="cannot listen"):
            SimulatedBox(port=taken.getsockname()[1]).start()
    finally:
        taken.close()


def test_a_fixed_port_is_used() -> None:
    port = free_udp_port()
    with SimulatedBox(port=port) as box:
        assert (box.host, box.port) == (w.LOOPBACK, port)


def test_box_process_that_dies_is_reported(box: SimulatedBox) -> None:
    os.kill(box.pid, signal.SIGKILL)
    assert wait_until_gone(box.pid, 2.0)
    with pytest.raises(RuntimeError, match="stopped"):
        box.state()


PARENT = """
import sys, time
from tavro_sim import SimulatedBox
box = SimulatedBox().start()
print(box.pid, flush=True)
time.sleep(60)
"""


@pytest.mark.parametrize("ending", ["killed", "exits_without_stop"])
def test_box_process_ends_with_its_parent(ending: str) -> None:
    script = PARENT if ending == "killed" else PARENT.replace("time.sleep(60)", "")
    parent = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    child_pid = None
    try:
        assert parent.stdout is not None
        child_pid = int(parent.stdout.readline())
        if ending == "killed":
            parent.kill()
        parent.wait(10)
        assert wait_until_gone(child_pid, 3.0)
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait(5)
        if child_pid is not None and alive(child_pid):
            os.kill(child_pid, signal.SIGKILL)  # an orphan this test made


FORKS_WHILE_BUSY = """
import os, sys, threading, time
from tavro_sim import SimulatedBox
box = SimulatedBox().start()
# a call in flight holds the handle's lock (and its reader thread is busy) at the fork
busy = threading.Thread(target=box.wait_for, args=(10**6, 2.0))
busy.start()
deadline = time.monotonic() + 5.0
while not box._process._lock.locked() and time.monotonic() < deadline:
    time.sleep(0.01)
print("parent: lock held at the fork:", box._process._lock.locked(), flush=True)
pid = os.fork()
if pid == 0:
    try:
        box.state()
        print("child: call went through", flush=True)
    except RuntimeError as error:
        print("child:", error, flush=True)
    sys.exit(0)  # an ordinary exit: atexit runs the box's finalizer in the child
deadline = time.monotonic() + 10.0
while time.monotonic() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
    time.sleep(0.02)
else:
    if time.monotonic() >= deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("parent: child hung", flush=True)
busy.join(10.0)
print("parent: box pid", box.pid, "alive with", box.state().commands, "commands", flush=True)
box.stop()
"""


def test_a_forked_child_exits_without_touching_its_parents_box() -> None:
    completed = subprocess.run(
        [sys.executable, "-c", FORKS_WHILE_BUSY], capture_output=True, text=True, timeout=60, check=False
    )
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    assert lines[0] == "parent: lock held at the fork: True", lines
    assert lines[1].startswith("child: the software box belongs to process "), lines
    # the child neither hung in the finalizer nor stopped the box: the parent still uses it
    assert len(lines) == 3 and lines[2].startswith("parent: box pid ") and lines[2].endswith("alive with 0 commands")
