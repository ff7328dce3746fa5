"""Which keys and buttons the holds of each client keep down, so that holds nest.

Counted per owner and per key or button. For holds the owner is the client
object itself; the masks (``masks``) count in the same way per box. An entry
lives only while something is counted on it, so a client is kept only as
long as a hold on it is open.
"""

from __future__ import annotations

import os
import threading
from collections import Counter
from typing import Dict, FrozenSet, Tuple

__all__ = ["HELD", "HoldCounts"]


# A key or a button: ("key", 0x04) and ("button", 0x04) are different things.
Held = Tuple[str, int]


class HoldCounts:
    """How many open holds keep each key or button of each owner down."""

    def __init__(self) -> None:
        self._lock = threading.Lock()  # holds may be opened and closed from several threads
        self._counts: Dict[object, "Counter[Held]"] = {}  # by the owner's hash: identity for a client
        if hasattr(os, "register_at_fork"):
            # a child forked while another thread had the lock would otherwise wait for it forever
            os.register_at_fork(after_in_child=self._new_lock)

    def _new_lock(self) -> None:
        self._lock = threading.Lock()

    def take(self, owner: object, key: Held) -> bool:
        """Counts one more hold on ``key``; True when it is the first, which presses it."""
        with self._lock:
            counts = self._counts.setdefault(owner, Counter())
            counts[key] += 1
            return counts[key] == 1

    def give_back(self, owner: object, key: Held) -> bool:
        """Counts one hold on ``key`` fewer; True when it was the last, which releases it."""
        with self._lock:
            counts = self._counts.get(owner)
            if counts is None or counts[key] <= 0:
                return True
            counts[key] -= 1
            if counts[key]:
                return False
            del counts[key]
            if not counts:
                del self._counts[owner]
            return True

    def held(self, owner: object) -> FrozenSet[Held]:
        """Every key or button counted on ``owner`` now."""
        with self._lock:
            return frozenset(self._counts.get(owner, ()))

    def forget_all(self) -> None:
        """Drops every count: in a forked child, what the parent holds is not the child's."""
        self._counts = {}


HELD = HoldCounts()
