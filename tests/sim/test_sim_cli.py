"""python -m tavro_sim: a box on a chosen port that prints each command it decodes."""

from __future__ import annotations

import signal
import socket
import subprocess
import sys
from typing import Iterator

import pytest
import sim_wire as w
from sim_wire import Wire

from tavro_sim import LoggedCommand, describe


def free_port() -> int:
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind((w.LOOPBACK, 0))
    port = int(probe.getsockname()[1])
    probe.close()
    return port


@pytest.fixture
def cli_box() -> Iterator[tuple]:
    port = free_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro_sim", "--port", str(port)], stdout=subprocess.PIPE, text=True
    )
    try:
        assert process.stdout is not None
        assert process.stdout.readline().startswith(f"tavro_sim: box listening on 127.0.0.1:{port}")
        yield process, port
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(5)


def test_help_explains_the_options() -> None:
    done = subprocess.run([sys.executable, "-m", "tavro_sim", "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0
    assert "--host" in done.stdout and "--port" in done.stdout and "8808" in done.stdout


def test_prints_one_line_per_decoded_command(cli_box: tuple) -> None:
    process, port = cli_box
    wire = Wire(port)
    try:
        wire.send(w.connect())
        wire.send(w.mouse(1, x=10, y=-5))
        wire.send(w.enciphered(w.keyboard(2, 0x02, (0x0B,))))
        wire.send(w.mouse(4, w.MOUSE_LEFT, buttons=1))
    finally:
        wire.close()
    lines = [process.stdout.readline().rstrip("\n") for _ in range(4)]
    assert lines == [
        "#0 connect mac=0x12345678",
        "#1 mouse_move x=10 y=-5",
        "#2 keyboard (enciphered) modifiers=0x02 keys=0x0B",
        "#4 mouse_left buttons=0x01 [gap]",
    ]


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_interrupt_ends_it_cleanly(cli_box: tuple) -> None:
    process, _ = cli_box
    process.send_signal(signal.SIGINT)
    assert process.wait(5) == 0


def test_busy_port_is_reported() -> None:
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    taken.bind((w.LOOPBACK, 0))
    try:
        done = subprocess.run(
            [sys.executable, "-m", "tavro_sim", "--port", str(taken.getsockname()[1])],
            capture_output=True, text=True, timeout=30,
        )
    finally:
        taken.close()
    assert done.returncode == 1
    assert "cannot listen" in done.stderr


NO_POINTS = (0,) * 10
RELEASED = {"buttons": 0, "x": 0, "y": 0, "wheel": 0, "points": NO_POINTS}


@pytest.mark.parametrize(
    "entry, line",
    [
        (
            LoggedCommand(3, "mouse_left", RELEASED, False, 9, None, 72),
            "#3 mouse_left buttons=0x00",
        ),
        (LoggedCommand(4, "mouse_move_beizer",
                       {"buttons": 1, "x": 3, "y": 0, "wheel": 0, "points": (5, -6, 0, 7) + (0,) * 6, "ms": 20},
                       True, 20, None, 128),
         "#4 mouse_move_beizer (enciphered) buttons=0x01 x=3 points=5,-6,0,7 ms=20"),
        (LoggedCommand(5, "keyboard", {"modifiers": 0, "keys": (0,) * 10}, False, 1, "repeat", 28),
         "#5 keyboard (nothing held) [repeat]"),
        (LoggedCommand(6, "monitor", {"port": 0}, False, 0, None, 16), "#6 monitor port=0"),
        (LoggedCommand(-1, "unknown", {"reason": "shorter than a header"}, False, 0, None, 3),
         "#? unknown reason=shorter than a header"),
    ],
    ids=["button_release", "curved_move", "all_released", "monitor_off", "unreadable"],
)
def test_describe_keeps_what_matters(entry: LoggedCommand, line: str) -> None:
    assert describe(entry) == line
