"""The native floor (native/floor.cpp), driven line by line so its batches can
be interleaved with the Python contestants."""

from __future__ import annotations

from pathlib import Path

from children import Child, ChildError, caller_cpu
from sampling import Timing

# A batch of exchanges never takes this long unless the box has died.
ANSWER_TIMEOUT_S = 60.0


class NativeFloor:
    def __init__(self, program: Path, box_port: int) -> None:
        self._child = Child([program, str(box_port)], caller_cpu())

    def __enter__(self) -> NativeFloor:
        return self

    def __exit__(self, *_: object) -> None:
        self._child.send_line("quit")
        self._child.stop()

    def _ask(self, line: str) -> str:
        self._child.send_line(line)
        answer = self._child.read_line(ANSWER_TIMEOUT_S)
        if answer in ("error", "timeout"):
            raise ChildError(f"floor answered {answer!r} to {line!r}")
        return answer

    def exchanges(self, datagram_bytes: int, count: int) -> Timing:
        """Total time of `count` send-and-receive exchanges."""
        wall, cpu = self._ask(f"exchange {datagram_bytes} {count}").split()
        return Timing(int(wall), int(cpu))

    def xxtea(self, count: int) -> Timing:
        """Total time of `count` encipherments of one 128-byte block."""
        wall, cpu, _checksum = self._ask(f"xxtea {count}").split()
        return Timing(int(wall), int(cpu))

    def xxtea_encrypt(self, block: bytes, key: bytes) -> bytes:
        """The floor's own encipherment of `block` under a 16-byte key."""
        return bytes.fromhex(self._ask(f"xxtea_check {block.hex()} {key.hex()}"))
