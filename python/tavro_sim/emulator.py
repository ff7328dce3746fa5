"""The box's emulated state: what every command it receives does to it."""

from __future__ import annotations

from typing import Callable, Dict, List, Optional, Set, Tuple, cast

from .commands import DISPLAY_CHUNK_SIZE
from .decode import NO_SEQUENCE, Decoded, decode_datagram
from .display import FRAMEBUFFER_SIZE, ROW_BYTES
from .host_view import HostView
from .state_and_log import BoxState, HostInput, LoggedCommand
from .screen import Screen, centre, clamped
from .xxtea import client_key


class Emulator:
    """Decodes datagrams, applies them to the emulated box and keeps the log.

    With a ``box_mac`` it behaves as a box with that mac: it deciphers with its
    own key and ignores (logs, but neither applies nor answers) every datagram
    addressed to another mac. Without one it takes any client's mac.

    With a ``screen`` (width, height) it also models the host's pointer: it
    starts in the middle and every move carries it, clamped at the edges.

    Not thread-safe: the server calls it under its own lock.
    """

    def __init__(self, keep_log: bool = True, box_mac: Optional[int] = None, screen: Optional[Screen] = None) -> None:
        self._keep_log = keep_log
        self._box_mac = box_mac
        self._box_key = client_key(box_mac) if box_mac is not None else None
        self._log: List[LoggedCommand] = []
        self._last_seq: Optional[int] = None
        self._mac: Optional[int] = None
        self._key: Optional[bytes] = None
        self._buttons = 0
        self._position = (0, 0)
        self._screen = screen
        self._pointer = None if screen is None else centre(screen)
        self._wheel = 0
        self._modifiers = 0
        self._keys: Tuple[int, ...] = ()
        self._mouse_mask = 0
        self._masked_keys: Set[int] = set()
        self._framebuffer = bytearray(FRAMEBUFFER_SIZE)
        self._network: Optional[Tuple[str, int]] = None
        self._vid: Optional[int] = None
        self._pid: Optional[int] = None
        self._trace: Optional[Tuple[int, int]] = None
        self._reboots = 0
        self._monitor_port: Optional[int] = None
        self._commands = 0
        self._host = HostView(keep_log)
        self._now = 0.0  # when the datagram being applied arrived

    @property
    def keeps_log(self) -> bool:
        return self._keep_log

    @property
    def monitor_port(self) -> Optional[int]:
        return self._monitor_port

    @property
    def pointer(self) -> Optional[Tuple[int, int]]:
        return self._pointer

    def receive(self, datagram: bytes, at: float = 0.0) -> LoggedCommand:
        """Decodes and applies one datagram that arrived at ``at`` (``time.monotonic()``); an entry
        whose ``ignored`` is set gets no reply."""
        self._now = at
        if self._box_mac is None:
            decoded = decode_datagram(datagram, self._key, self._mac)
        else:
            decoded = decode_datagram(datagram, self._box_key, self._box_mac)
        ignored = self._not_for_this_box(decoded)
        note = None if ignored else self._sequence_note(decoded)
        if decoded.command is not None and ignored is None:
            _EFFECT_BY_FAMILY[decoded.command.family](self, decoded)
            self._commands += 1
        entry = LoggedCommand(
            seq=decoded.seq,
            name=decoded.name,
            fields=decoded.fields,
            enciphered=decoded.enciphered,
            rand=decoded.rand,
            note=note,
            size=len(datagram),
            ignored=ignored,
        )
        if self._keep_log:
            self._log.append(entry)
        return entry

    def log(self) -> List[LoggedCommand]:
        return list(self._log)

    def clear_log(self) -> None:
        self._log.clear()
        self._host.clear_log()

    def physical(self, report: bytes, at: float) -> None:
        """A physical report from the mouse and keyboard behind the box, at ``at``: what is not
        masked reaches the host."""
        x, y = self._host.physical(report, at, self._mouse_mask, self._masked_keys)
        self._move_pointer(x, y)

    def host_log(self) -> List[HostInput]:
        """Every change the host saw since the last ``clear_log()``, oldest first."""
        return self._host.log()

    def log_length(self) -> int:
        return len(self._log)

    def state(self) -> BoxState:
        return BoxState(
            mac=self._mac,
            buttons=self._buttons,
            position=self._position,
            wheel=self._wheel,
            modifiers=self._modifiers,
            keys=self._keys,
            mouse_mask=self._mouse_mask,
            masked_keys=frozenset(self._masked_keys),
            framebuffer=bytes(self._framebuffer),
            network=self._network,
            vid=self._vid,
            pid=self._pid,
            trace=self._trace,
            reboots=self._reboots,
            monitor_port=self._monitor_port,
            commands=self._commands,
            pointer=self._pointer,
            host_modifiers=self._host.modifiers,
            host_keys=self._host.keys,
            host_buttons=self._host.buttons,
        )

    def _not_for_this_box(self, decoded: Decoded) -> Optional[str]:
        box_mac = self._box_mac
        if box_mac is None:
            return None
        if decoded.seq == NO_SEQUENCE:
            return f"no header addressed to this box's mac 0x{box_mac:08X}"
        if decoded.mac != box_mac:
            return f"mac 0x{decoded.mac:08X} is not this box's 0x{box_mac:08X}"
        return None

    def _sequence_note(self, decoded: Decoded) -> Optional[str]:
        """Every client numbers its commands 1, 2, 3 ... after a connect numbered 0."""
        if decoded.seq == NO_SEQUENCE:
            return None
        last, self._last_seq = self._last_seq, decoded.seq
        if last is None or decoded.name == "connect":
            return None
        if decoded.seq == last:
            return "repeat"
        if decoded.seq != (last + 1) & 0xFFFFFFFF:
            return "gap"
        return None

    def _connect(self, decoded: Decoded) -> None:
        self._mac = decoded.mac
        self._key = client_key(decoded.mac)

    def _mouse(self, decoded: Decoded) -> None:
        fields = decoded.fields
        self._buttons = _int(fields, "buttons")
        x, y = _int(fields, "x"), _int(fields, "y")
        self._position = (self._position[0] + x, self._position[1] + y)
        self._move_pointer(x, y)
        self._wheel += _int(fields, "wheel")
        self._host.sent_mouse(self._buttons, x, y, _int(fields, "wheel"), self._now)

    def _move_pointer(self, x: int, y: int) -> None:
        if self._screen is not None and self._pointer is not None:
            self._pointer = clamped(self._screen, self._pointer[0] + x, self._pointer[1] + y)

    def _keyboard(self, decoded: Decoded) -> None:
        self._modifiers = _int(decoded.fields, "modifiers")
        self._keys = tuple(key for key in cast(Tuple[int, ...], decoded.fields["keys"]) if key)
        self._host.sent_keyboard(self._modifiers, self._keys, self._now)

    def _mask(self, decoded: Decoded) -> None:
        self._mouse_mask = _int(decoded.fields, "mouse_mask")
        key = _int(decoded.fields, "key")
        if key:
            self._masked_keys.add(key)

    def _unmask(self, decoded: Decoded) -> None:
        # every mask command restates the whole mouse mask; key 0 (unmask_all) frees every key
        self._mouse_mask = _int(decoded.fields, "mouse_mask")
        key = _int(decoded.fields, "key")
        if key:
            self._masked_keys.discard(key)
        else:
            self._masked_keys.clear()

    def _reboot(self, decoded: Decoded) -> None:
        self._reboots += 1

    def _monitor(self, decoded: Decoded) -> None:
        self._monitor_port = _int(decoded.fields, "port") or None

    def _network_settings(self, decoded: Decoded) -> None:
        self._network = (str(decoded.fields["ip"]), _int(decoded.fields, "port"))

    def _usb_identity(self, decoded: Decoded) -> None:
        self._vid = _int(decoded.fields, "vid")
        self._pid = _int(decoded.fields, "pid")

    def _curve_correction(self, decoded: Decoded) -> None:
        self._trace = (_int(decoded.fields, "type"), _int(decoded.fields, "value"))

    def _display(self, decoded: Decoded) -> None:
        start = _int(decoded.fields, "row") * ROW_BYTES
        if start >= FRAMEBUFFER_SIZE:
            return  # rows below the display's last one are dropped
        pixels = decoded.payload[: min(DISPLAY_CHUNK_SIZE, FRAMEBUFFER_SIZE - start)]
        self._framebuffer[start : start + len(pixels)] = pixels


def _int(fields: Dict[str, object], name: str) -> int:
    return cast(int, fields[name])


_EFFECT_BY_FAMILY: Dict[str, Callable[[Emulator, Decoded], None]] = {
    "connect": Emulator._connect,
    "mouse": Emulator._mouse,
    "motion": Emulator._mouse,  # the box carries the move out; what stays is the end point
    "keyboard": Emulator._keyboard,
    "mask": Emulator._mask,
    "unmask": Emulator._unmask,
    "reboot": Emulator._reboot,
    "monitor": Emulator._monitor,
    "network": Emulator._network_settings,
    "usb_identity": Emulator._usb_identity,
    "curve_correction": Emulator._curve_correction,
    "display": Emulator._display,
}
