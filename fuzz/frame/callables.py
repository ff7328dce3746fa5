"""Every callable of tavro_net with its parameters, their kinds, and the
datagrams a successful call sends. The parameters and kinds are the module's
own tables (tavro_net._signatures); what a call sends is this fuzzer's."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Tuple

import tavro_net

INT32, UINT16, UINT32, UINT64, BOOL, STR, BYTES, BYTEARRAY, OBJECT = (
    "int32", "uint16", "uint32", "uint64", "bool", "str", "bytes", "bytearray", "object",
)
INTEGER_KINDS = (INT32, UINT16, UINT32, UINT64)
Parameters = Tuple[Tuple[str, str], ...]

# Datagrams a successful call sends, where not one.
DATAGRAMS = {"keypress": 2, "update_keyboard_state_down": 0, "update_keyboard_state_up": 0, "lcd_color": 40,
             "lcd_picture": 40, "lcd_picture_bottom": 20}


@dataclass(frozen=True)
class Callable:
    name: str
    parameters: Parameters
    datagrams: int = 1  # sent by a successful call

    @property
    def names(self) -> Tuple[str, ...]:
        return tuple(name for name, _ in self.parameters)


def _callable(qualified: str, datagrams: int) -> Callable:
    parameters = tavro_net._signatures[qualified]
    return Callable(qualified.rsplit(".", 1)[-1], parameters, datagrams)


def _methods() -> Dict[str, Callable]:
    prefix = "TavroNetClient."
    names = [name[len(prefix):] for name in tavro_net._signatures if name.startswith(prefix)]
    return {
        name: _callable(prefix + name, DATAGRAMS.get(name.replace("enc_", "", 1), 1))
        for name in names
        if name != "__new__"
    }


CLIENT_METHODS = _methods()
NO_ARGUMENT_METHODS = frozenset(name for name, method in CLIENT_METHODS.items() if not method.parameters)
CLIENT_NEW = _callable("TavroNetClient.__new__", 1)
MONITOR_NEW = _callable("TavroNetMonitor.__new__", 0)
XXTEA_ENCRYPT = _callable("xxtea_encrypt", 0)

# Each uses one of the low 8 bits of the mouse report's buttons word, or of the mask word.
BUTTON_BITS = {"left": 0x01, "right": 0x02, "middle": 0x04, "side1": 0x08, "side2": 0x10}
MASK_BITS = {**BUTTON_BITS, "x": 0x20, "y": 0x40, "wheel": 0x80}
