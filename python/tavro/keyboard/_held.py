"""Which keys and buttons the holds of each client keep down, so that holds nest.

Counted per client object and per key or button. A client is known by its
``id``: an entry lives only while a hold on it is open, and that hold keeps
the client alive, so an ``id`` is never reused while it is counted here.
"""

from __future__ import annotations

import os
import threading
from collections import Counter
from typing import Dict, Tuple

__all__ = ["HELD", "HoldCounts"]


# A key or a button: ("key", 0x04) and ("button", 0x04) are different things.
Held = Tuple[str, int]


class HoldCounts:
    """How many open holds keep each key or button of each client down."""

    def __init__(self) -> None:
        self._lock = threading.Lock()  # holds may be opened and closed from several threads
        self._counts: Dict[int, "Counter[Held]"] = {}
        if hasattr(os, "register_at_fork"):
            # a child forked while another thread had the lock would otherwise wait for it forever
            os.register_at_fork(after_in_child=self._new_lock)

    def _new_lock(self) -> None:
        self._lock = threading.Lock()

    def take(self, client: object, key: Held) -> bool:
        """Counts one more hold on ``key``; True when it is the first, which presses it."""
        with self._lock:
            counts = self._counts.setdefault(id(client), Counter())
            counts[key] += 1
            return counts[key] == 1

    def give_back(self, client: object, key: Held) -> bool:
        """Counts one hold on ``key`` fewer; True when it was the last, which releases it."""
        with self._lock:
            counts = self._counts.get(id(client))
            if counts is None or counts[key] <= 0:
                return True
            counts[key] -= 1
            if counts[key]:
                return False
            del counts[key]
            if not counts:
                del self._counts[id(client)]
            return True


HELD = HoldCounts()
