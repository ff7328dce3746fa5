"""Trying every step of a clean-up, and raising the first failure with the others attached.

Python 3.8 has neither ``ExceptionGroup`` nor ``add_note``: the first error
is raised as it is, with the later ones in its ``also_failed`` attribute (a
tuple, oldest first). A ``BoxError``'s message also names them; the
module's own ``RuntimeError`` keeps the protocol's message as its only
argument, which callers may compare.
"""

from __future__ import annotations

from typing import Callable, ContextManager, Iterable, List

from .errors import BoxError

__all__ = ["attempt_all", "add_failure"]


def attempt_all(steps: Iterable[Callable[[], object]], context: ContextManager[None]) -> None:
    """Runs every step, each inside ``context`` (a reusable one: the session's error
    translation), then raises the first failure, if any, with the rest attached."""
    failures: List[BaseException] = []
    for step in steps:
        try:
            with context:
                step()
        except BaseException as error:  # KeyboardInterrupt too: the remaining releases still run
            failures.append(error)
    if failures:
        first, others = failures[0], tuple(failures[1:])
        if others:
            first.also_failed = others  # type: ignore[attr-defined]  # any exception takes attributes
            if isinstance(first, BoxError):
                mentioned = "; ".join(f"{type(other).__name__}: {other}" for other in others)
                first.args = (f"{first.args[0]} (then also failed: {mentioned})", *first.args[1:])
        raise first


def add_failure(error: BaseException, later: BaseException) -> None:
    """Attaches ``later`` (a clean-up that failed while ``error`` was on its way out) to
    ``error``'s ``also_failed``, so that raising ``error`` hides neither."""
    error.also_failed = (*getattr(error, "also_failed", ()), later)  # type: ignore[attr-defined]
