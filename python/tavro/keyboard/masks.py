"""Keys held back from the host, counted per key across everything in this process that masks.

A key is masked on the box by the first holder that asks for it (``Hotkeys``
with ``block=True``, ``mask_keys``, a remapper) and unmasked when the last one
lets it go, so one holder's stop never unmasks a key another still needs.
The counts are kept per box for everything given a ``Session`` (two sessions
on one box count together) and per client object for a bare client, whose
box ``tavro`` cannot know. The counts use the same ledger as the holds.

``tavro`` cannot read what is masked on the box. A key the program masked
through ``mask_keys`` counts as one holder, so it stays masked when a
``Hotkeys`` masking it too stops; a key masked with the client's own
``mask_keyboard`` is not counted, and is unmasked when a holder lets it go.

Every change is told to the guard of a session's box, which unmasks what is
still masked if the program dies. A clean-up stops at the first command the
box does not answer: what is left is told to the guard instead (one wait per
silent box, not one per key); clean-ups at exit skip a box that just stayed
silent, and one line on stderr says what stays masked.
"""

from __future__ import annotations

import os
import sys
import threading
import time
import weakref
from typing import ContextManager, Dict, Iterable, List, NamedTuple, Optional, Sequence, Set, Tuple, Union

from .._clients import MaskingClient
from .._connection import Connection, split
from .._exit_signals import end_like_ctrl_c
from .._guard import GUARD
from ..errors import Box, BoxTimeout, raise_first
from ._held import HoldCounts
from .key_names import KeyLike, parse_keys
from .keys import Key

__all__ = ["mask_keys", "unmask_keys", "MaskTarget", "mask_target", "take", "give_back", "take_mouse",
           "give_back_mouse", "MOUSE_MASKERS", "MASKED"]

MASKED = HoldCounts()
_STUCK: Dict[object, Set[int]] = {}  # owner -> keys whose unmask was not sent or not answered
_SILENT: Dict[object, float] = {}  # owner -> when a clean-up last found its box silent
SILENT_FOR_S = 10.0  # within this long, a clean-up at exit sends nothing to that box
_LEFT: Dict[object, Tuple["MaskTarget", List[int]]] = {}  # what clean-ups at exit could not unmask
# A count and its command go together: otherwise one thread's unmask of a key it let go of last could
# reach the box after another thread, counting that key again, had masked it anew.
_SENDING = threading.RLock()


class MaskTarget(NamedTuple):
    """Where masks go and how they are counted."""

    client: MaskingClient
    box_errors: ContextManager[None]
    owner: object  # what the counts are kept under (hashable)
    box: Optional[Box]  # the box as the guard knows it; None without a guard


def mask_target(target: Union[MaskingClient, Connection]) -> MaskTarget:
    raw, box_errors = split(target)
    if isinstance(target, Connection):
        box = target.box_errors().box
        return MaskTarget(raw, box_errors, box, box if target.guarded else None)
    return MaskTarget(raw, box_errors, raw, None)


def mask_keys(client: Union[MaskingClient, Connection], *keys: KeyLike) -> None:
    """Holds ``keys`` back from the host, each counted as one holder: a key that
    something in this program already masked through ``tavro`` is not sent again,
    and stays masked until every holder has let it go (``unmask_keys``)."""
    target = mask_target(client)
    take(target, parse_keys(*keys))


def unmask_keys(client: Union[MaskingClient, Connection], *keys: KeyLike) -> None:
    """Lets go of ``keys`` masked with ``mask_keys``; a key is unmasked on the box when
    no other holder in this program keeps it masked."""
    target = mask_target(client)
    give_back(target, parse_keys(*keys))


def take(target: MaskTarget, keys: Iterable[Key], taken: Optional[List[Key]] = None) -> None:
    """Counts each key as held back once more and masks the ones counted for the first
    time. Each is counted (and added to ``taken``) before its command: a lost reply may
    still have masked it, so the holder lets it go again whatever happens."""
    end_like_ctrl_c()  # SIGTERM and SIGHUP unmask on the way out, as Ctrl+C does
    with _SENDING:
        try:
            for key in keys:
                if taken is not None:
                    taken.append(key)
                if MASKED.take(target.owner, ("key", int(key))):
                    with target.box_errors:
                        target.client.mask_keyboard(key)
                    _answered(target)
        finally:
            _tell_guard(target)


# The client's method for each bit of the mouse mask word.
MOUSE_MASKERS = {
    0x01: "mask_mouse_left", 0x02: "mask_mouse_right", 0x04: "mask_mouse_middle", 0x08: "mask_mouse_side1",
    0x10: "mask_mouse_side2", 0x20: "mask_mouse_x", 0x40: "mask_mouse_y", 0x80: "mask_mouse_wheel",
}  # fmt: skip


def take_mouse(target: MaskTarget, bits: Iterable[int]) -> None:
    """As ``take``, for mouse inputs (bits of the mouse mask word, ``MOUSE_MASKERS``).

    The box keeps one mouse mask word, which each client restates with every mask
    command from its own stored word: mask the mouse through one client per box."""
    end_like_ctrl_c()
    with _SENDING:
        try:
            for bit in bits:
                if MASKED.take(target.owner, ("mouse", bit)):
                    with target.box_errors:
                        getattr(target.client, MOUSE_MASKERS[bit])(True)
        finally:
            _tell_guard(target)


def give_back_mouse(target: MaskTarget, bits: Iterable[int]) -> None:
    """As ``give_back`` for mouse inputs: each no other holder keeps is unmasked; failures raised."""
    with _SENDING:
        failures: List[BaseException] = []
        for bit in bits:
            if MASKED.give_back(target.owner, ("mouse", bit)):
                try:
                    with target.box_errors:
                        getattr(target.client, MOUSE_MASKERS[bit])(False)
                except BaseException as error:
                    failures.append(error)
        _tell_guard(target)
    raise_first(failures)


def give_back(target: MaskTarget, keys: Sequence[Key], *, at_exit: bool = False) -> None:
    """Counts each key as held back once less and unmasks the ones no longer held.

    Stops at the first command the box does not answer in time; the keys left
    are told to the guard. At exit (``at_exit``, also a collection) a box that
    stayed silent within the last ``SILENT_FOR_S`` gets nothing, and the keys
    left are named in one line on stderr when the program ends; otherwise the
    first failure is raised, others attached."""
    with _SENDING:
        failures = _give_back(target, keys, at_exit)
    if not at_exit:
        raise_first(failures)


def _give_back(target: MaskTarget, keys: Sequence[Key], at_exit: bool) -> List[BaseException]:
    last = [int(key) for key in keys if MASKED.give_back(target.owner, ("key", int(key)))]
    stuck = _STUCK.setdefault(target.owner, set())
    failures: List[BaseException] = []
    left: List[int] = []
    silent_since = _SILENT.get(target.owner)
    if at_exit and silent_since is not None and time.monotonic() - silent_since < SILENT_FOR_S:
        left = last
    else:
        for index, key in enumerate(last):
            try:
                with target.box_errors:
                    target.client.unmask_keyboard(key)
                stuck.discard(key)
                _answered(target)
            except BaseException as error:  # KeyboardInterrupt too: what is left goes to the guard
                failures.append(error)
                if _timed_out(error):
                    _SILENT[target.owner] = time.monotonic()
                    left = last[index:]
                    break
                left.append(key)
    stuck.update(left)
    if at_exit and left:
        _LEFT.setdefault(target.owner, (target, []))[1].extend(left)
    if not stuck:
        del _STUCK[target.owner]
    _tell_guard(target)
    return failures


def _say_what_stays_masked() -> None:
    # Runs at exit after every Hotkeys' own clean-up (finalizers run newest first,
    # and this one is made at import): one line for all of them.
    if _LEFT:
        boxes = "; ".join(_describe(target, keys) for target, keys in _LEFT.values())
        print(f"tavro: could not unmask {boxes}", file=sys.stderr, flush=True)


def _describe(target: MaskTarget, keys: Sequence[int]) -> str:
    names = ", ".join(_key_name(key) for key in sorted(keys))
    if target.box is not None:
        return f"{names} on the box at {target.box.address} (no reply); the guard unmasks them when this program ends"
    return f"{names} on the box (no reply); they stay masked until unmasked (the client's unmask_all())"


def _key_name(key: int) -> str:
    try:
        return Key(key).name
    except ValueError:
        return f"0x{key:02X}"


def _answered(target: MaskTarget) -> None:
    _SILENT.pop(target.owner, None)


def _timed_out(error: BaseException) -> bool:
    return isinstance(error, BoxTimeout) or (
        type(error) is RuntimeError and error.args == ("Network receive timeout",))


def _tell_guard(target: MaskTarget) -> None:
    if target.box is None:
        return
    held = MASKED.held(target.owner)
    keys = {value for kind, value in held if kind == "key"} | _STUCK.get(target.owner, set())
    GUARD.masks_changed(target.box, keys, mouse=any(kind == "mouse" for kind, _ in held))


def _forget_in_child() -> None:
    # the parent's masks are its own: a forked child starts with none (and a lock no other thread holds)
    global _SENDING
    _SENDING = threading.RLock()
    MASKED.forget_all()
    _STUCK.clear()
    _SILENT.clear()
    _LEFT.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_in_child)


class _Exit:
    """Stands for the program's end: only exit runs its finalizer."""


_EXIT = _Exit()
weakref.finalize(_EXIT, _say_what_stays_masked)
