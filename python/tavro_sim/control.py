"""Messages between a SimulatedBox handle and its box process, over the child's standard streams.

Each message is a 4-byte big-endian length followed by a pickle. Both ends
are this package, in the same Python installation.
"""

from __future__ import annotations

import pickle
import struct
from typing import IO

_LENGTH = struct.Struct(">I")


def write_message(stream: IO[bytes], message: object) -> None:
    data = pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
    stream.write(_LENGTH.pack(len(data)) + data)
    stream.flush()


def _read_exactly(stream: IO[bytes], size: int) -> bytes:
    data = b""
    while len(data) < size:
        part = stream.read(size - len(data))
        if not part:
            raise EOFError("the other end closed the stream")
        data += part
    return data


def read_message(stream: IO[bytes]) -> object:
    (size,) = _LENGTH.unpack(_read_exactly(stream, _LENGTH.size))
    return pickle.loads(_read_exactly(stream, size))
