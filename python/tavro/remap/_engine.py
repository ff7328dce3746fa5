"""The remapping engine: timed physical key events in, the host's keyboard reports out.

It is pure and clocked from outside: ``feed`` gives it a key event and its
time, ``tick`` tells it time has passed with no event (a tap-hold key held past
its decision time becomes its hold then), and ``next_deadline`` says when the
next tick can change anything. Nothing here sleeps, reads a clock or sends.

A press whose meaning depends on what comes next (a tap-hold key, the first key
of a possible combo) waits at the head of a queue; every event after it waits
behind it, and once it is decided the queue is applied in the order it came,
so rolled keys reach the host in the order they were pressed. Each physical
key remembers what its press did, so its release undoes exactly that, whatever
layer is on by then.
"""

from __future__ import annotations

import math
from collections import deque
from itertools import islice
from typing import Deque, Dict, List, NamedTuple, Optional, Set, Tuple, Union

from ..keyboard.key_names import KeyLike, parse_key
from ..keyboard.keys import Key, is_modifier, modifier_bit
from ._actions import Action, Keys, Layer, Macro, Nothing, OneShot, TapHold, Text, Toggle
from ._config import MAIN, Combo, Config, load

__all__ = ["Engine", "HostReport"]

Time = Union[int, float]


class HostReport(NamedTuple):
    """One keyboard report the host receives: modifier bits and the keys down, in the order pressed."""

    time_ms: Time
    modifiers: int
    keys: Tuple[int, ...]


class _Event:
    __slots__ = ("time", "key", "pressed", "previous_press", "combo_checked", "seen", "others", "verdict")

    def __init__(self, time: Time, key: Key, pressed: bool, previous_press: Optional[Time]) -> None:
        self.time = time
        self.key = key
        self.pressed = pressed
        self.previous_press = previous_press  # the physical press before this one, for the typing streak
        self.combo_checked = False
        # While this press waits at the head, what the events behind it said so far: each is read once,
        # however many arrive before the decision.
        self.seen = 1
        self.others: Set[Key] = set()
        self.verdict: Optional[str] = None


class _Binding:
    """What a physical key's press did, so that its release undoes that."""

    tap_of: Optional[Key] = None  # set when the press was a tap-hold's tap, for the quick tap

    def release(self, engine: Engine) -> None:
        pass


class _HeldKeys(_Binding):
    def __init__(self, keys: Tuple[Key, ...]) -> None:
        self.keys = keys

    def release(self, engine: Engine) -> None:
        engine._let_go(self.keys)


class _HeldLayer(_Binding):
    def __init__(self, entry: Tuple[str, object]) -> None:
        self.entry = entry

    def release(self, engine: Engine) -> None:
        if self.entry in engine._active:
            engine._active.remove(self.entry)


class _HeldOneShot(_Binding):
    def __init__(self, keys: Tuple[Key, ...]) -> None:
        self.keys = keys
        self.used = False  # another key went down while it was held: it acted as a held modifier

    def release(self, engine: Engine) -> None:
        if self in engine._one_shots_held:
            engine._one_shots_held.remove(self)
        if self.used:
            engine._let_go(self.keys)
        else:
            engine._armed.extend(key for key in self.keys if key not in engine._armed)


class _HeldCombo(_Binding):
    """Shared by a combo's keys: the first of them released ends the combo's action."""

    def __init__(self, inner: _Binding) -> None:
        self.inner: Optional[_Binding] = inner

    def release(self, engine: Engine) -> None:
        inner, self.inner = self.inner, None
        if inner is not None:
            inner.release(engine)


_NOTHING = _Binding()  # shared by presses that did nothing; never marked
_WAIT = object()
_TAP, _HOLD = "tap", "hold"


class Engine:
    """Remaps one keyboard. Feed it events in time order; read the reports each call returns.

    After the config's panic chord is held, ``stopped_at`` is its time: everything
    the engine held is released and from then on the host gets the physical keys
    as they are, as when the box stops masking them.
    """

    def __init__(self, config: Union[Config, str, object]) -> None:
        self.config: Config = load(config)  # type: ignore[arg-type]
        self.stopped_at: Optional[Time] = None
        self._now: Time = 0
        self._started = False
        self._queue: Deque[_Event] = deque()
        self._physical: Dict[Key, None] = {}  # held physically, in the order pressed
        self._last_press: Optional[Time] = None
        self._bindings: Dict[Key, _Binding] = {}
        self._counts: Dict[Key, int] = {}  # keys held for the host, with how many bindings hold each
        self._order: List[Key] = []  # the host's non-modifier keys, in the order they went down
        self._active: List[Tuple[str, object]] = []  # (layer, its key or "toggle"), oldest first
        self._armed: List[Key] = []  # one-shot modifiers for the next key
        self._one_shots_held: List[_HeldOneShot] = []
        self._last_tap_release: Dict[Key, Time] = {}
        self._leading: Optional[List[Key]] = None  # the keys typed after the leader key, while it waits
        self._leader_since: Time = 0
        self._waiting_until: Optional[Time] = None
        self._sent: Tuple[int, Tuple[int, ...]] = (0, ())
        self._out: List[HostReport] = []
        self._combo_keys: Set[Key] = {key for combo in self.config.combos for key in combo.keys}
        self._buttons: Dict[object, _Binding] = {}  # a mouse button held -> what its press did

    # -- the clock and the events -------------------------------------------------------------

    @property
    def next_deadline(self) -> Optional[Time]:
        """When time passing alone will next change something (``tick`` then); ``None`` when nothing waits."""
        if self.stopped_at is not None:
            return None
        if self._waiting_until is not None:
            return self._waiting_until
        if self._leading is not None:
            return self._leader_since + self.config.leader.timeout_ms
        return None

    def _advance(self, now: Time) -> None:
        if not isinstance(now, (int, float)) or isinstance(now, bool) or not math.isfinite(now) or now < 0:
            raise ValueError(f"a time is a finite number of milliseconds, 0 or more, not {now!r}")
        if self._started and now < self._now:
            raise ValueError(f"time went back: {now!r} ms after {self._now!r} ms; events come in time order")
        self._started = True
        while True:
            deadline = self.next_deadline
            if deadline is None or deadline > now:
                break
            self._now = max(self._now, deadline)
            if self._waiting_until is not None:
                self._run()
            else:
                self._leading = None  # the leader waited too long: what was typed after it is dropped
        self._now = now

    def tick(self, now_ms: Time) -> List[HostReport]:
        """Lets the clock reach ``now_ms``: what was waiting for that time is decided."""
        self._advance(now_ms)
        return self._take()

    def feed(self, time_ms: Time, key: KeyLike, pressed: bool) -> List[HostReport]:
        """One physical key going down (``pressed``) or up at ``time_ms``; the reports it causes.

        A press of a key already down, or a release of a key that is not, changes nothing.
        """
        if not isinstance(pressed, bool):
            raise TypeError(f"pressed is True or False, not {pressed!r}")
        physical = parse_key(key)
        self._advance(time_ms)
        if pressed == (physical in self._physical):
            return self._take()
        if pressed:
            self._physical[physical] = None
        else:
            del self._physical[physical]
        if self.stopped_at is not None:
            self._pass_through()
            return self._take()
        previous, self._last_press = self._last_press, (time_ms if pressed else self._last_press)
        if pressed and all(panic in self._physical for panic in self.config.settings.panic):
            self._panic()
            return self._take()
        self._queue.append(_Event(time_ms, physical, pressed, previous))
        self._run()
        return self._take()

    def button(self, time_ms: Time, button: object, action: Action, pressed: bool) -> List[HostReport]:
        """A mouse button given ``action`` goes down (``pressed``) or up at ``time_ms``.

        Its press acts at once: a button is not a key, so it neither waits behind a
        tap-hold key nor decides one. Its release undoes what its press did.
        """
        self._advance(time_ms)
        if self.stopped_at is None:
            if pressed and button not in self._buttons:
                self._buttons[button] = self._press(action)
            elif not pressed and button in self._buttons:
                self._buttons.pop(button).release(self)
                self._emit()
        return self._take()

    def settle(self) -> List[HostReport]:
        """Lets time run on until nothing waits (a tap-hold still down is its hold, a leader gives up)."""
        deadline = self.next_deadline
        while deadline is not None:
            self._advance(max(deadline, self._now))
            deadline = self.next_deadline
        return self._take()

    def release_all(self) -> List[HostReport]:
        """Forgets every key and layer and releases everything held for the host, now."""
        self._forget_all()
        return self._take()

    def _forget_all(self) -> None:
        self._queue.clear()
        self._bindings.clear()
        self._buttons.clear()
        self._active.clear()
        self._armed.clear()
        self._one_shots_held.clear()
        self._leading = None
        self._waiting_until = None
        self._counts.clear()
        self._order.clear()
        self._emit()

    @property
    def held(self) -> Tuple[int, Tuple[int, ...]]:
        """What the host has down now: (modifier bits, keys)."""
        return self._sent

    def _take(self) -> List[HostReport]:
        out, self._out = self._out, []
        return out

    def _panic(self) -> None:
        self._forget_all()
        self.stopped_at = self._now

    def _pass_through(self) -> None:
        bits = 0
        for key in self._physical:
            bits |= modifier_bit(key)
        self._send(bits, tuple(int(key) for key in self._physical if not is_modifier(key)))

    # -- the queue ----------------------------------------------------------------------------

    def _run(self) -> None:
        self._waiting_until = None
        queue = self._queue
        while queue:
            head = queue[0]
            if not head.pressed:
                queue.popleft()
                binding = self._bindings.pop(head.key, _NOTHING)
                binding.release(self)
                if binding.tap_of is not None:
                    self._last_tap_release[binding.tap_of] = self._now
                self._emit()
                continue
            if self._leading is not None or head.key == self.config.leader.key:
                queue.popleft()
                self._lead(head.key)
                continue
            if not head.combo_checked and head.key in self._combo_keys:
                combo = self._combo_verdict(head)
                if combo is _WAIT:
                    self._waiting_until = head.time + self.config.settings.combo_ms
                    return
                head.combo_checked = True
                if isinstance(combo, Combo):
                    self._fire(combo)
                    continue
            action = self._action_for(head.key)
            tapped = False
            if isinstance(action, TapHold):
                decision = self._decide(head, action)
                if decision is None:
                    self._waiting_until = head.time + action.tap_hold_ms
                    return
                tapped = decision is _TAP
                action = action.tap if tapped else action.hold
            queue.popleft()
            binding = self._press(action)
            if tapped:
                binding.tap_of = head.key
            self._bindings[head.key] = binding

    def _action_for(self, key: Key) -> Action:
        layers, fallthrough = self.config.layers, self.config.fallthrough
        for name, _ in reversed(self._active):
            while name != MAIN:
                found = layers[name].get(key)
                if found is not None:
                    return found
                name = fallthrough[name]
        return layers[MAIN].get(key) or Keys((key,))

    def _decide(self, head: _Event, action: TapHold) -> Optional[str]:
        last_tap = self._last_tap_release.get(head.key)
        if last_tap is not None and head.time - last_tap < action.quick_tap_ms:
            return _TAP  # tapped again at once: the tap held, so the host repeats it
        previous = head.previous_press
        if previous is not None and head.time - previous < action.typing_streak_ms:
            return _TAP  # typing fast: no hold
        if head.verdict is None:
            head.verdict = self._verdict_from_events(head, action)
        if head.verdict is not None:
            return head.verdict
        return _HOLD if self._now >= head.time + action.tap_hold_ms else None

    def _verdict_from_events(self, head: _Event, action: TapHold) -> Optional[str]:
        others = head.others
        for event in islice(self._queue, head.seen, None):
            head.seen += 1
            if event.key == head.key:
                return _TAP  # released within its time
            if event.pressed:
                if action.mode == "hold-on-other-key":
                    return _HOLD
                others.add(event.key)
            elif action.mode == "permissive" and event.key in others:
                return _HOLD
        return None

    def _combo_verdict(self, head: _Event) -> object:
        candidates = [combo for combo in self.config.combos if head.key in combo.keys]
        pressed = {head.key}
        ended = False
        for event in islice(self._queue, 1, None):
            grown = pressed | {event.key}
            if event.pressed and any(grown <= combo.keys for combo in candidates):
                pressed = grown
                continue
            ended = True  # a key outside every combo it could be, or a release: no more keys join
            break
        exact = next((combo for combo in candidates if combo.keys == pressed), None)
        if ended or self._now >= head.time + self.config.settings.combo_ms:
            return exact
        if exact is not None and not any(pressed < combo.keys for combo in candidates):
            return exact
        return _WAIT

    def _fire(self, combo: Combo) -> None:
        for _ in combo.keys:
            self._queue.popleft()  # its presses are the head and the events right after it
        shared = _HeldCombo(self._press(combo.action))
        for key in combo.keys:
            self._bindings[key] = shared

    def _lead(self, key: Key) -> None:
        self._bindings[key] = _NOTHING
        self._leader_since = self._now
        if self._leading is None:
            self._leading = []
            return
        self._leading.append(key)
        typed = tuple(self._leading)
        sequences = self.config.leader.sequences
        action = sequences.get(typed)
        if action is not None:
            self._leading = None
            self._press(action).release(self)
            self._emit()
        elif not any(sequence[: len(typed)] == typed for sequence in sequences):
            self._leading = None  # no sequence starts so: dropped, as a mistyped sequence is

    # -- actions ------------------------------------------------------------------------------

    def _press(self, action: Action) -> _Binding:
        if isinstance(action, Keys):
            one_shot: List[Key] = []
            if any(not is_modifier(key) for key in action.keys):
                for held in self._one_shots_held:
                    if not held.used:
                        held.used = True
                        self._hold(held.keys)
                one_shot, self._armed = self._armed, []
            self._hold(tuple(one_shot))
            self._hold(action.keys)
            self._emit()
            if one_shot:
                self._let_go(tuple(one_shot))
                self._emit()
            return _HeldKeys(action.keys)
        if isinstance(action, Layer):
            entry = (action.name, object())
            self._active.append(entry)
            return _HeldLayer(entry)
        if isinstance(action, Toggle):
            on = [entry for entry in self._active if entry[0] == action.name and entry[1] == "toggle"]
            if on:
                self._active.remove(on[0])
            else:
                self._active.append((action.name, "toggle"))
            return _Binding()
        if isinstance(action, OneShot):
            held = _HeldOneShot(action.keys)
            self._one_shots_held.append(held)
            return held
        if isinstance(action, Text):
            for key, modifiers in action.steps:
                self._stroke(key, modifiers)
            return _Binding()
        if isinstance(action, Macro):
            for chord in action.chords:
                self._stroke(chord[-1], chord[:-1])
            return _Binding()
        assert isinstance(action, Nothing), action
        return _Binding()  # its own, as a tap's binding is marked

    def _stroke(self, key: int, modifiers: Tuple[int, ...]) -> None:
        """One key pressed with ``modifiers`` alone and released; the keys held stay held."""
        bits = 0
        for modifier in modifiers:
            bits |= modifier_bit(modifier)
        others = tuple(int(held) for held in self._order if held != key)
        if is_modifier(key):
            bits |= modifier_bit(key)
            self._send(bits, others)
        else:
            if key in self._order:
                self._send(bits, others)  # up first, so the host sees it go down
            self._send(bits, others + (int(key),))
        self._emit()

    # -- what the host holds --------------------------------------------------------------------

    def _hold(self, keys: Tuple[Key, ...]) -> None:
        for key in keys:
            count = self._counts.get(key, 0)
            self._counts[key] = count + 1
            if not count and not is_modifier(key):
                self._order.append(key)

    def _let_go(self, keys: Tuple[Key, ...]) -> None:
        for key in keys:
            count = self._counts.get(key, 0)
            if count <= 1:
                self._counts.pop(key, None)
                if key in self._order:
                    self._order.remove(key)
            else:
                self._counts[key] = count - 1

    def _emit(self) -> None:
        bits = 0
        for key in self._counts:
            bits |= modifier_bit(key)
        self._send(bits, tuple(int(key) for key in self._order))

    def _send(self, modifiers: int, keys: Tuple[int, ...]) -> None:
        if (modifiers, keys) != self._sent:
            self._sent = (modifiers, keys)
            self._out.append(HostReport(self._now, modifiers, keys))
