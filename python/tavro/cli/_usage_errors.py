"""Turning the values a command line carries into what the library takes, as usage errors."""

from __future__ import annotations

from typing import Callable, TypeVar

from ._subcommand import UsageError

T = TypeVar("T")


def checked(check: Callable[[], T]) -> T:
    """``check()``'s result; its ``ValueError``, ``OSError`` or ``MemoryError`` becomes a ``UsageError`` (exit 2)."""
    try:
        return check()
    except MemoryError:
        raise UsageError("out of memory before anything was sent") from None
    except OSError as error:
        name = f"{error.filename}: " if error.filename else ""
        raise UsageError(f"{name}{error.strerror or error}") from None
    except ValueError as error:
        raise UsageError(str(error)) from None
