"""A PNG file that follows the display: rewritten whole after every change."""

from __future__ import annotations

import os
import sys
import threading
from typing import Callable, Union

from .output import say
from .png import write_png

_STOP_TIMEOUT = 5.0


class DisplayFile:
    """Keeps ``path`` equal to the display on a thread of its own, so the box
    answers its clients while the picture is encoded. Changes that arrive
    during a write are gathered into the next one; the last state is always
    written, on ``stop()`` at the latest."""

    def __init__(self, path: Union[str, "os.PathLike[str]"], framebuffer: Callable[[], bytes]) -> None:
        self._path = path
        self._framebuffer = framebuffer
        self._changed = threading.Event()
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="tavro_sim display file", daemon=True)

    def start(self) -> None:
        """Writes the display as it is now (``OSError`` if the path cannot be written), then follows it."""
        write_png(self._path, self._framebuffer())
        self._thread.start()

    def changed(self) -> None:
        self._changed.set()

    def stop(self) -> None:
        self._stopping = True
        self._changed.set()
        if self._thread.is_alive():
            self._thread.join(_STOP_TIMEOUT)

    def _run(self) -> None:
        while True:
            self._changed.wait()
            self._changed.clear()
            try:
                write_png(self._path, self._framebuffer())
            except OSError as error:  # e.g. the directory went away: say so and keep serving
                say(f"tavro_sim: cannot write {os.fsdecode(self._path)}: {error}", stream=sys.stderr)
            if self._stopping:
                return
