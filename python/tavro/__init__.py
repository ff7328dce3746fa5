"""tavro: typing, key chords, held keys and input events on top of ``tavro_net``.

``tavro_net`` speaks the box's protocol one datagram at a time; this package
adds what people automating input reach for first: typing on the host's
keyboard layout, clicks, drags and moves that land where they are sent,
errors that name the box and what to check, pictures for the display, and
``python -m tavro`` for a box on the network. It uses only ``tavro_net``'s public API, and works with
any ``TavroNetClient``.
"""

import importlib
import typing
from importlib.metadata import PackageNotFoundError, version

from ._clients import Client, DisplayClient, KeyboardClient, MouseClient, PointerClient
from .display.screen import show, to_rgb565
from .errors import BoxError, BoxTimeout, BoxUnreachable, CommandRefused, ReplyTooLong, SocketError
from .keyboard.chords import hold, hold_buttons, hotkey, key_down, key_up, press, release_all
from .keyboard.key_names import key_names, parse_button, parse_key, parse_keys
from .keyboard.keys import Button, Key
from .keyboard.masks import mask_keys, unmask_keys
from .keyboard.pace import Pace, pace_names, paces
from .keyboard.layout import DeadKey, Layout, Stroke, get_layout, layout_names, layouts, register_layout
from .keyboard.text import strokes_for, type_text
from .physical.awake import KeepAwake, keep_awake
from .physical.events import Events
from .physical.hotkeys import Hotkeys
from .physical.listener import Listener
from .physical.report import Report
from .physical.stop import ChordStop, StopChord, stop_on
from .pointer.actions import Pointer, click, drag, move, scroll
from .recording.file import Recording, RecordingFormatError, read_recording
from .recording.recorder import Recorder, record
from .recording.replayer import ReplayResult, replay
from .session import Session

try:
    __version__ = version("tavro_net")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = [
    "BoxError",
    "BoxTimeout",
    "BoxUnreachable",
    "Button",
    "ChordStop",
    "Client",
    "CommandRefused",
    "ReplyTooLong",
    "DeadKey",
    "DisplayClient",
    "Events",
    "Hotkeys",
    "KeepAwake",
    "Key",
    "KeyboardClient",
    "Layout",
    "Listener",
    "MouseClient",
    "Pace",
    "Pointer",
    "PointerClient",
    "Recorder",
    "Recording",
    "RecordingFormatError",
    "ReplayResult",
    "Report",
    "Session",
    "SocketError",
    "StopChord",
    "Stroke",
    "get_layout",
    "click",
    "drag",
    "hold",
    "hold_buttons",
    "hotkey",
    "keep_awake",
    "key_down",
    "key_names",
    "key_up",
    "layout_names",
    "layouts",
    "mask_keys",
    "move",
    "pace_names",
    "paces",
    "parse_button",
    "parse_key",
    "parse_keys",
    "press",
    "read_recording",
    "record",
    "register_layout",
    "release_all",
    "replay",
    "scroll",
    "show",
    "stop_on",
    "strokes_for",
    "to_rgb565",
    "type_text",
    "unmask_keys",
]


def _claim(public: object) -> None:
    # typing.get_type_hints reads a class's string annotations in the module its
    # __module__ names: they are read here first, in the module that wrote them.
    if isinstance(public, type) and "__annotations__" in vars(public):
        hints = typing.get_type_hints(public)
        public.__annotations__ = {name: hints[name] for name in vars(public)["__annotations__"]}
    public.__module__ = __name__


# Each public name is tavro's wherever in the rooms it is defined: tracebacks, reprs
# and pickles say tavro.Session, not the module that happens to hold it today.
for _name in __all__:
    if getattr(globals()[_name], "__module__", "").startswith(__name__ + "."):
        _claim(globals()[_name])
del _name


def __dir__() -> typing.List[str]:
    # the public surface only: not the rooms, the helpers or what this file imports to work
    return sorted([*__all__, "aio", "__version__"])


def __getattr__(name: str) -> object:
    # tavro.aio imports asyncio, which a program without coroutines need not pay for
    if name == "aio":
        return importlib.import_module(".aio", __name__)  # which binds it here for next time
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
