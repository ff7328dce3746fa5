"""Argument objects that put the call frame's conversions to the test, each
knowing what converting it must give."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, List, Optional, Type

from source import Source


@dataclass(frozen=True)
class Refusal:
    """What a call must raise."""

    error: Type[BaseException]
    message: Optional[str] = None  # exact, where the module words it
    prefix: Optional[str] = None  # how the message starts, where only that is fixed
    caused: bool = False  # a re-raised conversion error carries the original as its cause


class Index:
    """An int stand-in that converts through __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value

    def __repr__(self) -> str:
        return f"Index({self.value})"


class IndexRaising:
    def __init__(self, error: BaseException) -> None:
        self.error = error

    def __index__(self) -> int:
        raise self.error

    def __repr__(self) -> str:
        return f"IndexRaising({self.error!r})"


class IndexNotInt:
    def __index__(self) -> Any:
        return "7"


class Reentrant:
    """Calls back into the client under conversion, which must refuse with
    "Already borrowed"; then either returns `value` or lets the refusal out."""

    def __init__(self, client: Any, method: str, args: tuple, value: int, propagate: bool) -> None:
        self.client, self.method, self.args = client, method, args
        self.value, self.propagate = value, propagate
        self.seen: List[BaseException] = []
        self.inner_succeeded = False

    def __index__(self) -> int:
        try:
            getattr(self.client, self.method)(*self.args)
            self.inner_succeeded = True
        except RuntimeError as refusal:
            self.seen.append(refusal)
            if self.propagate:
                raise
        return self.value

    def __repr__(self) -> str:
        return f"Reentrant({self.method}{self.args}, value={self.value}, propagate={self.propagate})"


class IntSubclass(int):
    pass


class StrSubclass(str):
    pass


class BytesSubclass(bytes):
    pass


class BytearraySubclass(bytearray):
    pass


def _no_truth(self: object) -> bool:
    raise ValueError("no truth here")


def numpy_like_bool(outcome: str) -> object:
    """An instance of a type named numpy.bool_ whose __bool__ returns a bool,
    returns an int, raises, or is missing."""
    namespace: dict = {"__module__": "numpy"}
    if outcome == "true":
        namespace["__bool__"] = lambda self: True
    elif outcome == "false":
        namespace["__bool__"] = lambda self: False
    elif outcome == "int":
        namespace["__bool__"] = lambda self: 1  # not a bool: refused by the frame, never reached by bool()
    elif outcome == "raises":
        namespace["__bool__"] = _no_truth
    instance = type("bool_", (), namespace)()
    instance.outcome = outcome  # type: ignore[attr-defined]
    return instance


def is_numpy_like_bool(value: object) -> bool:
    kind = type(value)
    return getattr(kind, "__module__", None) == "numpy" and getattr(kind, "__qualname__", None) in ("bool_", "bool")


EDGE_INTEGERS = (
    0, 1, -1, 2, 7, 0x7F, 0xFF, 0x100, 0xE0, 0xE7, 0xFFFF, 0x10000, -0x8000, 0x7FFF,
    2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64,
    -(2**63), -(2**63) - 1, 2**100, -(2**100), 10**400,
)
SURROGATE = "\udc80"
TEXT_ALPHABET = "0123456789abcdefABCDEF.:-+ x\u00e9\u4e2d" + SURROGATE + "\0"
INDEX_ERRORS: tuple = (
    ValueError("bad index"), TypeError("not today"), OverflowError("too big"), ZeroDivisionError("zero"),
    KeyError("k"), RecursionError("deep"), MemoryError(),
)


def integer(source: Source) -> int:
    """An int of any size: an edge, or a random one of random width and sign."""
    if source.chance(128):
        return source.pick(EDGE_INTEGERS)
    bits = source.pick((4, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200))
    value = source.unsigned((bits + 7) // 8) & ((1 << bits) - 1)
    return -value if source.chance(64) else value


def any_object(source: Source, client: Any, reentry_methods: List[tuple]) -> object:
    """One argument object from the whole zoo."""
    choice = source.below(26)
    if choice < 6:
        return integer(source)
    if choice == 6:
        return source.pick((True, False))
    if choice == 7:
        return Index(integer(source))
    if choice == 8:
        return IndexRaising(source.pick(INDEX_ERRORS))
    if choice == 9:
        return IndexNotInt()
    if choice == 10 and reentry_methods:
        method, args = source.pick(reentry_methods)
        return Reentrant(client, method, args, source.pick((0, 1, 4, 0xE1)), source.chance(128))
    if choice <= 11:
        return IntSubclass(integer(source))
    if choice == 12:
        return numpy_like_bool(source.pick(("true", "false", "int", "raises", "missing")))
    if choice == 13:
        return source.text(TEXT_ALPHABET, 20)
    if choice == 14:
        return StrSubclass(source.text(TEXT_ALPHABET, 8))
    if choice == 15:
        return "a" * 100_000 + source.pick(("", SURROGATE))
    if choice == 16:
        return bytes(source.below(300))
    if choice == 17:
        return BytesSubclass(bytes([source.unsigned(1)]) * source.pick((0, 127, 128, 129, 20480, 40960, 50000)))
    if choice == 18:
        return bytearray(source.pick((0, 1, 127, 128, 129, 1024)))
    if choice == 19:
        return BytearraySubclass(source.pick((0, 128, 300)))
    if choice == 20:
        return source.pick((1.0, float("nan"), 1 + 2j, complex(0)))
    if choice == 21:
        return source.pick((None, object(), [], (), {}, {1}, memoryview(b"x" * 128), Index))
    if choice == 22:
        return source.pick((b"127.0.0.1", bytearray(b"12345678")))
    if choice == 23:
        return source.pick(("192.168.2.188", "0.0.0.0", "255.255.255.255", "1.2.3", "01.2.3.4", "1.2.3.4 ",
                            "256.0.0.1", "1..2.3", "١.٢.٣.٤"))
    if choice == 24:
        return bytes(40960 + source.below(3) - 1)
    return client  # an object of our own class where a number or text belongs
