"""SimulatedBox: a software box in a child process, and the handle that drives it.

A client call keeps the interpreter lock while it waits for its reply, so the
box must not be a thread of the caller's process: it runs as a child process
and the handle talks to it over the child's standard streams.
"""

from __future__ import annotations

import os
import queue
import subprocess
import sys
import threading
import weakref
from types import TracebackType
from typing import TYPE_CHECKING, Callable, Dict, Iterable, List, Optional, Tuple, Type, Union, cast

from .box_mac import MacGiven, parse_box_mac
from .control import read_message, write_message
from .faults import Fault
from .host_text import typed_text
from .png import write_png
from .state_and_log import BoxState, Datagram, HostInput, LoggedCommand
from .recording_schedule import schedule_from_recording
from .physical_report import encode_report
from .screen import Screen, ScreenGiven, parse_screen

if TYPE_CHECKING:
    from tavro.keyboard.layout import Layout

_START_TIMEOUT = 15.0  # a cold interpreter on a busy machine
_ANSWER_TIMEOUT = 5.0
_EXIT_TIMEOUT = 2.0
_ERRORS: Dict[str, Type[Exception]] = {"ValueError": ValueError, "TypeError": TypeError, "OSError": OSError}


class _BoxProcess:
    """The child process, its streams, and the thread that reads its answers."""

    def __init__(self, host: str, port: int, box_mac: Optional[int], screen: Optional[Screen]) -> None:
        # the child runs this very copy of the package, isolated from the caller's working directory
        # and environment (-I), which could otherwise put another tavro_sim first on its path
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        start_child = (
            f"import sys; sys.path.insert(0, {package_parent!r}); "
            "from tavro_sim.child import main; sys.exit(main(tuple(sys.argv[1:])))"
        )
        mac_argument = "" if box_mac is None else str(box_mac)
        screen_argument = "" if screen is None else f"{screen[0]}x{screen[1]}"
        self._process = subprocess.Popen(
            [sys.executable, "-I", "-c", start_child, host, str(port), mac_argument, screen_argument],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        self._answers: "queue.Queue[object]" = queue.Queue()
        self._reader = threading.Thread(target=self._read_answers, name="tavro_sim answers", daemon=True)
        self._reader.start()
        self._lock = threading.Lock()
        self._next_id = 0
        # a forked child inherits this handle, but not the reader thread, and perhaps a lock
        # held at the fork; the box process belongs to the process that started it
        self._owner = os.getpid()
        self.address = self._await_ready()

    @property
    def pid(self) -> int:
        return self._process.pid

    def _read_answers(self) -> None:
        stdout = self._process.stdout
        assert stdout is not None
        try:
            while True:
                self._answers.put(read_message(stdout))
        except Exception:  # an end of stream, or bytes that are no message: either way the channel is gone
            self._answers.put(EOFError())

    def _await_ready(self) -> Tuple[str, int]:
        try:
            message = self._answers.get(timeout=_START_TIMEOUT)
        except queue.Empty:
            message = ("failed", f"no word from the box process within {_START_TIMEOUT} s")
        if isinstance(message, tuple) and message[0] == "ready":
            host, port = message[1]
            return str(host), int(port)
        self.close()
        reason = message[1] if isinstance(message, tuple) else "the box process ended while starting"
        raise RuntimeError(f"software box did not start: {reason}")

    def call(self, name: str, *args: object, timeout: float = _ANSWER_TIMEOUT) -> object:
        if os.getpid() != self._owner:
            raise RuntimeError(f"the software box belongs to process {self._owner}, which started it")
        with self._lock:
            self._next_id += 1
            request_id = self._next_id
            stdin = self._process.stdin
            try:
                assert stdin is not None
                write_message(stdin, (request_id, name, args))
            except (OSError, ValueError):
                raise RuntimeError("software box has stopped") from None
            while True:
                try:
                    answer = self._answers.get(timeout=timeout)
                except queue.Empty:
                    raise RuntimeError(f"software box did not answer {name} within {timeout} s") from None
                if isinstance(answer, EOFError):
                    self._answers.put(answer)  # every later call sees it too
                    raise RuntimeError("software box has stopped")
                assert isinstance(answer, tuple)
                if answer[0] == request_id:  # older answers belong to calls that gave up waiting
                    break
        if answer[1] == "ok":
            return answer[2]
        raise _ERRORS.get(str(answer[2]), RuntimeError)(answer[3])

    def close(self) -> None:
        """End the child: ask it, close its input, then terminate and kill it; every wait is bounded.

        In a forked copy of the owner it does nothing: the box stays the owner's."""
        if os.getpid() != self._owner:
            return
        process = self._process
        if process.poll() is None:
            try:
                self.call("stop", timeout=_EXIT_TIMEOUT)
            except RuntimeError:
                pass  # closing its input below stops it too
        if process.stdin is not None:
            try:
                process.stdin.close()
            except OSError:
                pass
        try:
            process.wait(_EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(_EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(_EXIT_TIMEOUT)
        self._reader.join(_EXIT_TIMEOUT)  # it sees the end of the child's output and returns
        if process.stdout is not None and not self._reader.is_alive():
            process.stdout.close()


class SimulatedBox:
    """A software box answering on a loopback UDP port.

    with SimulatedBox() as box:
        client = tavro_net.TavroNetClient(box.host, box.port, "12345678")

    Given a ``mac`` (its text as a box shows it, or the word as an int), the box
    answers only datagrams addressed to that mac, as a real box does: a client
    with another mac times out. Without one it answers every client.

    Given a ``screen`` (``(width, height)`` or ``"1920x1080"``), it models the
    host's pointer on a screen of that size, starting in its middle and
    clamped at its edges: ``state().pointer``.
    """

    def __init__(
        self, host: str = "127.0.0.1", port: int = 0, *, mac: MacGiven = None, screen: ScreenGiven = None
    ) -> None:
        self._host = host
        self._port = port
        self._mac = parse_box_mac(mac)
        self._screen = parse_screen(screen)
        self._process: Optional[_BoxProcess] = None
        # A weakref.finalize, held as the callable it is: its generic form differs across mypy versions.
        self._finalizer: Optional[Callable[[], object]] = None

    def start(self) -> SimulatedBox:
        if self._process is None:
            self._process = _BoxProcess(self._host, self._port, self._mac, self._screen)
            # a box that is never stopped still ends with its handle or at interpreter exit
            self._finalizer = weakref.finalize(self, self._process.close)
        return self

    def stop(self) -> None:
        if self._finalizer is not None:
            self._finalizer()  # runs close() once, however often stop() is called
            self._finalizer = None
            self._process = None

    def __enter__(self) -> SimulatedBox:
        return self.start()

    def __exit__(
        self, kind: Optional[Type[BaseException]], error: Optional[BaseException], trace: Optional[TracebackType]
    ) -> None:
        self.stop()

    def _running(self) -> _BoxProcess:
        if self._process is None:
            raise RuntimeError("the software box is not running: call start() first")
        return self._process

    @property
    def host(self) -> str:
        return self._running().address[0]

    @property
    def port(self) -> int:
        return self._running().address[1]

    @property
    def pid(self) -> int:
        """The box process's id."""
        return self._running().pid

    @property
    def mac(self) -> Optional[int]:
        """The mac word this box answers to; None when it answers every client."""
        return self._mac

    @property
    def screen(self) -> Optional[Screen]:
        """The modelled screen's ``(width, height)``; None when the box models none."""
        return self._screen

    def state(self) -> BoxState:
        state = self._running().call("state")
        assert isinstance(state, BoxState)
        return state

    def log(self) -> List[LoggedCommand]:
        log = self._running().call("log")
        assert isinstance(log, list)
        return log

    def raw_log(self) -> List[Datagram]:
        """Every datagram received since the last ``clear_log()``, as it came (with its sender
        and arrival time), oldest first: the same datagrams as ``log()``, undecoded."""
        raw = self._running().call("raw_log")
        assert isinstance(raw, list)
        return raw

    def host_log(self) -> List[HostInput]:
        """Every change the host saw since the last ``clear_log()``, oldest first: physical input
        that was not masked, merged with what clients sent (``HostInput``)."""
        log = self._running().call("host_log")
        assert isinstance(log, list)
        return log

    def host_text(self, layout: Union[str, "Layout"]) -> str:
        """The text a host set to ``layout`` shows for everything it saw since the last
        ``clear_log()``: physical keys let through and sent keys alike."""
        return typed_text([(entry.modifiers, entry.keys) for entry in self.host_log()], layout)

    def datagrams(self) -> List[bytes]:
        """The bytes of every datagram in ``raw_log()``, oldest first."""
        return [datagram.data for datagram in self.raw_log()]

    def clear_log(self) -> None:
        """Empties the log, the raw log and the host's log; the state stays."""
        self._running().call("clear_log")

    def wait_for(self, count: int, timeout: float = 2.0) -> bool:
        """Wait until the log holds at least count entries; False if it does not within timeout seconds."""
        return bool(self._running().call("wait_for", count, timeout, timeout=timeout + _ANSWER_TIMEOUT))

    def physical(
        self,
        buttons: int = 0,
        x: int = 0,
        y: int = 0,
        wheel: int = 0,
        kb_buttons: int = 0,
        keys: Iterable[int] = (),
        port: Optional[int] = None,
    ) -> float:
        """Send one physical mouse and keyboard report to the monitor port (or to 127.0.0.1:port);
        returns when the box sent it, its ``time.monotonic()`` (the caller's clock too, on Linux)."""
        report = encode_report(buttons, x, y, wheel, kb_buttons, keys)
        if port is not None and not (isinstance(port, int) and 0 < port <= 0xFFFF):
            raise ValueError(f"port must be 1 to 65535, not {port!r}")
        return float(cast(float, self._running().call("physical", report, port)))

    def play(self, path: Union[str, "os.PathLike[str]"], port: Optional[int] = None) -> float:
        """Play a recording (``tavro.Recorder``'s file) as the physical mouse and keyboard: each
        report is sent at its recorded time from now, on the box process's own clock, to the
        monitor port (or to 127.0.0.1:port). Returns at once with the recording's length in seconds;
        ``wait_played`` waits for its end. The file is checked whole first (``ValueError``
        naming the first bad line)."""
        if port is not None and not (isinstance(port, int) and 0 < port <= 0xFFFF):
            raise ValueError(f"port must be 1 to 65535, not {port!r}")
        schedule = schedule_from_recording(path)
        return float(cast(float, self._running().call("play", schedule, port)))

    def wait_played(self, timeout: float = 5.0) -> bool:
        """Wait until the recording last played has been sent whole; False if not within timeout seconds."""
        return bool(self._running().call("wait_played", timeout, timeout=timeout + _ANSWER_TIMEOUT))

    def typed_text(self, layout: Union[str, "Layout"]) -> str:
        """The text a host set to ``layout`` (a ``tavro`` layout or its name) shows for the
        keyboard reports received since the last ``clear_log()``, dead keys included."""
        reports = [
            (int(cast(int, entry.fields["modifiers"])), tuple(key for key in cast(Tuple[int, ...], entry.fields["keys"]) if key))
            for entry in self.log()
            if entry.name == "keyboard" and entry.ignored is None
        ]
        return typed_text(reports, layout)

    def set_fault(self, kind: str, **params: object) -> None:
        """Misbehave from now on: "none", "silent", "stop_after" (n=), "late" (delay=),
        "other_port", "empty_reply" or "oversize_reply" (size=, default 1025).
        Replies still waiting to go out are dropped."""
        self._running().call("set_fault", Fault.make(kind, **params))

    def set_replies(
        self,
        *,
        answer: bool = True,
        stop_after: Optional[int] = None,
        delay: float = 0.0,
        size: Optional[int] = None,
        other_port: bool = False,
        stray_from: Optional[str] = None,
        stray_delay: float = 0.0,
    ) -> None:
        """Answer from now on as told, faults combined: not at all (``answer=False``), only the
        next ``stop_after`` commands, ``delay`` seconds late (0 to 60), with ``size`` bytes
        (0 to 65507; by default the command's 16-byte header), from a second socket
        (``other_port``). ``stray_from``: another host seems to answer too, from that address
        of this machine (such as "127.0.0.2"), ``stray_delay`` seconds after each command.
        With no arguments: answer every command at once, as ``set_fault("none")``.
        Replies still waiting to go out are dropped."""
        fault = Fault.replies(answer, stop_after, delay, size, other_port, stray_from, stray_delay)
        self._running().call("set_fault", fault)

    def save_png(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Write the display as a 128 x 160 PNG."""
        write_png(path, self.state().framebuffer)
