"""Calls that the type stubs must accept, and misuses they must reject.

Type-checked by test_typing.py with ``mypy --strict``, never run. Each misuse
carries the error code mypy must report for it: a stub that stops rejecting it
leaves an unused ``type: ignore``, which --strict reports as an error.
"""

from __future__ import annotations

from typing import List

import tavro_net
from tavro_net import HardKeyboard, HardMouse, TavroNetClient, TavroNetMonitor


class Index:
    """Not an int, but usable as one: the extension calls __index__."""

    def __index__(self) -> int:
        return 3


def accepted(client: TavroNetClient) -> None:
    client.mouse_move(x=1, y=Index())
    client.mouse_move_beizer(1, 2, ms=100, x1=0, y1=0, x2=1, y2=2)
    client.mouse_left(is_down=True)
    client.keypress(tavro_net.KEY_A, ms=20)
    client.mask_mouse_wheel(enable=False)
    client.set_config(ip_str="127.0.0.1", port=8808)
    client.lcd_picture(buff=bytes(40960))
    client.trace_enable(type_=0, value=16)
    client.unmask_all()
    tavro_net.xxtea_encrypt(data=bytearray(16), key=b"k" * 16)
    TavroNetClient(ip="127.0.0.1", port=8808, mac="12345678")


def on_report(mouse: HardMouse, keyboard: HardKeyboard) -> None:
    moved: int = mouse.x + mouse.y + mouse.wheel + mouse.buttons
    keys: List[int] = keyboard.data
    print(moved, keys, keyboard.buttons)


def monitored() -> None:
    monitor = TavroNetMonitor(port=0, callback=on_report)
    monitor.shutdown()
    TavroNetMonitor(0, lambda mouse, keyboard: mouse.x > 0)  # the callback's result is ignored


def takes_nothing() -> None:
    pass


def rejected(client: TavroNetClient, mouse: HardMouse) -> None:
    client.mouse_left(1)  # type: ignore[arg-type]
    client.mouse_move(1.5, 2)  # type: ignore[arg-type]
    client.mouse_move(1)  # type: ignore[call-arg]
    client.mouse_move(1, 2, 3)  # type: ignore[call-arg]
    client.mouse_move(x=1, z=2)  # type: ignore[call-arg]
    client.lcd_picture(bytearray(40960))  # type: ignore[arg-type]
    client.set_config(b"127.0.0.1", 8808)  # type: ignore[arg-type]
    client.reboot(1)  # type: ignore[call-arg]
    client.mouse_move_bezier(1, 2, 3, 4, 5, 6, 7)  # type: ignore[attr-defined]
    tavro_net.xxtea_encrypt(bytes(16), b"k" * 16)  # type: ignore[arg-type]
    tavro_net.KEY_END  # type: ignore[attr-defined]
    mouse.x = 1  # type: ignore[misc]
    TavroNetMonitor(0, takes_nothing)  # type: ignore[arg-type]
    TavroNetMonitor(0, callback=on_report, port=1)  # type: ignore[misc]


class Subclass(TavroNetClient):  # type: ignore[misc]
    pass
