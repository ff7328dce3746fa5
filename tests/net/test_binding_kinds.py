"""Each callable's parameters and their kinds, as the module binds and converts them.

The module derives the kinds from the C++ types of the functions it runs; this table
is the described surface, written out here on purpose, independent of that code."""

from __future__ import annotations

from typing import Dict, Tuple

import pytest

import tavro_net

Parameters = Tuple[Tuple[str, str], ...]


def described() -> Dict[str, Parameters]:
    xy: Parameters = (("x", "int32"), ("y", "int32"))
    is_down: Parameters = (("is_down", "bool"),)
    vkey: Parameters = (("vkey", "int32"),)
    enable: Parameters = (("enable", "bool"),)
    mouse: Dict[str, Parameters] = {
        "mouse_move": xy,
        **{f"mouse_{button}": is_down for button in ("left", "right", "middle", "side1", "side2")},
        "mouse_wheel": (("wheel", "int32"),),
        "mouse_all": (("button", "int32"), ("x", "int32"), ("y", "int32"), ("wheel", "int32")),
        "mouse_move_auto": xy + (("ms", "uint32"),),
        "mouse_move_beizer": xy + (("ms", "uint32"), ("x1", "int32"), ("y1", "int32"), ("x2", "int32"), ("y2", "int32")),
    }
    keys: Dict[str, Parameters] = {"keydown": vkey, "keyup": vkey, "keypress": vkey + (("ms", "uint64"),)}
    others: Dict[str, Parameters] = {
        "update_keyboard_state_down": vkey,
        "update_keyboard_state_up": vkey,
        "send_mask_command": (("rand_val", "uint32"),),
        **{f"mask_mouse_{part}": enable for part in ("left", "right", "middle", "side1", "side2", "x", "y", "wheel")},
        "mask_keyboard": vkey,
        "unmask_keyboard": vkey,
        "unmask_all": (),
        "monitor": (("port", "uint16"),),
        "reboot": (),
        "set_config": (("ip_str", "str"), ("port", "uint16")),
        "set_vid_pid": (("vid", "uint16"), ("pid", "uint16")),
        "lcd_color": (("rgb565", "uint16"),),
        "lcd_picture_bottom": (("buff", "bytes"),),
        "lcd_picture": (("buff", "bytes"),),
        "trace_enable": (("type_", "int32"), ("value", "int32")),
    }
    methods = {**mouse, **keys, **others, **{f"enc_{name}": parameters for name, parameters in {**mouse, **keys}.items()}}
    return {
        "TavroNetClient.__new__": (("ip", "str"), ("port", "uint16"), ("mac", "str")),
        **{f"TavroNetClient.{name}": parameters for name, parameters in methods.items()},
        "TavroNetMonitor.__new__": (("port", "uint16"), ("callback", "object")),
        "xxtea_encrypt": (("data", "bytearray"), ("key", "bytes")),
    }


DESCRIBED = described()


@pytest.mark.parametrize("name", sorted(DESCRIBED))
def test_each_callable_takes_the_described_parameters_and_kinds(name: str) -> None:
    assert tavro_net._signatures.get(name) == DESCRIBED[name]


def test_no_callable_goes_undescribed() -> None:
    assert sorted(tavro_net._signatures) == sorted(DESCRIBED)
    methods = {name.split(".", 1)[1] for name in DESCRIBED if name.startswith("TavroNetClient.")} - {"__new__"}
    public = {name for name in dir(tavro_net.TavroNetClient) if not name.startswith("_")}
    assert methods == public


@pytest.mark.parametrize(
    "name", [name for name in sorted(DESCRIBED) if name.startswith("TavroNetClient.") and not name.endswith("__new__")]
)
def test_the_signature_the_interpreter_shows_names_the_same_parameters(name: str) -> None:
    method = getattr(tavro_net.TavroNetClient, name.split(".", 1)[1])
    shown = method.__text_signature__
    assert shown == "($self" + "".join(f", {parameter}" for parameter, _ in DESCRIBED[name]) + ")"
