"""Decisions drawn from a byte string, so that one input replays exactly.

The same code serves the seeded run (random bytes) and atheris (mutated
bytes); once the bytes run out every draw is 0.
"""

from __future__ import annotations

from typing import Sequence, TypeVar

T = TypeVar("T")


class Source:
    def __init__(self, data: bytes) -> None:
        self._data = data
        self._at = 0

    def unsigned(self, size: int) -> int:
        chunk = self._data[self._at : self._at + size]
        self._at += size
        return int.from_bytes(chunk.ljust(size, b"\0"), "little")

    def below(self, limit: int) -> int:
        return self.unsigned(1 if limit <= 256 else 4) % limit

    def chance(self, in_256: int) -> bool:
        return self.unsigned(1) < in_256

    def pick(self, options: Sequence[T]) -> T:
        return options[self.below(len(options))]

    def text(self, alphabet: str, longest: int) -> str:
        return "".join(self.pick(alphabet) for _ in range(self.below(longest + 1)))
