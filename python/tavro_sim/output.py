"""Lines for the terminal that never stop the box: once a reader goes away (``| head -1``), the
stream's lines go nowhere and the box keeps answering its clients."""

from __future__ import annotations

import os
import sys
from typing import Optional, TextIO


def say(*parts: object, stream: Optional[TextIO] = None) -> None:
    """print(*parts) to stream (standard output by default), flushed; a write that fails silences the stream."""
    target = sys.stdout if stream is None else stream
    try:
        print(*parts, file=target, flush=True)
    except OSError:  # a closed pipe, a full disk, a terminal that went away
        _silence(target)


def _silence(stream: TextIO) -> None:
    # point the descriptor at the null device, so the line still buffered and every later one (the
    # interpreter's own flush at exit included) is written without an error
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, stream.fileno())
    finally:
        os.close(null)
