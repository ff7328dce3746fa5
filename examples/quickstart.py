"""Quickstart: drive a box with tavro_net, no hardware needed.

Starts a software box (tavro_sim), connects a TavroNetClient to it and shows
every capability: mouse moves and clicks, a curved move, typing with shift,
masking, enciphered commands, a picture on the display and a round trip of
physical input through a TavroNetMonitor. It prints what the box saw and
writes the box's display as a PNG.

    python examples/quickstart.py [PNG_PATH]      (default: tavro_display.png in a new temporary folder)
"""

from __future__ import annotations

import argparse
import os
import socket
import struct
import tempfile
import threading
from typing import Any, Callable, List, Optional

import tavro_net
from tavro_sim import SimulatedBox, describe
from tavro_sim.display import HEIGHT, WIDTH, rgb888_to_rgb565

MAC = "12345678"  # the box knows its client by this word


def draw_picture() -> bytes:
    """A 128 x 160 sunset over the sea, as RGB565 pixels low byte first (what lcd_picture takes).

    Drawn pixel by pixel here; tavro.to_rgb565 makes the same kind of bytes from a picture file or a
    Pillow image (examples/display_picture.py).
    """
    horizon, sun_x, sun_y, sun_radius = 96, 64, 96, 26
    pixels: List[int] = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if x < 3 or x >= WIDTH - 3 or y < 3 or y >= HEIGHT - 3:
                colour = (255, 255, 255)  # frame
            elif y < horizon and (x - sun_x) ** 2 + (y - sun_y) ** 2 <= sun_radius**2:
                colour = (255, 220, 40)  # sun
            elif y < horizon:
                t = y / horizon  # sky: deep blue at the top, orange at the horizon
                colour = (int(20 + 235 * t), int(30 + 110 * t), int(120 - 90 * t))
            else:
                wave = 30 if (y // 6 + x // 16) % 2 else 0  # sea with bands
                colour = (0, 40 + wave, 110 + wave)
            pixels.append(rgb888_to_rgb565(*colour))
    return struct.pack(f"<{len(pixels)}H", *pixels)


def free_udp_port() -> int:
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = int(probe.getsockname()[1])
    probe.close()
    return port


def step(box: SimulatedBox, title: str, action: Callable[[], None]) -> None:
    """Run one part of the demonstration, then print what the box saw."""
    print(f"\n== {title}")
    box.clear_log()
    action()
    entries = box.log()
    display_chunks = [entry for entry in entries if entry.name == "lcd"]
    for entry in entries:
        if entry.name != "lcd":
            print("   box saw:", describe(entry))
    if display_chunks:
        rows = [entry.fields["row"] for entry in display_chunks]
        print(f"   box saw: {len(display_chunks)} display chunks, rows {rows[0]} to {rows[-1]}")


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Drive a software box with tavro_net and save its display.")
    parser.add_argument(
        "png", nargs="?", help="where to write the display picture (default: a new temporary folder, kept)"
    )
    png_path = parser.parse_args(argv).png
    if png_path is None:  # never into the working tree, which may be a clone of this repository
        png_path = os.path.join(tempfile.mkdtemp(prefix="tavro_quickstart_"), "tavro_display.png")

    with SimulatedBox() as box:
        print(f"software box listening on {box.host}:{box.port}")
        client: Any = tavro_net.TavroNetClient(box.host, box.port, MAC)
        print(f"connected: the box learnt mac 0x{box.state().mac:08X}")

        def mouse() -> None:
            client.mouse_move(10, -5)
            client.mouse_left(True)
            client.mouse_left(False)
            client.mouse_move_beizer(120, 40, 300, 30, -20, 90, 60)  # to (120, 40) in 300 ms via two control points

        def typing() -> None:
            client.keydown(tavro_net.KEY_LEFTSHIFT)
            client.keypress(tavro_net.KEY_H, 20)  # "H"
            client.keyup(tavro_net.KEY_LEFTSHIFT)
            client.keypress(tavro_net.KEY_I, 20)  # "i"

        def masking() -> None:
            client.mask_mouse_left(True)
            client.mask_keyboard(tavro_net.KEY_A)
            masked = box.state()
            print(f"   masked: mouse 0x{masked.mouse_mask:02X}, keys {sorted(masked.masked_keys)}")
            client.unmask_all()

        def enciphered() -> None:
            client.enc_mouse_move(3, 4)
            client.enc_keypress(tavro_net.KEY_O, 20)

        step(box, "Mouse: a move, a click, a curved move", mouse)
        step(box, "Keyboard: typing 'Hi' with shift", typing)
        step(box, "Masking and unmasking", masking)
        step(box, "Enciphered commands", enciphered)
        step(box, "Display: a picture", lambda: client.lcd_picture(draw_picture()))
        step(box, "Physical input through a monitor", lambda: monitor_round_trip(box, client))

        state = box.state()
        print(f"\nbox state: pointer at {state.position}, buttons 0x{state.buttons:02X}, keys {list(state.keys)},")
        print(f"           mouse mask 0x{state.mouse_mask:02X}, {state.commands} commands decoded")
        box.save_png(png_path)
        print(f"display written to {png_path}")
    return 0


def monitor_round_trip(box: SimulatedBox, client: Any) -> None:
    port = free_udp_port()
    reports: List[str] = []
    arrived = threading.Event()

    def on_report(mouse: Any, keyboard: Any) -> None:
        reports.append(
            f"mouse buttons=0x{mouse.buttons:02X} x={mouse.x} y={mouse.y} wheel={mouse.wheel}; "
            f"keyboard buttons=0x{keyboard.buttons:02X} keys={[key for key in keyboard.data if key]}"
        )
        arrived.set()

    monitor = tavro_net.TavroNetMonitor(port, on_report)
    try:
        client.monitor(port)
        box.physical(buttons=0x01, x=5, y=-3, wheel=1, kb_buttons=0x02, keys=[tavro_net.KEY_A])
        if not arrived.wait(2.0):
            raise RuntimeError("the physical report did not reach the monitor")
        client.monitor(0)
    finally:
        monitor.shutdown()
    print("   monitor got:", reports[0])


if __name__ == "__main__":
    raise SystemExit(main())
