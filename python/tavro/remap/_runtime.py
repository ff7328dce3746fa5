"""``Remapper``: a config running on a box, between the physical keyboard and mouse and the host.

The monitor's thread only writes down what each report changed (key presses
and releases, motion) and wakes the remapper's own thread, which runs the
engine, ticks its clock and sends the host's reports. A client call keeps the
interpreter lock for its whole round trip; on the monitor's thread it would
hold up every report behind it, and motion could not be summed while a
command is in flight. Here reports keep arriving while a command is out, and
the next command carries all of their motion at once.

What is masked, and why: a key the config gives a meaning to is held back and
restated by the engine; a key it never touches passes through the box's
hardware and costs nothing. When a key's meaning can wait on later keys
(tap-hold, combos, a leader) or change the next key (one-shot), every key is
held back and restated in order: a key that passed through while a tap-hold
waits would reach the host before it. The pointer's axes are held back only
when the config changes motion.

Every mask goes through the masks ledger (``keyboard/masks.py``), which tells
the guard: if the program is killed outright, the guard unmasks and releases.
"""

from __future__ import annotations

import os
import sys
import threading
import time
import weakref
from collections import deque
from contextlib import nullcontext
from pathlib import Path
from typing import Any, Callable, ContextManager, Deque, Dict, FrozenSet, List, Optional, Set, TextIO, Tuple, Union

from .._clients import MaskingClient
from .._connection import Connection, split
from ..errors import add_failure, raise_first
from ..keyboard.keys import Button, Key, is_modifier, modifier_bit
from ..keyboard.masks import MaskTarget, give_back, give_back_mouse, mask_target, take, take_mouse
from ..physical._lifecycle import MonitorLifecycle
from ..physical.listener import Listener
from ..physical.report import Report
from ._actions import OneShot
from ._config import Config, load
from ._engine import Engine, HostReport
from ._errors import ConfigError
from ._motion import Motion
from ._output import KeyboardOut, PrintingClient

__all__ = ["Remapper", "masked_keys", "RELOAD_POLL_S"]

RELOAD_POLL_S = 0.5  # how often the config file's modification time is looked at
SETTLE_S = 0.1  # a changed file is read once it has looked the same for this long
_AXES = (0x20, 0x40)  # the mouse mask bits of the x and y axes
_BUTTON_BITS = tuple(int(button) for button in Button)  # a button's bit is the same in reports and masks
_ALL_KEYS = tuple(key for key in Key if int(key) >= int(Key.A))  # below A: the report's error codes
SCROLL_COUNTS = 16  # pointer counts per notch of the wheel while scroll_hold is held

KeyEvent = Tuple[float, int, bool]  # (time in ms, a key or _BUTTON + a button's bit, pressed)
_BUTTON = 0x100  # key codes end at 0xFF: the codes above are the mouse buttons the config remaps


def masks_every_key(config: Config) -> bool:
    """Whether a key's meaning can wait on later keys or change the next one: then every key is held back."""
    one_shot = any(isinstance(action, OneShot) for layer in config.layers.values() for action in layer.values())
    return config.waits or one_shot


def masked_keys(config: Config) -> Tuple[Key, ...]:
    """The keys a remapper running ``config`` holds back on the box."""
    if masks_every_key(config):
        return _ALL_KEYS
    return tuple(sorted(config.touched_keys()))


def masked_mouse(config: Config) -> Tuple[int, ...]:
    """The mouse mask bits a remapper running ``config`` holds back: the axes when it changes motion,
    and each button it gives an action."""
    axes = _AXES if config.mouse.transforms_motion else ()
    return axes + tuple(sorted(int(button) for button in config.mouse.buttons))


def _holds(report: Report, key: Key) -> bool:
    """Whether ``report`` holds ``key`` (read in place: this runs for every report that moves)."""
    if is_modifier(key):
        return bool(report.modifiers & modifier_bit(key))
    return key in report.keys


def _say(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


class _Scroll:
    """Vertical motion as wheel notches while ``scroll_hold`` is held; the remainder carried."""

    def __init__(self) -> None:
        self.counts = 0

    @property
    def ready(self) -> bool:
        return abs(self.counts) >= SCROLL_COUNTS

    def take(self) -> int:
        notches = int(self.counts / SCROLL_COUNTS)  # toward zero, so either way keeps its remainder
        self.counts -= notches * SCROLL_COUNTS
        return notches


class _Core:
    """Everything the remapper's thread and the monitor's callback share; no reference to the ``Remapper``,
    so that dropping it runs its finalizer."""

    def __init__(
        self, config: Config, target: MaskTarget, client: Any, box_errors: ContextManager[None], watch: bool,
        clock: Callable[[], float],
    ) -> None:
        self.config = config
        self.target = target
        self.client = client  # a TavroNetClient, or the dry run's PrintingClient
        self.box_errors = box_errors
        self.clock = clock
        self.path = config.source  # None for a config given as text
        self.watch = watch
        self.cond = threading.Condition()
        self.events: Deque[KeyEvent] = deque()
        self.motion = Motion(config.mouse)
        self.scroll = _Scroll()
        self.ready = False  # masking has begun: presses from now on are remapped
        self.pre_held: Set[int] = set()  # seen down before masking began: the host's until let go
        self.stopping = False
        self.reload_asked = threading.Event()  # an Event: set from a signal handler without our lock
        self.error: Optional[BaseException] = None
        self.finished = threading.Event()
        self.keyboard = KeyboardOut(client)
        self.engines: List[Engine] = [Engine(config)]  # the current one first; older ones until let go
        self.owner: Dict[int, Engine] = {}  # a held key -> the engine its press went to
        self.down: Set[int] = set()  # every physical key held, as the remapper's thread saw it
        self.fed: FrozenSet[int] = frozenset(masked_keys(config))
        self.masked: List[Key] = []  # in the ledger for this remapper
        self.mouse_bits: List[int] = []
        self.mouse_through = config.mouse.transforms_motion
        self.stopped_by_panic = False
        self.released = False
        self.release_lock = threading.RLock()
        self.mtime = self._mtime()
        self.changing: Optional[Tuple[int, int]] = None  # a change seen once, waiting to hold still
        self.next_poll = 0.0
        self.last_ms = 0.0
        self.pid = os.getpid()

    # -- the monitor's thread ---------------------------------------------------------------------

    def on_report(self, report: Report) -> Optional[bool]:
        try:
            return self._note(report)
        except BaseException as error:  # the remapper's thread lets go and join() raises it
            with self.cond:
                if self.error is None:
                    self.error = error
                self.stopping = True
                self.cond.notify_all()
            return False

    def _note(self, report: Report) -> Optional[bool]:
        with self.cond:
            if self.stopping:
                return False
            when = report.time * 1000.0
            for key in report.keys_released:
                if key in self.pre_held:
                    self.pre_held.discard(key)  # it was the host's all along: its release passed through
                else:
                    self.events.append((when, key, False))
            for key in report.keys_pressed:
                if self.ready:
                    self.events.append((when, key, True))
                else:
                    self.pre_held.add(key)
            if report.buttons_pressed or report.buttons_released:
                self._buttons(when, report)
            if (report.x or report.y) and self.mouse_through:
                scroll_hold = self.config.mouse.scroll_hold
                if scroll_hold is not None and _holds(report, scroll_hold):
                    self.scroll.counts -= report.y  # the pointer up scrolls up
                else:
                    self.motion.add(report.x, report.y)
            self.cond.notify()
        return None

    def _buttons(self, when: float, report: Report) -> None:
        for bit in _BUTTON_BITS:
            code = _BUTTON + bit
            if report.buttons_released & bit:
                if code in self.pre_held:
                    self.pre_held.discard(code)
                else:
                    self.events.append((when, code, False))
            if report.buttons_pressed & bit:
                if self.ready:
                    self.events.append((when, code, True))
                else:
                    self.pre_held.add(code)

    # -- the remapper's thread --------------------------------------------------------------------

    def run(self) -> None:
        try:
            self._loop()
            if self.error is not None:  # the monitor's thread failed: no input, so nothing may stay masked
                self.release()
        except BaseException as error:  # kept for join(); everything is let go right away
            self.error = error
            if not isinstance(error, BrokenPipeError):  # a dry run's reader went away: join() tells the caller
                _say(f"tavro remap: stopped: {type(error).__name__}: {error}")
            try:
                self.release()
            except BaseException as release_error:
                add_failure(error, release_error)
        finally:
            self.finished.set()

    def _loop(self) -> None:
        while True:
            with self.cond:
                while not (self.events or self.motion.pending or self.scroll.ready or self.stopping
                           or self.reload_asked.is_set()):
                    wait = self._wait_s()
                    if wait is not None and wait <= 0:
                        break
                    self.cond.wait(wait)
                batch = list(self.events)
                self.events.clear()
                if self.stopping:
                    break
                move = self.motion.take() if self.motion.pending else None
                notches = self.scroll.take()
                reload_asked = self.reload_asked.is_set()
                if reload_asked:
                    self.reload_asked.clear()  # the file is read after this: a later ask is not lost
            if self._feed(batch):
                return
            self._tick()
            if move is not None:
                with self.box_errors:
                    self.client.mouse_move(*move)
            if notches:
                with self.box_errors:
                    self.client.mouse_wheel(notches)
            if any(engine.stopped_at is not None for engine in self.engines):
                self._panic()
                return
            self._watch(reload_asked)
        self._feed(batch)  # keys read before the stop are the person's: they still reach the host

    def _feed(self, batch: List[KeyEvent]) -> bool:
        """Feeds the key events in turn; True when the panic chord stopped remapping."""
        for when, key, pressed in batch:
            if self._key(when, key, pressed):
                self._panic()
                return True
        return False

    def _wait_s(self) -> Optional[float]:
        now = self.clock()
        waits = [deadline / 1000.0 - now for engine in self.engines
                 for deadline in (engine.next_deadline,) if deadline is not None]
        if self.path is not None and self.watch:
            waits.append(self.next_poll - now)
        return min(waits) if waits else None

    def _ms(self, when: float) -> float:
        self.last_ms = max(self.last_ms, when)  # the engine's clock never goes back
        return self.last_ms

    def _key(self, when: float, key: int, pressed: bool) -> bool:
        """Feeds one key event; True when the panic chord is now held."""
        if key >= _BUTTON:
            self._button(when, key, pressed)
            return False
        if pressed:
            self.down.add(key)
            if all(int(panic) in self.down or int(panic) in self.pre_held for panic in self.config.settings.panic):
                return True
            if key in self.fed:
                engine = self.engines[0]
                self.owner[key] = engine
                self._send(engine, engine.feed(self._ms(when), key, True))
        else:
            self.down.discard(key)
            owner = self.owner.pop(key, None)
            if owner is not None:
                self._send(owner, owner.feed(self._ms(when), key, False))
        return False

    def _button(self, when: float, code: int, pressed: bool) -> None:
        engine: Optional[Engine]
        if pressed:
            engine = self.engines[0]
        else:
            engine = self.owner.pop(code, None)
        action = self.config.mouse.buttons.get(Button(code - _BUTTON)) if pressed else None
        if engine is None or (pressed and action is None):
            return  # a button the config leaves alone passes through the box
        if pressed:
            self.owner[code] = engine
        self._send(engine, engine.button(self._ms(when), code, action, pressed))  # type: ignore[arg-type]

    def _tick(self) -> None:
        now = self._ms(self.clock() * 1000.0)
        for engine in self.engines:
            self._send(engine, engine.tick(now))
        # an older engine goes once no key it pressed is held and it holds and waits for nothing
        self.engines[1:] = [engine for engine in self.engines[1:]
                            if engine.held != (0, ()) or engine.next_deadline is not None
                            or any(owner is engine for owner in self.owner.values())]

    def _send(self, source: Engine, reports: List[HostReport]) -> None:
        """Sends each of ``source``'s reports in turn (a tap is a press and a release: both go),
        merged with what older or newer engines hold across a reload."""
        for report in reports:
            modifiers, keys = 0, []  # type: int, List[int]
            for engine in reversed(self.engines):  # the oldest presses first
                bits, held = (report.modifiers, report.keys) if engine is source else engine.held
                modifiers |= bits
                keys.extend(key for key in held if key not in keys)
            with self.box_errors:
                self.keyboard.send(modifiers, tuple(keys))

    def _panic(self) -> None:
        self.stopped_by_panic = True
        _say("tavro remap: the panic chord: remapping stopped, everything unmasked and released")
        with self.cond:
            self.stopping = True
        self.release()

    # -- reloading ------------------------------------------------------------------------------

    def _mtime(self) -> Optional[Tuple[int, int]]:
        """The file's modification time and size; ``None`` when it cannot be read."""
        if self.path is None:
            return None
        try:
            found = os.stat(self.path)
        except OSError:
            return None
        return found.st_mtime_ns, found.st_size

    def _watch(self, asked: bool) -> None:
        if self.path is None or not (asked or self.watch):
            return
        now = self.clock()
        if not asked and now < self.next_poll:
            return
        self.next_poll = now + RELOAD_POLL_S
        mtime = self._mtime()
        if not asked:
            if mtime is None or mtime == self.mtime:
                return
            if mtime != self.changing:  # an editor may be writing it still: read it once it holds still
                self.changing = mtime
                self.next_poll = now + SETTLE_S
                return
        self.mtime = mtime
        try:
            config = load(Path(self.path))
        except ConfigError as error:
            _say(f"tavro remap: {error}; the config loaded before keeps running")
            return
        self.switch(config)
        _say(f"tavro remap: reloaded {self.path}")

    def switch(self, config: Config) -> None:
        """Runs ``config`` from now on; keys held now keep what their press did until let go."""
        wanted = masked_keys(config)
        new_keys = [key for key in wanted if key not in self.masked]
        take(self.target, new_keys, self.masked)
        dropped = [key for key in self.masked if key not in set(wanted)]
        for key in dropped:
            self.masked.remove(key)
        give_back(self.target, dropped)
        wanted_bits = masked_mouse(config)
        new_bits = [bit for bit in wanted_bits if bit not in self.mouse_bits]
        self.mouse_bits.extend(new_bits)
        take_mouse(self.target, new_bits)
        dropped_bits = [bit for bit in self.mouse_bits if bit not in wanted_bits]
        self.mouse_bits = [bit for bit in self.mouse_bits if bit in wanted_bits]
        give_back_mouse(self.target, dropped_bits)
        with self.cond:
            owed = self.motion.take() if self.motion.pending else None  # motion at the old speed, not lost
            self.config = config
            self.fed = frozenset(wanted)
            self.mouse_through = config.mouse.transforms_motion
            self.motion = Motion(config.mouse)
        self.engines.insert(0, Engine(config))
        if owed is not None:
            with self.box_errors:
                self.client.mouse_move(*owed)

    # -- starting and letting go ----------------------------------------------------------------

    def apply_masks(self) -> None:
        # From the first mask on, a key's press may already be held back by the box: it is remapped, so
        # that it is never lost. Only keys seen down before that are the host's until let go.
        with self.cond:
            self.ready = True
        take(self.target, masked_keys(self.config), self.masked)
        bits = masked_mouse(self.config)
        self.mouse_bits.extend(bits)  # before the commands: a lost reply may still have masked it
        take_mouse(self.target, bits)

    def release(self, at_exit: bool = False) -> None:
        """Releases everything the remapper holds for the host, then unmasks what it masked. Once;
        every step is tried, the first failure raised (at exit: what stays masked goes to stderr)."""
        with self.release_lock:
            if self.released or os.getpid() != self.pid:
                return
            self.released = True
            failures: List[BaseException] = []
            for step in (self._release_keys, self._flush_motion):
                try:
                    step()
                except BaseException as error:
                    failures.append(error)
            masked, self.masked = self.masked, []
            try:
                give_back(self.target, masked, at_exit=at_exit)
            except BaseException as error:
                failures.append(error)
            bits, self.mouse_bits = self.mouse_bits, []
            try:
                give_back_mouse(self.target, bits)
            except BaseException as error:
                failures.append(error)
            if not at_exit:
                raise_first(failures)

    def _release_keys(self) -> None:
        for engine in self.engines:
            engine.release_all()
        if self.keyboard.holding:
            with self.box_errors:
                self.keyboard.send(0, ())

    def _flush_motion(self) -> None:
        with self.cond:
            move = self.motion.take() if self.motion.pending else None
        if move is not None:
            with self.box_errors:
                self.client.mouse_move(*move)


def _shut_down(listener: Listener, core: _Core, thread: List[Optional[threading.Thread]]) -> None:
    # Collected while running, or still running at interpreter exit: stop, then let everything go.
    if os.getpid() != core.pid:
        return
    listener.stop()
    with core.cond:
        core.stopping = True
        core.cond.notify_all()
    running = thread[0]
    if running is not None and running is not threading.current_thread():
        running.join(5.0)
    core.release(at_exit=True)


class Remapper(MonitorLifecycle):
    """Runs a remapping config on the box that streams its physical input to ``monitor_port``.

    ``config`` is what ``load`` returns, or anything ``load`` takes (a path, TOML text).
    ``client`` is a ``Session`` (its guard unmasks and releases if the program is killed)
    or a ``TavroNetClient``. Switch the stream on with the client's ``monitor(port)``.

    ``start()`` binds the port, masks the keys (and the pointer's axes when the config
    changes motion) and starts remapping; ``stop()``, leaving the ``with`` block however
    it is left, the panic chord, an error and the program's exit all release everything
    it holds for the host and unmask everything it masked. ``join()`` waits for the end
    and raises the error that ended it, if any.

    A config read from a file is read again when the file changes (``watch``) or when
    ``reload()`` is called; a new file with a problem keeps the old one running and says
    why on standard error. ``dry_run``: a stream that gets one line per command the
    remapper would send (masks included) instead of sending it.
    """

    def __init__(
        self,
        config: Union[Config, str, "os.PathLike[str]"],
        client: Union[MaskingClient, Connection, None],
        monitor_port: int,
        *,
        watch: bool = True,
        dry_run: Optional[TextIO] = None,
    ) -> None:
        loaded = load(config)
        if dry_run is not None:
            printer = PrintingClient(dry_run)
            target = MaskTarget(printer, nullcontext(), printer, None)
            raw: Any = printer
            box_errors: ContextManager[None] = nullcontext()
        elif client is None:
            raise ValueError("a Remapper needs a client or a Session to send with (or dry_run)")
        else:
            target = mask_target(client)
            raw, box_errors = split(client)
        self.port = monitor_port
        self._core = _Core(loaded, target, raw, box_errors, watch, time.monotonic)  # the reports' clock
        self._listener = Listener(monitor_port, self._core.on_report)
        self._thread: List[Optional[threading.Thread]] = [None]
        self._started = False
        weakref.finalize(self, _shut_down, self._listener, self._core, self._thread)

    @property
    def config(self) -> Config:
        """The config running now (the last one loaded)."""
        return self._core.config

    @property
    def masked_keys(self) -> Tuple[Key, ...]:
        """The keys held back on the box while running."""
        return tuple(self._core.masked)

    @property
    def stopped_by_panic(self) -> bool:
        return self._core.stopped_by_panic

    def start(self) -> None:
        """Binds the port (``RuntimeError`` if taken), masks, then remaps until stopped."""
        if self._started:
            raise RuntimeError("a Remapper can be started only once")
        self._started = True
        try:
            self._listener.start()
        except BaseException:
            self._core.finished.set()
            raise
        try:
            self._core.apply_masks()
        except BaseException as error:
            self._listener.stop()
            self._core.finished.set()
            try:
                self._core.release()
            except BaseException as release_error:
                add_failure(error, release_error)
            raise
        thread = threading.Thread(target=self._core.run, name=f"tavro remapper {self.port}", daemon=True)
        self._thread[0] = thread
        thread.start()

    def reload(self) -> None:
        """Reads the config file again now (as when it changes); from any thread, a signal handler too."""
        core = self._core
        core.reload_asked.set()  # not our lock: a signal handler may run while this thread holds it
        if core.cond.acquire(blocking=False):
            try:
                core.cond.notify()
            finally:
                core.cond.release()

    def stop(self) -> None:
        """Stops remapping, releases everything held for the host and unmasks; safe more than once."""
        self._listener.stop()
        core = self._core
        with core.cond:
            core.stopping = True
            core.cond.notify_all()
        thread = self._thread[0]
        if thread is not None and thread is not threading.current_thread():
            thread.join()
        core.finished.set()
        core.release()

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits until remapping has ended (``stop()``, the panic chord, an error), at most
        ``timeout`` seconds; then raises the error that ended it, if any."""
        if not self._started:
            raise RuntimeError("cannot join a Remapper that was not started")
        core = self._core
        if core.finished.wait(timeout):
            self._listener.stop()
            thread = self._thread[0]
            if thread is not None and thread is not threading.current_thread():
                thread.join(timeout)
            if core.error is not None:
                raise core.error

    def is_alive(self) -> bool:
        return self._started and not self._core.finished.is_set()

    def _leave(self, leaving: Optional[BaseException]) -> None:
        try:
            self.stop()
        finally:
            error = self._core.error
            if error is not None and leaving is None:
                raise error

    def __repr__(self) -> str:
        return f"<Remapper port={self.port} {'running' if self.is_alive() else 'stopped'}>"
