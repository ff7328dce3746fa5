"""tavro: typing, key chords, held keys and input events on top of ``tavro_net``.

``tavro_net`` speaks the box's protocol one datagram at a time; this package
adds what people automating input reach for first. It uses only
``tavro_net``'s public API, and works with any ``TavroNetClient``.
"""

from .chords import hold, hold_buttons, hotkey, release_all
from .clients import Client, KeyboardClient, MouseClient
from .events import Events
from .keys import Button, Key
from .layouts import Layout, Stroke, get_layout, layout_names, register_layout
from .listener import Listener
from .names import key_names, parse_button, parse_key, parse_keys
from .reports import Report
from .session import Session
from .text import strokes_for, type_text

__all__ = [
    "Button",
    "Client",
    "Events",
    "Key",
    "KeyboardClient",
    "Layout",
    "Listener",
    "MouseClient",
    "Report",
    "Session",
    "Stroke",
    "get_layout",
    "hold",
    "hold_buttons",
    "hotkey",
    "key_names",
    "layout_names",
    "parse_button",
    "parse_key",
    "parse_keys",
    "register_layout",
    "release_all",
    "strokes_for",
    "type_text",
]
