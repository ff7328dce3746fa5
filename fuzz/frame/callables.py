"""Every callable of tavro_net with its parameters, their kinds, and the
datagrams a successful call sends."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Tuple

INT32, UINT16, UINT32, UINT64, BOOL, STR, BYTES, BYTEARRAY, OBJECT = (
    "int32", "uint16", "uint32", "uint64", "bool", "str", "bytes", "bytearray", "object",
)
INTEGER_KINDS = (INT32, UINT16, UINT32, UINT64)
Parameters = Tuple[Tuple[str, str], ...]


@dataclass(frozen=True)
class Callable:
    name: str
    parameters: Parameters
    datagrams: int = 1  # sent by a successful call

    @property
    def names(self) -> Tuple[str, ...]:
        return tuple(name for name, _ in self.parameters)


def _methods() -> Dict[str, Callable]:
    xy: Parameters = (("x", INT32), ("y", INT32))
    is_down: Parameters = (("is_down", BOOL),)
    vkey: Parameters = (("vkey", INT32),)
    enable: Parameters = (("enable", BOOL),)
    table = [
        Callable("mouse_move", xy),
        *(Callable(f"mouse_{button}", is_down) for button in ("left", "right", "middle", "side1", "side2")),
        Callable("mouse_wheel", (("wheel", INT32),)),
        Callable("mouse_all", (("button", INT32), ("x", INT32), ("y", INT32), ("wheel", INT32))),
        Callable("mouse_move_auto", xy + (("ms", UINT32),)),
        Callable("mouse_move_beizer", xy + (("ms", UINT32), ("x1", INT32), ("y1", INT32), ("x2", INT32), ("y2", INT32))),
        Callable("keydown", vkey),
        Callable("keyup", vkey),
        Callable("keypress", vkey + (("ms", UINT64),), datagrams=2),
        Callable("update_keyboard_state_down", vkey, datagrams=0),
        Callable("update_keyboard_state_up", vkey, datagrams=0),
        *(Callable(f"mask_mouse_{part}", enable)
          for part in ("left", "right", "middle", "side1", "side2", "x", "y", "wheel")),
        Callable("mask_keyboard", vkey),
        Callable("unmask_keyboard", vkey),
        Callable("unmask_all", ()),
        Callable("send_mask_command", (("rand_val", UINT32),)),
        Callable("monitor", (("port", UINT16),)),
        Callable("reboot", ()),
        Callable("set_config", (("ip_str", STR), ("port", UINT16))),
        Callable("set_vid_pid", (("vid", UINT16), ("pid", UINT16))),
        Callable("trace_enable", (("type_", INT32), ("value", INT32))),
        Callable("lcd_color", (("rgb565", UINT16),), datagrams=40),
        Callable("lcd_picture", (("buff", BYTES),), datagrams=40),
        Callable("lcd_picture_bottom", (("buff", BYTES),), datagrams=20),
    ]
    enciphered = [
        Callable(f"enc_{method.name}", method.parameters, method.datagrams)
        for method in table
        if method.name.startswith("mouse_") or method.name in ("keydown", "keyup", "keypress")
    ]
    return {method.name: method for method in table + enciphered}


CLIENT_METHODS = _methods()
NO_ARGUMENT_METHODS = frozenset(name for name, method in CLIENT_METHODS.items() if not method.parameters)
CLIENT_NEW = Callable("__new__", (("ip", STR), ("port", UINT16), ("mac", STR)))
MONITOR_NEW = Callable("__new__", (("port", UINT16), ("callback", OBJECT)), datagrams=0)
XXTEA_ENCRYPT = Callable("xxtea_encrypt", (("data", BYTEARRAY), ("key", BYTES)), datagrams=0)

# Each uses one of the low 8 bits of the mouse report's buttons word, or of the mask word.
BUTTON_BITS = {"left": 0x01, "right": 0x02, "middle": 0x04, "side1": 0x08, "side2": 0x10}
MASK_BITS = {**BUTTON_BITS, "x": 0x20, "y": 0x40, "wheel": 0x80}
