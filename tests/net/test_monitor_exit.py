"""Monitors stopping, dying and exiting under traffic, each in a child process.

Every case here would hang or crash the process without the care the listener
takes: the child runs with a time-out (it gets its stacks dumped and is killed
when it overruns), while this process floods the ports the child announces
with reports.
"""

from __future__ import annotations

import textwrap
from pathlib import Path

import pytest

from support.monitor import ChildResult, run_child

PROMPT = 5.0  # seconds a child may take from announcing its ports to its end

PRELUDE = """\
import sys, threading, time
from support import monitor as support
import tavro_net
"""


def child(program: str, **parts: str) -> ChildResult:
    return run_child(PRELUDE + textwrap.dedent(program).format(**parts))


def assert_clean(result: ChildResult, status: int) -> None:
    assert result.returncode == status, result.describe()
    assert result.seconds < PROMPT, result.describe()
    for crash_sign in ("Fatal Python error", "terminate called", "Segmentation fault", "Aborted"):
        assert crash_sign not in result.stderr, result.describe()


# ---------------------------------------------------------------- stopping with a report in hand

REPORT_IN_HAND = """
{setup}
calls = []
first = threading.Event()
def callback(mouse, keyboard):
    calls.append(mouse.x)
    first.set()
    {callback_body}
monitor, port = support.open_monitor(callback)
support.announce(port)
assert first.wait(5), "no report arrived"
{hold_lock}
started = time.monotonic()
{stop}
print("stopped in", round(time.monotonic() - started, 4), "s")
delivered = len(calls)
time.sleep(0.3)  # the parent's traffic goes on
assert len(calls) == delivered, "a report was delivered after the monitor stopped"
"""

# The listener is inside the callback, which needs the lock back when its sleep ends.
IN_CALLBACK = dict(setup="", callback_body="time.sleep(0.02)", hold_lock="")
# The listener has received a report and waits for the lock that this busy thread
# keeps: a long switch interval stops the interpreter from handing it over.
WAITING_FOR_LOCK = dict(
    setup="sys.setswitchinterval(30.0)",
    callback_body="pass",
    hold_lock="end = time.monotonic() + 0.2\nwhile time.monotonic() < end: pass",
)


@pytest.mark.parametrize("stop", ["monitor.shutdown()", "del monitor"], ids=["shutdown", "release"])
@pytest.mark.parametrize("listener", [IN_CALLBACK, WAITING_FOR_LOCK], ids=["in-callback", "waiting-for-lock"])
def test_stopping_does_not_wait_on_a_listener_that_needs_the_lock(listener: dict[str, str], stop: str) -> None:
    result = child(REPORT_IN_HAND, stop=stop, **listener)
    assert_clean(result, 0)
    assert "stopped in" in result.stdout, result.describe()


# ---------------------------------------------------------------- stopping from the listener itself

FROM_CALLBACK = """
holder = []
calls = []
returned = threading.Event()
def callback(mouse, keyboard):
    calls.append(mouse.x)
    if holder:
        {action}
    returned.set()
monitor, port = support.open_monitor(callback)
holder.append(monitor)
del monitor
support.announce(port)
assert returned.wait(5), "the callback did not return"
time.sleep(0.3)  # the parent's traffic goes on
assert len(calls) == 1, "the stopped listener delivered %d reports" % len(calls)
while holder:
    assert holder.pop().shutdown() is None  # and released here, on the main thread
print("done")
"""


@pytest.mark.parametrize(
    "action", ["holder[0].shutdown()", "holder.clear()"], ids=["shutdown-in-callback", "last-reference-dropped-in-callback"]
)
def test_listener_can_stop_its_own_monitor(action: str) -> None:
    result = child(FROM_CALLBACK, action=action)
    assert_clean(result, 0)
    assert "done" in result.stdout, result.describe()


# ---------------------------------------------------------------- leaving the program

EXIT_WHILE_RUNNING = """
import ctypes
ctypes.pythonapi.Py_IncRef.argtypes = [ctypes.py_object]
arrivals = []
def make_callback():
    arrived = threading.Event()
    arrivals.append(arrived)
    def callback(mouse, keyboard):
        arrived.set()
        {callback_body}
    return callback
monitors = [support.open_monitor(make_callback()) for _ in range(3)]
for monitor, _ in monitors:
    {keep}
support.announce(*[port for _, port in monitors])
for arrived in arrivals:
    assert arrived.wait(5), "no report arrived"
print("leaving", flush=True)
{ending}
"""

ENDINGS = [
    pytest.param("pass", 0, id="normal-exit"),
    pytest.param("raise RuntimeError('main thread failed')", 1, id="uncaught-exception"),
]


@pytest.mark.parametrize("ending, status", ENDINGS)
# A callback that sleeps briefly gives up and takes back the lock all the time,
# so a listener still running at exit meets the interpreter being torn down.
@pytest.mark.parametrize("callback_body", ["pass", "time.sleep(0.001)"], ids=["quick-callback", "sleeping-callback"])
@pytest.mark.parametrize(
    "keep",
    ["pass", "ctypes.pythonapi.Py_IncRef(monitor)"],
    ids=["released-at-exit", "never-released"],
)
def test_program_exits_promptly_while_monitors_run(ending: str, status: int, callback_body: str, keep: str) -> None:
    result = child(EXIT_WHILE_RUNNING, ending=ending, callback_body=callback_body, keep=keep)
    assert_clean(result, status)
    assert "leaving" in result.stdout, result.describe()
    if status == 0:
        assert result.stderr == "", result.describe()
    else:
        assert result.stderr.count("Traceback (most recent call last):") == 1, result.describe()
        assert "RuntimeError: main thread failed" in result.stderr, result.describe()


SYSTEM_EXIT = """
import atexit
atexit.register(lambda: print("atexit hook ran", flush=True))
written = open({path!r}, "w")  # buffered: only a normal exit flushes it
written.write("written before the exit")
def worker():
    time.sleep(1.0)
    print("non-daemon thread finished", flush=True)
threading.Thread(target=worker).start()  # a normal exit waits for it
waiting_from = [float("inf")]
def leave(code):
    def callback(mouse, keyboard):
        if time.monotonic() >= waiting_from[0]:  # once the main thread is surely in its wait
            raise SystemExit(code)
    return callback
leaving = [support.open_monitor(leave(code)) for code in {codes}]
others = [support.open_monitor(lambda mouse, keyboard: None) for _ in range(2)]
try:
    support.announce(*[port for _, port in leaving + others])
    waiting_from[0] = time.monotonic() + 0.3
    {wait}
    print("the main thread outlived SystemExit")
finally:
    print("finally ran", flush=True)
"""

# What the main thread is doing when a callback raises SystemExit.
MAIN_THREAD_WAITS = {
    "running-python": "for _ in range(3000): time.sleep(0.01)",
    "waiting-for-an-event": "threading.Event().wait(30)",
    "joining-a-thread": "waiter = threading.Thread(target=time.sleep, args=(30,), daemon=True); waiter.start(); waiter.join()",
}


@pytest.mark.parametrize("wait", MAIN_THREAD_WAITS.values(), ids=MAIN_THREAD_WAITS.keys())
@pytest.mark.parametrize("codes", [[3], [5, 7]], ids=["one-exit", "two-exits-at-once"])
def test_system_exit_from_a_callback_ends_the_process_as_sys_exit_in_the_main_thread_would(
    wait: str, codes: list[int], tmp_path: Path
) -> None:
    written = tmp_path / "written.txt"
    result = child(SYSTEM_EXIT, path=str(written), codes=repr(codes), wait=wait)
    assert result.returncode in codes, result.describe()
    assert result.seconds < PROMPT, result.describe()
    assert result.stderr == "", result.describe()
    # raised in the main thread: its finally block ran, files were flushed, threads joined, exit hooks ran once
    assert "finally ran" in result.stdout and "outlived" not in result.stdout, result.describe()
    assert written.read_text() == "written before the exit"
    assert "non-daemon thread finished" in result.stdout, result.describe()
    assert result.stdout.count("atexit hook ran") == 1, result.describe()


def test_system_exit_from_a_callback_ends_the_process_when_the_main_thread_cannot_take_it(tmp_path: Path) -> None:
    # A main thread in a long sleep does not run Python until it wakes: after
    # the documented bound (2 s) the process ends from the listener instead,
    # with the status, exit hooks run once, and the standard streams flushed.
    result = child(SYSTEM_EXIT, path=str(tmp_path / "written.txt"), codes="[3]", wait="time.sleep(30)")
    assert_clean(result, 3)
    assert result.stderr == "", result.describe()
    assert "outlived" not in result.stdout and "finally ran" not in result.stdout, result.describe()
    assert result.stdout.count("atexit hook ran") == 1, result.describe()


# ---------------------------------------------------------------- callbacks that block, and Ctrl+C

BLOCKED_AT_EXIT = """
import queue
inbox = queue.Queue(maxsize=4)
calls = []
def callback(mouse, keyboard):
    calls.append(mouse.x)
    {block}
monitor, port = support.open_monitor(callback)
support.announce(port)
deadline = time.monotonic() + 5
while len(calls) < {blocked_at} and time.monotonic() < deadline:  # that call blocks for ever
    time.sleep(0.01)
print("leaving after", len(calls), "reports", flush=True)
"""


@pytest.mark.parametrize(
    "block, blocked_at",
    [("inbox.put(mouse.x)", 5), ("time.sleep(3600)", 1)],
    ids=["queue-nobody-drains-any-more", "sleeping-for-an-hour"],
)
def test_program_exits_promptly_while_a_callback_is_blocked_for_ever(block: str, blocked_at: int) -> None:
    result = child(BLOCKED_AT_EXIT, block=block, blocked_at=str(blocked_at))
    assert_clean(result, 0)
    assert result.stderr == "", result.describe()


INTERRUPTED_WAIT = """
import os, signal
release = threading.Event()
arrived = threading.Event()
def callback(mouse, keyboard):
    arrived.set()
    release.wait(30)
monitor, port = support.open_monitor(callback)
support.announce(port)
assert arrived.wait(5), "no report arrived"
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()  # Ctrl+C
try:
    {stop}
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        pass
    print("not interrupted")
except KeyboardInterrupt:
    print("interrupted", flush=True)
tavro_net.TavroNetMonitor(port, print).shutdown()
print("port free", flush=True)
release.set()
"""


@pytest.mark.parametrize("stop", ["monitor.shutdown()", "del monitor"], ids=["shutdown", "release"])
def test_ctrl_c_ends_a_wait_for_a_callback_and_leaves_the_monitor_stopped(stop: str) -> None:
    result = child(INTERRUPTED_WAIT, stop=stop)
    assert_clean(result, 0)
    assert result.stdout.split("\n")[1:3] == ["interrupted", "port free"], result.describe()


EACH_STOPS_THE_OTHER = """
both_inside = threading.Barrier(2)
returned = []
monitors = {{}}
def stopping(other):
    def callback(mouse, keyboard):
        if other in monitors:
            both_inside.wait(5)
            monitors.pop(other).shutdown()
            returned.append(other)
    return callback
a, port_a = support.open_monitor(stopping("b"))
b, port_b = support.open_monitor(stopping("a"))
monitors.update(a=a, b=b)
support.announce(port_a, port_b)
deadline = time.monotonic() + 5
while len(returned) < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
assert sorted(returned) == ["a", "b"], "callbacks still inside shutdown(): %s returned" % returned
for port in (port_a, port_b):
    tavro_net.TavroNetMonitor(port, print).shutdown()  # free again
print("done")
"""


def test_two_callbacks_stopping_each_others_monitor_both_return() -> None:
    result = child(EACH_STOPS_THE_OTHER)
    assert_clean(result, 0)
    assert "done" in result.stdout, result.describe()


# ---------------------------------------------------------------- monitors made after the exit hook

# The module's exit hook has run when these monitors are made, so they are
# running as the interpreter finalizes, with a callback that lets go of the
# lock: the interpreter ends their thread inside it. That unwinding crashed
# the process in about half the runs, so each case runs many times.
LATE_MONITORS = {
    "atexit-handler-registered-before-the-import": """
import atexit, threading, time
def late_monitor():
    from support import monitor as support
    arrived = threading.Event()
    def callback(mouse, keyboard):
        arrived.set()
        time.sleep(0.001)
    global late
    late, port = support.open_monitor(callback)
    support.announce(port)
    arrived.wait(5)
atexit.register(late_monitor)  # atexit runs it after the module's own hook
import tavro_net
""",
    "daemon-thread-reconnecting": PRELUDE
    + """
port = support.free_udp_port()
arrived = threading.Event()
def callback(mouse, keyboard):
    arrived.set()
    time.sleep(0.002)
def reconnect_for_ever():
    while True:
        try:
            monitor = tavro_net.TavroNetMonitor(port, callback)
        except RuntimeError:
            continue
        time.sleep(0.003)
        monitor.shutdown()
threading.Thread(target=reconnect_for_ever, daemon=True).start()
support.announce(port)
arrived.wait(5)
time.sleep(0.05)
""",
}
CRASH_RUNS = 12


@pytest.mark.parametrize("program", LATE_MONITORS.values(), ids=LATE_MONITORS.keys())
def test_monitors_running_as_the_interpreter_finalizes_never_crash_the_exit(program: str) -> None:
    for _ in range(CRASH_RUNS):
        result = run_child(program)
        assert_clean(result, 0)


# ---------------------------------------------------------------- many monitors

MANY_MONITORS = """
monitors = [support.open_monitor(lambda mouse, keyboard: None)[0] for _ in range(200)]
support.announce()
started = time.monotonic()
{stop}
print("stopped in", round(time.monotonic() - started, 3), "s", flush=True)
"""


@pytest.mark.parametrize(
    "stop", ["for monitor in monitors: monitor.shutdown()", "pass"], ids=["shutdown-loop", "at-exit"]
)
def test_two_hundred_monitors_stop_within_about_one_receive_wait(stop: str) -> None:
    # One after another, each stop used to wait out its receive time-out: 13 s in all.
    result = child(MANY_MONITORS, stop=stop)
    assert_clean(result, 0)
    assert float(result.stdout.split()[-2]) < 3.0, result.describe()
    assert result.seconds < 3.0, result.describe()


# ---------------------------------------------------------------- nothing left behind

START_STOP_UNDER_TRAFFIC = """
ROUNDS = 300
events = [threading.Event(), threading.Event()]
callbacks = [lambda mouse, keyboard, event=event: event.set() for event in events]
ports = []
for callback in callbacks:
    monitor, port = support.open_monitor(callback)
    monitor.shutdown()
    ports.append(port)
del monitor
support.announce(*ports)

def one_round(number):
    for event in events:
        event.clear()
    # The ports are the same every round: each must be free again once its monitor stops.
    monitors = [tavro_net.TavroNetMonitor(port, callback) for port, callback in zip(ports, callbacks)]
    for event in events:
        assert event.wait(5), "no report in round %d" % number
    if number % 3 != 1:
        for monitor in monitors:
            assert monitor.shutdown() is None
    if number % 3 == 2:
        for monitor in monitors:
            assert monitor.shutdown() is None
    # number % 3 == 1: dropping the last reference stops them

one_round(0)  # whatever the first monitor sets up once for the process is in place now
before = (support.thread_count(), threading.active_count(), support.fd_count())
started = time.monotonic()
for number in range(1, ROUNDS + 1):
    one_round(number)
print("rounds", ROUNDS, "in", round(time.monotonic() - started, 2), "s")
after = (support.thread_count(), threading.active_count(), support.fd_count())
assert after == before, "threads, Python threads, descriptors: before %s, after %s" % (before, after)
"""


def test_starting_and_stopping_under_traffic_leaves_nothing_behind() -> None:
    result = run_child(PRELUDE + START_STOP_UNDER_TRAFFIC, timeout=30.0)
    assert result.returncode == 0, result.describe()
    assert result.stderr == "", result.describe()
    assert "rounds 300" in result.stdout, result.describe()
