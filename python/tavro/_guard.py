"""The guard: a watcher process that lets go of the boxes for this program once it is gone.

The box keeps its state when the program that set it dies: a key pressed or
masked then stays so. The guard is a small process (``_guard_process``)
started on first need, in a session of its own so that a terminal's Ctrl+C or
hang-up does not end it first. It reads one line per change from a pipe whose
write end only this process holds; when this process ends, however it ends
(exit, exception, a signal, a crash, the kernel's out-of-memory kill), the
pipe reaches its end, and the guard sends each box it was told of an
all-released keyboard and mouse report and unmasks the keys this program
masked, then exits.

Only changes travel: a session opened or closed, a set of masked keys that
grew or shrank. Nothing is written per key press or move.
"""

from __future__ import annotations

import json
import os
import sys
import threading
from types import ModuleType
from typing import TYPE_CHECKING, Callable, Dict, FrozenSet, Iterable, NamedTuple, Optional

from ._exit_signals import end_like_ctrl_c
from .errors import Box

if TYPE_CHECKING:
    import subprocess  # imported when the guard starts: a program without a session never pays for it

__all__ = ["GUARD", "Guard", "GuardedBox", "import_folder"]

_RESTARTS = 3  # a guard that keeps dying at once is not started for ever

_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_guard_process.py")


def import_folder(module: ModuleType) -> str:
    """The folder on the import path that ``module`` was found in."""
    found = os.path.dirname(os.path.abspath(module.__file__ or ""))
    return os.path.dirname(found) if module.__spec__ and module.__spec__.submodule_search_locations else found


class GuardedBox(NamedTuple):
    """What the guard must undo on one box: a session left open means anything may be held."""

    open_sessions: int = 0
    masked_keys: FrozenSet[int] = frozenset()
    mouse_masked: bool = False

    def line(self, box: Box) -> bytes:
        state = [box.ip, box.port, box.mac, self.open_sessions > 0, sorted(self.masked_keys), self.mouse_masked]
        return (json.dumps(state) + "\n").encode()


class Guard:
    """This process's guard: started by the first change that leaves something to undo
    (a session opened, a key masked), and told of every change after it."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._boxes: Dict[Box, GuardedBox] = {}
        self._pipe: Optional[int] = None  # the write end; the guard sees its end when this process is gone
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._starts = 0
        self._behind = False  # a line did not fit in the pipe: the next change tells every box
        if hasattr(os, "register_at_fork"):
            # a forked child keeping the write end open would keep the guard from ever seeing the parent go
            os.register_at_fork(after_in_child=self._forget_in_child)

    @property
    def pid(self) -> Optional[int]:
        """The guard process's id, or None before it started."""
        return self._process.pid if self._process is not None else None

    def session_opened(self, box: Box) -> None:
        self._change(box, lambda state: state._replace(open_sessions=state.open_sessions + 1))

    def session_closed(self, box: Box) -> None:
        """Tells the guard that a session let go of everything it held (its ``release_all`` succeeded)."""
        self._change(box, lambda state: state._replace(open_sessions=max(0, state.open_sessions - 1)))

    def masks_changed(self, box: Box, keys: Iterable[int], mouse: bool = False) -> None:
        masked = frozenset(keys)
        self._change(box, lambda state: state._replace(masked_keys=masked, mouse_masked=mouse))

    def catch_up(self) -> bool:
        """Tells every box again if a line did not fit before; True when the guard is up to date."""
        with self._lock:
            if self._behind:
                self._tell_all()
            return not self._behind

    def _change(self, box: Box, change: Callable[[GuardedBox], GuardedBox]) -> None:
        end_like_ctrl_c()  # SIGTERM and SIGHUP run this program's clean-up first, as Ctrl+C does
        with self._lock:
            before = self._boxes.get(box, GuardedBox())
            after = change(before)
            if after == before and not self._behind:
                return
            self._boxes[box] = after
            if self._pipe is None:
                if after == GuardedBox():
                    return  # nothing to undo yet: no guard needed
                self._start()  # tells it every box
            elif self._behind:
                self._tell_all()
            else:
                self._write(after.line(box))

    def _start(self) -> None:
        if self._starts > _RESTARTS or not _can_start():
            return
        self._starts += 1
        import subprocess

        import tavro_net

        read_end, write_end = os.pipe()
        try:
            # -I -S: neither the script's folder, the environment's paths nor site's (a faster start):
            # only the folder tavro_net is imported from. A session (a process group on Windows) of its
            # own: a terminal's Ctrl+C or hang-up reaches the program's group, not the guard.
            self._process = subprocess.Popen(
                [sys.executable, "-I", "-S", _SCRIPT, import_folder(tavro_net)],
                stdin=read_end,
                stdout=subprocess.DEVNULL,
                close_fds=True,
                start_new_session=True,
                creationflags=getattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0),
            )
        except OSError as error:
            os.close(write_end)
            print(f"tavro: could not start the guard ({error}); keys may stay held or masked if this program dies",
                  file=sys.stderr)
            return
        finally:
            os.close(read_end)
        try:
            # A guard that stops reading (stopped by hand) must never stop the program: a line
            # that does not fit now waits, and the next change tells every box again.
            os.set_blocking(write_end, False)
        except (AttributeError, OSError):
            pass  # Windows before 3.12: a pipe stays blocking
        self._pipe = write_end
        self._tell_all()

    def _tell_all(self) -> None:
        self._behind = False
        for box, state in list(self._boxes.items()):
            if not self._write(state.line(box)):
                return

    def _write(self, line: bytes) -> bool:
        """Writes one line; False when it did not go (then every box is told again later)."""
        if self._pipe is None:
            return False
        try:
            os.write(self._pipe, line)  # shorter than the pipe's atomic size: all of it or nothing
            return True
        except BlockingIOError:
            self._behind = True
            return False
        except OSError:
            # the guard is gone (killed by hand): a new one, told everything again
            os.close(self._pipe)
            self._pipe = None
            self._start()
            return False

    def _forget_in_child(self) -> None:
        self._lock = threading.Lock()
        if self._pipe is not None:
            os.close(self._pipe)
        self._pipe = None
        self._process = None  # the parent's: never waited for here
        self._starts = 0
        self._behind = False
        self._boxes = {}


def _can_start() -> bool:
    # A frozen program's executable is the program itself, not a Python that runs a script.
    return bool(sys.executable) and not getattr(sys, "frozen", False)


GUARD = Guard()
