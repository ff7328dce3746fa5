"""Monitors stopping, dying and exiting under traffic, each in a child process.

Every case here would hang or crash the process without the care the listener
takes: the child runs with a time-out (it gets its stacks dumped and is killed
when it overruns), while this process floods the ports the child announces
with reports.
"""

from __future__ import annotations

import textwrap

import pytest

from monitor_support import ChildResult, run_child

PROMPT = 5.0  # seconds a child may take from announcing its ports to its end

PRELUDE = """\
import sys, threading, time
import monitor_support as support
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
def leave(mouse, keyboard):
    raise SystemExit(3)
others = [support.open_monitor(lambda mouse, keyboard: None) for _ in range({others})]
monitor, port = support.open_monitor(leave)
support.announce(port, *[other_port for _, other_port in others])
time.sleep(30)
print("the main thread outlived SystemExit")
"""


@pytest.mark.parametrize("others", [0, 2], ids=["alone", "with-other-monitors"])
def test_system_exit_from_a_callback_ends_the_process(others: int) -> None:
    result = child(SYSTEM_EXIT, others=str(others))
    assert_clean(result, 3)
    assert "outlived" not in result.stdout, result.describe()
    assert result.stderr == "", result.describe()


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
