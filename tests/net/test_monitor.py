"""The monitor in this process: report decoding, the records, the listener's
lifecycle, and delivery while other threads keep the interpreter lock.

Reports are sent from the test over loopback to a port the test chose. Every
test here waits until all it sent has been delivered before the monitor stops,
so a monitor that cannot stop with a report in hand does not hang this
session: those cases run in child processes (test_monitor_exit.py).
"""

from __future__ import annotations

import contextlib
import gc
import json
import queue
import signal
import socket
import sys
import threading
import time
import weakref
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import pytest

from support import monitor as support
import tavro_net
from support.layout import MAC_TEXT
from support.monitor import NumberedStream, number_of, numbered, report
from tavro_sim import SimulatedBox

DELIVERY_WAIT = 5.0  # a report on loopback takes well under a millisecond
QUIET_WAIT = 0.3  # long enough for a stray report to arrive if one were coming

Call = Tuple[Tuple[Any, ...], Dict[str, Any]]
Records = Tuple[Any, Any]


class Recorder:
    """A callback that keeps every call it receives, in order."""

    def __init__(self) -> None:
        self.calls: queue.Queue[Call] = queue.Queue()

    def __call__(self, *args: Any, **kwargs: Any) -> None:
        self.calls.put((args, kwargs))

    def next_call(self) -> Call:
        try:
            return self.calls.get(timeout=DELIVERY_WAIT)
        except queue.Empty:
            raise AssertionError(f"no report delivered within {DELIVERY_WAIT} s") from None

    def next_records(self) -> Records:
        args, kwargs = self.next_call()
        assert kwargs == {}
        assert len(args) == 2
        return args[0], args[1]

    def assert_quiet(self) -> None:
        with pytest.raises(queue.Empty):
            self.calls.get(timeout=QUIET_WAIT)


class Sender:
    def __init__(self) -> None:
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, port: int, datagram: bytes) -> None:
        self._socket.sendto(datagram, (support.LOOPBACK, port))

    def close(self) -> None:
        self._socket.close()


class Decoder:
    """One long-lived monitor that decodes the datagrams a test hands it."""

    def __init__(self, port: int, recorder: Recorder, sender: Sender) -> None:
        self.port = port
        self.recorder = recorder
        self._sender = sender

    def send(self, datagram: bytes) -> None:
        self._sender.send(self.port, datagram)

    def decode(self, datagram: bytes) -> Records:
        self.send(datagram)
        return self.recorder.next_records()


class Monitors:
    """Opens monitors for one test and stops whatever is left at its end."""

    def __init__(self) -> None:
        self._opened: List[Any] = []

    def open(self, callback: object) -> Tuple[Any, int]:
        monitor, port = support.open_monitor(callback)
        self._opened.append(monitor)
        return monitor, port

    def open_on(self, port: int, callback: object) -> Any:
        monitor = tavro_net.TavroNetMonitor(port, callback)
        self._opened.append(monitor)
        return monitor

    def stop_all(self) -> None:
        for monitor in self._opened:
            monitor.shutdown()


@pytest.fixture(scope="module")
def sender() -> Iterator[Sender]:
    sender = Sender()
    yield sender
    sender.close()


@pytest.fixture(scope="module")
def shared_monitor(sender: Sender) -> Iterator[Decoder]:
    recorder = Recorder()
    monitor, port = support.open_monitor(recorder)
    yield Decoder(port, recorder, sender)
    monitor.shutdown()


@pytest.fixture
def decoder(shared_monitor: Decoder) -> Iterator[Decoder]:
    shared_monitor.recorder.calls = queue.Queue()
    yield shared_monitor
    # A test that leaves a report undelivered has seen more than it expected.
    assert shared_monitor.recorder.calls.empty()


@pytest.fixture
def decode(decoder: Decoder) -> Callable[[bytes], Records]:
    return decoder.decode


@pytest.fixture
def monitors() -> Iterator[Monitors]:
    opened = Monitors()
    yield opened
    opened.stop_all()


def fields(mouse: Any, keyboard: Any) -> Tuple[Any, ...]:
    return (mouse.buttons, mouse.x, mouse.y, mouse.wheel, keyboard.buttons, keyboard.data)


def sample(*, byte0: int = 0, byte8: int = 0, size: int = 20) -> bytes:
    """One report with every field distinct; SAMPLE_FIELDS holds its values decoded by hand."""
    return report(
        mouse_buttons=0x12,
        x=0x3456,
        y=0x789A,
        wheel=0xBCDE,
        keyboard_buttons=0xF0,
        keys=bytes(range(10, 20)),
        byte0=byte0,
        byte8=byte8,
        size=size,
        filler=0xEE,
    )


SAMPLE_FIELDS = (0x12, 13398, 30874, -17186, 240, list(range(10, 20)))


# ---------------------------------------------------------------- decoding


@pytest.mark.parametrize("size", [20, 21, 1024, 4000], ids=["exact", "one-more", "buffer-size", "beyond-buffer"])
def test_datagram_of_20_bytes_or_more_is_decoded_from_its_first_20(decode: Callable[[bytes], Records], size: int) -> None:
    assert fields(*decode(sample(size=size))) == SAMPLE_FIELDS


@pytest.mark.parametrize("size", [0, 1, 19])
def test_datagram_shorter_than_20_bytes_is_ignored(decoder: Decoder, size: int) -> None:
    decoder.send(report(x=0x1111, size=size))
    # Reports are delivered in arrival order, so the next one delivered is the 20-byte one.
    mouse, _ = decoder.decode(report(x=0x2222))
    assert mouse.x == 0x2222


SIGNED_WORDS = [
    pytest.param(0x0000, 0, id="zero"),
    pytest.param(0x0001, 1, id="one"),
    pytest.param(0x0102, 258, id="low-byte-first"),
    pytest.param(0x7FFF, 32767, id="largest"),
    pytest.param(0x8000, -32768, id="smallest"),
    pytest.param(0xFEFF, -257, id="negative-low-byte-first"),
    pytest.param(0xFFFF, -1, id="minus-one"),
]


@pytest.mark.parametrize("raw, value", SIGNED_WORDS)
@pytest.mark.parametrize("field", ["x", "y", "wheel"])
def test_motion_fields_are_signed_16_bit_little_endian(
    decode: Callable[[bytes], Records], field: str, raw: int, value: int
) -> None:
    # The other two fields hold their own distinct values, so a field read from the wrong offset shows.
    words = {"x": 0x1111, "y": 0x2222, "wheel": 0x3333, field: raw}
    expected = {"x": 4369, "y": 8738, "wheel": 13107, field: value}
    mouse, _ = decode(report(x=words["x"], y=words["y"], wheel=words["wheel"]))
    assert (mouse.x, mouse.y, mouse.wheel) == (expected["x"], expected["y"], expected["wheel"])


@pytest.mark.parametrize("byte", [0x00, 0x01, 0x7F, 0x80, 0xFF])
def test_button_bytes_are_passed_through_unsigned(decode: Callable[[bytes], Records], byte: int) -> None:
    mouse, keyboard = decode(report(mouse_buttons=byte, keyboard_buttons=0xFF - byte))
    assert (mouse.buttons, keyboard.buttons) == (byte, 255 - byte)


def test_key_bytes_are_copied_in_order(decode: Callable[[bytes], Records]) -> None:
    keys = bytes([0x00, 0x01, 0x04, 0x2C, 0x7F, 0x80, 0xE0, 0xE7, 0xFE, 0xFF])
    _, keyboard = decode(report(keys=keys))
    assert keyboard.data == [0, 1, 4, 44, 127, 128, 224, 231, 254, 255]


@pytest.mark.parametrize("byte0, byte8", [(0xFF, 0x00), (0x00, 0xFF), (0x5A, 0xA5)])
def test_bytes_0_and_8_have_no_effect(decode: Callable[[bytes], Records], byte0: int, byte8: int) -> None:
    assert fields(*decode(sample(byte0=byte0, byte8=byte8))) == SAMPLE_FIELDS


def test_callback_receives_mouse_then_keyboard_positionally(decoder: Decoder) -> None:
    decoder.send(sample())
    args, kwargs = decoder.recorder.next_call()
    assert kwargs == {}
    assert [type(record) for record in args] == [tavro_net.HardMouse, tavro_net.HardKeyboard]


def test_reports_are_delivered_in_arrival_order(decoder: Decoder) -> None:
    count = 100  # well within the socket's receive buffer
    for sequence in range(count):
        decoder.send(report(x=sequence, wheel=0xFFFF - sequence))
    delivered = [decoder.recorder.next_records()[0] for _ in range(count)]
    assert [(mouse.x, mouse.wheel) for mouse in delivered] == [(n, -1 - n) for n in range(count)]


# ---------------------------------------------------------------- records


def test_keyboard_data_is_a_fresh_list_of_ten_ints_on_every_read(decode: Callable[[bytes], Records]) -> None:
    _, keyboard = decode(report(keys=bytes(range(1, 11))))
    first, second = keyboard.data, keyboard.data
    assert type(first) is list and [type(value) for value in first] == [int] * 10
    assert first == second == list(range(1, 11))
    assert first is not second
    first[0] = 99
    first.append(11)
    assert keyboard.data == list(range(1, 11))


RECORD_ATTRIBUTES = [(0, "buttons"), (0, "x"), (0, "y"), (0, "wheel"), (1, "buttons"), (1, "data")]


@pytest.mark.parametrize("index, attribute", RECORD_ATTRIBUTES)
def test_record_attributes_are_read_only(decode: Callable[[bytes], Records], index: int, attribute: str) -> None:
    record = decode(sample())[index]
    before = getattr(record, attribute)
    with pytest.raises(AttributeError):
        setattr(record, attribute, 1)
    with pytest.raises(AttributeError):
        delattr(record, attribute)
    assert getattr(record, attribute) == before


def test_records_take_no_new_attributes(decode: Callable[[bytes], Records]) -> None:
    for record in decode(report()):
        with pytest.raises(AttributeError):
            record.extra = 1


@pytest.mark.parametrize("record_class", [tavro_net.HardMouse, tavro_net.HardKeyboard])
@pytest.mark.parametrize("args", [(), (0, 0, 0, 0)])
def test_records_cannot_be_constructed(record_class: Any, args: Tuple[int, ...]) -> None:
    with pytest.raises(TypeError, match=r"^No constructor defined$"):
        record_class(*args)


def test_records_outlive_their_monitor(sender: Sender) -> None:
    recorder = Recorder()
    monitor, port = support.open_monitor(recorder)
    sender.send(port, sample())
    records = recorder.next_records()
    monitor.shutdown()
    del monitor
    assert fields(*records) == SAMPLE_FIELDS


@pytest.mark.parametrize("keep", ["nothing", "mouse", "keyboard", "arguments"])
def test_records_a_callback_keeps_never_change_afterwards(monitors: Monitors, keep: str) -> None:
    # The reports queue up behind a held first callback and are delivered in one batch, where the
    # records of one report may be reused for the next only if the callback kept none of them.
    count = 200
    inside, release = threading.Event(), threading.Event()
    seen: List[Tuple[int, List[int]]] = []
    kept: List[Any] = []

    def callback(*arguments: Any) -> None:
        mouse, keyboard = arguments
        seen.append((number_of(mouse), keyboard.data))
        kept.append({"nothing": None, "mouse": mouse, "keyboard": keyboard, "arguments": arguments}[keep])
        if len(seen) == 1:
            inside.set()
            release.wait(10)

    _, port = monitors.open(callback)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        datagrams = [report(x=n, keys=bytes([n % 256]) * 10) for n in range(count)]
        sender.sendto(datagrams[0], (support.LOOPBACK, port))
        assert inside.wait(DELIVERY_WAIT)
        support.send_taken(sender, port, datagrams[1:])
        release.set()
        deadline = time.monotonic() + DELIVERY_WAIT
        while len(seen) < count and time.monotonic() < deadline:
            time.sleep(0.005)
    assert seen == [(n, [n % 256] * 10) for n in range(count)]
    if keep == "mouse":
        assert [number_of(mouse) for mouse in kept] == list(range(count))
    elif keep == "keyboard":
        assert [keyboard.data for keyboard in kept] == [[n % 256] * 10 for n in range(count)]
    elif keep == "arguments":
        assert [(number_of(mouse), keyboard.data[0]) for mouse, keyboard in kept] == [(n, n % 256) for n in range(count)]


# ---------------------------------------------------------------- lifecycle


def test_shutdown_returns_none_every_time(monitors: Monitors) -> None:
    monitor, _ = monitors.open(Recorder())
    assert monitor.shutdown() is None
    assert monitor.shutdown() is None


def test_shutdown_without_traffic_returns_within_one_receive_wait(
    monitors: Monitors, record_property: Callable[[str, object], None]
) -> None:
    recorder = Recorder()
    monitor, _ = monitors.open(recorder)
    time.sleep(0.25)  # the listener is now inside a 100 ms receive wait
    started = time.monotonic()
    monitor.shutdown()
    elapsed = time.monotonic() - started
    record_property("shutdown_seconds", round(elapsed, 4))
    assert elapsed < 1.0
    assert recorder.calls.empty()


SIGNAL_MASKS = """
import json, os, threading, time
from support.monitor import open_monitor

def blocked(task):
    with open(f"/proc/self/task/{task}/status") as status:
        return next(int(line.split()[1], 16) for line in status if line.startswith("SigBlk:"))

def asleep(task):
    with open(f"/proc/self/task/{task}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "S"

main = str(threading.get_native_id())
before, main_before = set(os.listdir("/proc/self/task")), blocked(main)
monitor, port = open_monitor(lambda mouse, keyboard: None)
started = set(os.listdir("/proc/self/task")) - before
# Every new thread blocks everything until it first runs, and a busy machine may
# not have run one yet: read the masks once each thread was seen waiting.
for _ in range(200):
    if all(asleep(task) for task in started):
        break
    time.sleep(0.01)
print(json.dumps({"main": [main_before, blocked(main)], "started": [blocked(task) for task in started]}))
monitor.shutdown()
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_signals_sent_to_the_process_never_land_on_the_monitor_threads() -> None:
    # A Ctrl+C taken by a monitor thread only notes the signal for Python: the main
    # thread, asleep in time.sleep, slept on. The threads leave signals to the program's.
    # In a child of its own: the test run's fault-handler thread comes and goes.
    result = support.run_child(SIGNAL_MASKS)
    assert result.returncode == 0, result.describe()
    masks = json.loads(result.stdout)
    assert masks["main"][0] == masks["main"][1], masks  # the starter's own mask is back as it was
    assert len(masks["started"]) == 2, masks  # the receiving thread and the delivering one
    for blocked in masks["started"]:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGCHLD):
            assert blocked >> (number - 1) & 1, signal.Signals(number).name
        for fault in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGABRT):
            assert not blocked >> (fault - 1) & 1, signal.Signals(fault).name


def test_nothing_is_delivered_after_shutdown_returns(monitors: Monitors, sender: Sender) -> None:
    recorder = Recorder()
    monitor, port = monitors.open(recorder)
    sender.send(port, report())
    recorder.next_call()
    monitor.shutdown()
    for _ in range(5):
        sender.send(port, report())
    recorder.assert_quiet()


@pytest.mark.parametrize("stop", ["shutdown", "del"])
def test_port_is_free_again_as_soon_as_the_monitor_stops(monitors: Monitors, sender: Sender, stop: str) -> None:
    monitor, port = support.open_monitor(Recorder())
    if stop == "shutdown":
        monitor.shutdown()
    del monitor
    recorder = Recorder()
    monitors.open_on(port, recorder)
    sender.send(port, report(x=7))
    assert recorder.next_records()[0].x == 7


def _taken_by_monitor(port: int, monitors: Monitors, cleanup: contextlib.ExitStack) -> None:
    monitors.open_on(port, Recorder())


def _taken_by_socket(port: int, monitors: Monitors, cleanup: contextlib.ExitStack) -> None:
    holder = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    holder.bind(("0.0.0.0", port))


@pytest.mark.parametrize("take", [_taken_by_monitor, _taken_by_socket], ids=["monitor", "plain-socket"])
def test_monitor_on_a_taken_port_fails_and_leaves_nothing_open(
    monitors: Monitors, take: Callable[[int, Monitors, contextlib.ExitStack], None]
) -> None:
    with contextlib.ExitStack() as cleanup:
        for _ in range(support.PORT_ATTEMPTS):
            port = support.free_udp_port()
            try:
                take(port, monitors, cleanup)
                break
            except (OSError, RuntimeError):
                continue
        else:
            pytest.fail("found no free port to take")
        callback = Recorder()
        references, threads, descriptors = sys.getrefcount(callback), support.thread_count(), support.fd_count()
        with pytest.raises(RuntimeError) as raised:
            tavro_net.TavroNetMonitor(port, callback)
        assert type(raised.value) is RuntimeError
        assert raised.value.args == ("Failed to create socket",)
        assert (sys.getrefcount(callback), support.fd_count()) == (references, descriptors)
        # A thread of an earlier test may still be ending; a refused monitor must start none.
        assert support.thread_count() <= threads


def test_port_zero_is_accepted(monitors: Monitors) -> None:
    monitor = monitors.open_on(0, Recorder())
    assert monitor.shutdown() is None


def test_constructor_takes_keywords(monitors: Monitors) -> None:
    monitor = tavro_net.TavroNetMonitor(port=0, callback=Recorder())
    assert monitor.shutdown() is None


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((65536, print), OverflowError, r"^out of range integral type conversion attempted$"),
        ((-1, print), OverflowError, r"^out of range integral type conversion attempted$"),
        ((2**40, print), OverflowError, None),
        (("5000", print), TypeError, r"^argument 'port': "),
        ((), TypeError, r"^TavroNetMonitor\.__new__\(\) missing 2 required positional arguments: 'port' and 'callback'$"),
        ((5000,), TypeError, r"^TavroNetMonitor\.__new__\(\) missing 1 required positional argument: 'callback'$"),
        ((5000, print, 3), TypeError, r"^TavroNetMonitor\.__new__\(\) takes 2 positional arguments but 3 were given$"),
    ],
    ids=["port-too-large", "port-negative", "port-beyond-int32", "port-not-int", "nothing", "no-callback", "too-many"],
)
def test_constructor_rejects_bad_arguments(args: Tuple[Any, ...], error: type, message: Optional[str]) -> None:
    threads = support.thread_count()
    with pytest.raises(error, match=message):
        tavro_net.TavroNetMonitor(*args)
    # A thread of an earlier test may still be ending; a refused monitor must start none.
    assert support.thread_count() <= threads


def test_monitor_releases_its_callback(sender: Sender) -> None:
    recorder = Recorder()
    still_held = weakref.ref(recorder)
    monitor, port = support.open_monitor(recorder)
    sender.send(port, report())
    recorder.next_call()
    del recorder
    monitor.shutdown()
    # A reference the listener drops without the interpreter lock is released the
    # next time the module takes the lock: give it a few such occasions.
    for _ in range(3):
        if still_held() is None:
            break
        tavro_net.TavroNetMonitor(0, None).shutdown()
    assert still_held() is None


# ---------------------------------------------------------------- failing callbacks


class FailingCallback:
    """Raises for the first `failures` reports, then records quietly."""

    def __init__(self, failures: int) -> None:
        self.failures = failures
        self.seen = 0
        self.recorder = Recorder()

    def __call__(self, mouse: Any, keyboard: Any) -> None:
        self.seen += 1
        self.recorder(mouse, keyboard)
        if self.seen <= self.failures:
            raise ValueError(f"bad report {self.seen}")


def test_callback_exceptions_are_printed_and_the_listener_carries_on(
    monitors: Monitors, sender: Sender, capfd: pytest.CaptureFixture[str]
) -> None:
    failures = 3
    callback = FailingCallback(failures)
    _, port = monitors.open(callback)
    last_value = getattr(sys, "last_value", None)
    for _ in range(failures + 1):
        sender.send(port, report())
    # Reports are handled one after another, so once the last one is in, every
    # earlier exception has been printed.
    for _ in range(failures + 1):
        callback.recorder.next_call()
    errors = capfd.readouterr().err
    assert errors.count("Traceback (most recent call last):") == failures
    positions = [errors.find(f"ValueError: bad report {n}\n") for n in range(1, failures + 1)]
    assert -1 not in positions and positions == sorted(positions), errors
    assert "in __call__" in errors  # the traceback reaches into the callback
    assert getattr(sys, "last_value", None) is last_value


def test_non_callable_callback_gives_a_printed_type_error_per_report(
    monitors: Monitors, sender: Sender, capfd: pytest.CaptureFixture[str]
) -> None:
    reports = 3
    _, port = monitors.open(42)  # not examined when the monitor is made
    for _ in range(reports):
        sender.send(port, report())
    expected = "TypeError: 'int' object is not callable"
    errors = ""
    deadline = time.monotonic() + DELIVERY_WAIT
    while errors.count(expected) < reports and time.monotonic() < deadline:
        time.sleep(0.01)
        errors += capfd.readouterr().err
    assert errors.count(expected) == reports, errors


# ---------------------------------------------------------------- while the lock is held elsewhere

QUEUE_CAPACITY = 65536  # the documented bound of a monitor's queue


class Numbers:
    """A callback that keeps the stream number of every report, in order."""

    def __init__(self) -> None:
        self.numbers: List[int] = []

    def __call__(self, mouse: Any, keyboard: Any) -> None:
        self.numbers.append(number_of(mouse))

    def wait_for(self, count: int, timeout: float = 20.0) -> List[int]:
        deadline = time.monotonic() + timeout
        while len(self.numbers) < count and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.numbers


def _wait_out_a_silent_box(client: Any, box: SimulatedBox, stream: NumberedStream) -> None:
    box.set_fault("silent")
    with pytest.raises(RuntimeError, match="^Network receive timeout$"):
        client.mouse_move(1, 1)  # keeps the lock for 3 s, as every call does while it waits


def _keypresses_until_the_stream_ends(client: Any, box: SimulatedBox, stream: NumberedStream) -> None:
    deadline = time.monotonic() + 20
    while stream.running() and time.monotonic() < deadline:
        client.keypress(tavro_net.KEY_A, 60)  # keeps the lock through its pauses


@pytest.mark.parametrize(
    "hold_the_lock, rate_hz, count",
    [(_wait_out_a_silent_box, 1000, 2000), (_keypresses_until_the_stream_ends, 2000, 3000)],
    ids=["call-waiting-out-a-silent-box", "keypress-loop"],
)
def test_every_report_arrives_in_order_while_the_main_thread_keeps_the_lock(
    monitors: Monitors, hold_the_lock: Callable[[Any, SimulatedBox, NumberedStream], None], rate_hz: int, count: int
) -> None:
    numbers = Numbers()
    _, port = monitors.open(numbers)
    with SimulatedBox() as box:
        client = tavro_net.TavroNetClient(box.host, box.port, MAC_TEXT)
        with NumberedStream(port, rate_hz, count) as stream:
            hold_the_lock(client, box, stream)
            sent = stream.wait()
    assert numbers.wait_for(sent) == list(range(sent))
    assert support.udp_socket(port).drops == 0


def _stream_with_pauses(port: int) -> int:
    """A steady stream: the callback's pauses leave it to the receiver, its catching up gives it back."""
    with NumberedStream(port, 2000, 2000) as stream:
        return stream.wait()


def _bursts_between_silences(port: int) -> int:
    """Bursts of full batches, which go to the receiver, between silences, after which the callback's thread reads."""
    count, burst = 0, 300
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for _ in range(6):
            support.send_taken(sender, port, [numbered(n) for n in range(count, count + burst)], burst=burst)
            count += burst
            time.sleep(0.15)  # longer than the receiver looks at a thread waiting in its receive
    return count


@pytest.mark.parametrize("send", [_stream_with_pauses, _bursts_between_silences], ids=["steady", "bursts"])
def test_every_report_arrives_in_order_as_the_socket_changes_hands(monitors: Monitors, send: Callable[[int], int]) -> None:
    numbers = Numbers()

    def now_and_then_slow(mouse: Any, keyboard: Any) -> None:
        numbers(mouse, keyboard)
        if len(numbers.numbers) % 97 == 0:
            time.sleep(0.004)  # away from the socket for a few of the receiver's looks

    _, port = monitors.open(now_and_then_slow)
    sent = send(port)
    assert numbers.wait_for(sent) == list(range(sent))
    assert support.udp_socket(port).drops == 0


def test_a_full_queue_drops_newer_reports_says_how_many_once_and_carries_on(
    monitors: Monitors, capfd: pytest.CaptureFixture[str]
) -> None:
    inside, release = threading.Event(), threading.Event()
    numbers: List[int] = []

    def callback(mouse: Any, keyboard: Any) -> None:
        numbers.append(number_of(mouse))
        if len(numbers) == 1:
            inside.set()
            release.wait(30)  # the queue fills meanwhile

    _, port = monitors.open(callback)
    extra = 6000  # more than the socket's own buffer holds: the system drops some too
    later = 1 + QUEUE_CAPACITY + extra
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.sendto(numbered(0), (support.LOOPBACK, port))
        assert inside.wait(DELIVERY_WAIT)
        support.send_taken(sender, port, [numbered(n) for n in range(1, 1 + QUEUE_CAPACITY)])  # full now
        for n in range(1 + QUEUE_CAPACITY, later):  # no room for these: the newer ones are dropped
            sender.sendto(numbered(n), (support.LOOPBACK, port))
        release.set()
        support.send_taken(sender, port, [numbered(n) for n in range(later, later + 5)])  # and it carries on
        deadline = time.monotonic() + 30
        while numbers[-1:] != [later + 4] and time.monotonic() < deadline:
            time.sleep(0.01)
        errors = capfd.readouterr().err
        while "dropped" not in errors and time.monotonic() < deadline:  # said once the queue has emptied
            time.sleep(0.01)
            errors += capfd.readouterr().err
    lines = [line for line in errors.splitlines() if "dropped" in line]
    assert len(lines) == 1, lines
    dropped = int(lines[0].split(" dropped ")[1].split()[0])
    assert lines == [f"tavro_net: the monitor on port {port} dropped {dropped} reports: its queue of {QUEUE_CAPACITY} was full"]
    # In order: everything the queue held, then what waited in the socket (its oldest), then the later ones.
    assert numbers[: 1 + QUEUE_CAPACITY] == list(range(1 + QUEUE_CAPACITY))
    assert numbers[-5:] == list(range(later, later + 5))
    waited = numbers[1 + QUEUE_CAPACITY : -5]
    assert waited == list(range(waited[0], waited[0] + len(waited))) if waited else True
    assert len(waited) + dropped == extra  # each report delivered or counted


# ---------------------------------------------------------------- stopping, within this process


def test_shutdown_from_another_thread_waits_for_the_callback_under_way(monitors: Monitors, sender: Sender) -> None:
    inside, release = threading.Event(), threading.Event()
    order: List[str] = []

    def callback(mouse: Any, keyboard: Any) -> None:
        inside.set()
        release.wait(10)
        order.append("callback returned")

    monitor, port = monitors.open(callback)
    sender.send(port, report())
    assert inside.wait(DELIVERY_WAIT)
    stopper = threading.Thread(target=lambda: order.append(f"shutdown returned {monitor.shutdown()}"))
    stopper.start()
    stopper.join(0.3)
    assert stopper.is_alive()
    release.set()
    stopper.join(DELIVERY_WAIT)
    assert order == ["callback returned", "shutdown returned None"]


def test_a_callback_can_stop_its_monitor_and_listen_again_on_the_same_port(monitors: Monitors, sender: Sender) -> None:
    restarted = Recorder()
    outcome: List[str] = []
    holder: List[Any] = []

    def first(mouse: Any, keyboard: Any) -> None:
        if outcome:
            return
        holder[0].shutdown()  # the port is free when this returns, though this callback has not
        try:
            holder.append(monitors.open_on(port, restarted))
            outcome.append("listening again")
        except RuntimeError as error:
            outcome.append(str(error))

    monitor, port = monitors.open(first)
    holder.append(monitor)
    sender.send(port, report(x=1))
    deadline = time.monotonic() + DELIVERY_WAIT
    while not outcome and time.monotonic() < deadline:
        time.sleep(0.005)
    assert outcome == ["listening again"]
    sender.send(port, report(x=2))
    assert restarted.next_records()[0].x == 2


class SelfReferring:
    """An object holding a monitor whose callback is its own method: a reference cycle."""

    def __init__(self) -> None:
        self.recorder = Recorder()
        self.monitor, self.port = support.open_monitor(self.on_report)

    def on_report(self, mouse: Any, keyboard: Any) -> None:
        self.recorder(mouse, keyboard)


def test_a_monitor_its_own_callback_refers_to_is_collected_and_frees_its_port(
    monitors: Monitors, sender: Sender
) -> None:
    owner = SelfReferring()
    port = owner.port
    sender.send(port, report())
    owner.recorder.next_call()
    collected = weakref.ref(owner)
    del owner
    gc.collect()
    assert collected() is None
    recorder = Recorder()
    monitors.open_on(port, recorder)  # free again, so this binds it
    sender.send(port, report(x=9))
    assert recorder.next_records()[0].x == 9
