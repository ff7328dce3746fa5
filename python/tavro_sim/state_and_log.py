"""What the box shows of itself: its emulated state and its log of commands."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, FrozenSet, Optional, Tuple


@dataclass(frozen=True)
class BoxState:
    """A snapshot of the emulated box."""

    mac: Optional[int]  # mac word of the last connect it answered, None before any
    buttons: int  # button bit set of the last mouse report
    position: Tuple[int, int]  # sum of all moves; timed and curved moves count at their end point
    wheel: int  # sum of all wheel movements
    modifiers: int  # modifier bit set of the last keyboard report
    keys: Tuple[int, ...]  # held non-modifier keys, in slot order
    mouse_mask: int
    masked_keys: FrozenSet[int]
    framebuffer: bytes  # 128 x 160 pixels, RGB565 little-endian, row by row
    network: Optional[Tuple[str, int]]  # address and port sent by set_config
    vid: Optional[int]
    pid: Optional[int]
    trace: Optional[Tuple[int, int]]  # curve correction (type, value)
    reboots: int
    monitor_port: Optional[int]  # where physical reports go; None while streaming is off
    commands: int  # commands decoded so far
    pointer: Optional[Tuple[int, int]] = None  # on the modelled screen, clamped at its edges; None without one
    # What the host has down now: the physical input let through merged with what the box was told to send.
    host_modifiers: int = 0
    host_keys: Tuple[int, ...] = ()
    host_buttons: int = 0


@dataclass(frozen=True)
class LoggedCommand:
    """One received datagram, as the box understood it."""

    seq: int  # the header's indexpts word; -1 when no header could be read
    name: str  # a command name, or "unknown"
    fields: Dict[str, object]
    enciphered: bool
    rand: int  # the header's rand word
    note: Optional[str]  # "gap" or "repeat" when seq does not follow the previous command's
    size: int  # bytes received
    ignored: Optional[str] = None  # why a box with its own mac neither applied nor answered it


@dataclass(frozen=True)
class Datagram:
    """One received datagram as it came, before any decoding."""

    data: bytes
    sender: Tuple[str, int]  # the client's address and port
    received_at: float  # time.monotonic() in the box process: the caller's clock too, on Linux


@dataclass(frozen=True)
class HostInput:
    """One change the host saw: its keyboard and buttons after it, and the motion it carried.

    ``source`` says what caused it: ``"physical"`` (a physical report let through, masks
    applied) or ``"command"`` (a command a client sent)."""

    received_at: float  # time.monotonic() in the box process
    source: str
    modifiers: int
    keys: Tuple[int, ...]  # physical keys let through first, in the order pressed, then the sent ones
    buttons: int
    x: int
    y: int
    wheel: int
