"""The pure-Python monitor: what a user would write instead of the module. A
thread receives reports with a 100 ms time-out, decodes each one of at least
20 bytes with struct and calls the callback with the mouse and keyboard
halves."""

from __future__ import annotations

import socket
import struct
import threading
import time
from typing import Callable

# Mouse buttons, x, y, wheel; keyboard buttons and the ten key bytes.
REPORT = struct.Struct("<xBhhhxB10s")
RECEIVE_TIMEOUT_S = 0.1


class PythonListener:
    def __init__(self, port: int, callback: Callable[[object, object], object], lifetime_s: float) -> None:
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("0.0.0.0", port))
        self._socket.settimeout(RECEIVE_TIMEOUT_S)
        self._callback = callback
        self._running = True
        self._deadline = time.monotonic() + lifetime_s
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()

    def _listen(self) -> None:
        buffer = bytearray(1024)
        while self._running:
            try:
                received = self._socket.recv_into(buffer)
            except socket.timeout:
                # Checked only when idle, so the hot path stays what a user writes.
                if time.monotonic() > self._deadline:
                    break
                continue
            if received < REPORT.size:
                continue
            fields = REPORT.unpack_from(buffer)
            self._callback(fields[:4], fields[4:])
        self._socket.close()

    def shutdown(self) -> None:
        self._running = False
        self._thread.join()
