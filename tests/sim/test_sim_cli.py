"""python -m tavro_sim: a box on a chosen port that prints each command it decodes."""

from __future__ import annotations

import os
import re
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator

import pytest
from support import sim_wire as w
from support.sim_wire import Wire, read_png
from support.own_sockets import free_udp_port as free_port

from tavro_sim import LoggedCommand, describe


TIMESTAMP = re.compile(r"\d\d:\d\d:\d\d\.\d{3} ")


def start_cli(*options: str) -> tuple:
    """A box on a free port with the given options, once it has said it listens; (process, port, first line)."""
    port = free_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro_sim", "--port", str(port), *options], stdout=subprocess.PIPE, text=True
    )
    assert process.stdout is not None
    first = process.stdout.readline()
    assert first.startswith(f"tavro_sim: box listening on 127.0.0.1:{port}"), first
    return process, port, first


def end_cli(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.kill()
    process.wait(5)


@pytest.fixture
def cli_box() -> Iterator[tuple]:
    process, port, _ = start_cli()
    try:
        yield process, port
    finally:
        end_cli(process)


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
        wire.send(w.mouse(4, w.CMD_MOUSE_LEFT, buttons=1))
    finally:
        wire.close()
    lines = [process.stdout.readline().rstrip("\n") for _ in range(4)]
    stamps = [TIMESTAMP.match(line) for line in lines]
    assert all(stamps), lines
    assert [line[stamp.end():] for line, stamp in zip(lines, stamps) if stamp] == [
        "#0 connect mac=0x12345678",
        "#1 mouse_move x=10 y=-5",
        "#2 keyboard (enciphered) modifiers=0x02 keys=0x0B('H')",  # 0x0B with shift types H
        "#4 mouse_left buttons=0x01 [gap]",
    ]


def test_with_a_screen_each_mouse_line_says_where_the_pointer_is() -> None:
    process, port, _ = start_cli("--screen", "300x200")
    wire = Wire(port)
    try:
        wire.send(w.connect())
        wire.send(w.mouse(1, x=10, y=-5))
        wire.send(w.mouse(2, x=-1000, y=0))
        wire.send(w.keyboard(3, 0, (0x04,)))
        lines = [process.stdout.readline().rstrip("\n") for _ in range(4)]
    finally:
        wire.close()
        end_cli(process)
    assert lines[1].endswith("#1 mouse_move x=10 y=-5 pointer=160,95")  # from the middle, 150,100
    assert lines[2].endswith("#2 mouse_move x=-1000 pointer=0,95")  # stopped at the left edge
    assert lines[3].endswith("#3 keyboard keys=0x04('a')")


@pytest.mark.parametrize("screen", ["0x100", "wide", "1920x"])
def test_a_screen_no_host_has_is_a_usage_error(screen: str) -> None:
    done = subprocess.run(
        [sys.executable, "-m", "tavro_sim", "--screen", screen], capture_output=True, text=True, timeout=30
    )
    assert done.returncode == 2 and "screen" in done.stderr


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_interrupt_ends_it_cleanly(cli_box: tuple) -> None:
    process, _ = cli_box
    process.send_signal(signal.SIGINT)
    assert process.wait(5) == 0


@pytest.mark.parametrize("host, port", [(w.LOOPBACK, "taken"), (w.LOOPBACK, "70000"), (w.LOOPBACK, "-1"),
                                        ("\udcff", "0"), ("999.0.0.1", "0")])
def test_an_address_it_cannot_listen_on_gets_one_line(host: str, port: str) -> None:
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    taken.bind((w.LOOPBACK, 0))
    number = str(taken.getsockname()[1]) if port == "taken" else port
    try:
        done = subprocess.run(
            [sys.executable, "-m", "tavro_sim", "--host", host, "--port", number],
            capture_output=True, text=True, timeout=30, errors="surrogateescape",
        )
    finally:
        taken.close()
    assert done.returncode == 1
    assert done.stderr.startswith("tavro_sim: cannot listen on ") and f":{number}: " in done.stderr  # the host as printed
    assert done.stderr.count("\n") == 1, done.stderr  # one line, no traceback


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
        (LoggedCommand(7, "keyboard", {"modifiers": 0, "keys": (0x04, 0x2C, 0x28, 0x3E) + (0,) * 6}, False, 1, None, 28),
         "#7 keyboard keys=0x04('a'),0x2C(' '),0x28('\\n'),0x3E"),
        (LoggedCommand(8, "keyboard", {"modifiers": 0x20, "keys": (0x1E, 0x38) + (0,) * 8}, False, 1, None, 28),
         "#8 keyboard modifiers=0x20 keys=0x1E('!'),0x38('?')"),  # right shift counts as shift
        (LoggedCommand(9, "keyboard", {"modifiers": 0x01, "keys": (0x06,) + (0,) * 9}, False, 1, None, 28),
         "#9 keyboard modifiers=0x01 keys=0x06('c')"),  # control does not change the character
        (LoggedCommand(10, "mask", {"mouse_mask": 0, "key": 0x2D}, False, 0x2D00, None, 16),
         "#10 mask mouse_mask=0x00 key=0x2D('-')"),
        (LoggedCommand(0, "connect", {"mac": 0}, False, 0, None, 16, "mac 0x00000000 is not this box's 0x00000001"),
         "#0 connect mac=0x00 [ignored: mac 0x00000000 is not this box's 0x00000001]"),
        # mouse_wheel's code carries mouse_all's whole reports too: a line names what the report does
        (LoggedCommand(11, "mouse_wheel", {**RELEASED, "wheel": -3}, False, 0, None, 72), "#11 mouse_wheel wheel=-3"),
        (LoggedCommand(12, "mouse_wheel", {**RELEASED, "buttons": 1, "wheel": 2}, False, 0, None, 72),
         "#12 mouse_wheel buttons=0x01 wheel=2"),  # a turn with the left button held
        (LoggedCommand(13, "mouse_wheel", {**RELEASED, "buttons": 1, "x": 5}, False, 0, None, 72),
         "#13 mouse_all buttons=0x01 x=5"),
        (LoggedCommand(14, "mouse_wheel", RELEASED, False, 0, None, 72), "#14 mouse_all (nothing held)"),
    ],
    ids=["button_release", "curved_move", "all_released", "monitor_off", "unreadable", "characters", "shifted",
         "control", "masked_key", "ignored", "wheel", "wheel_while_held", "whole_report", "whole_report_released"],
)
def test_describe_keeps_what_matters(entry: LoggedCommand, line: str) -> None:
    assert describe(entry) == line


def test_with_a_layout_keys_show_what_that_host_types() -> None:
    pytest.importorskip("tavro")
    process, port, _ = start_cli("--layout", "de")
    wire = Wire(port)
    try:
        wire.send(w.connect())
        wire.send(w.keyboard(1, 0, (0x1C, 0x33)))  # US y and ; are z and o-umlaut on a German host
        wire.send(w.keyboard(2, 0x40, (0x14,)))  # AltGr+q is @
        wire.send(w.keyboard(3, 0, (0x2E,)))  # a dead key shows its accent
        lines = [process.stdout.readline().rstrip("\n") for _ in range(4)]
    finally:
        wire.close()
        end_cli(process)
    assert lines[1].endswith("#1 keyboard keys=0x1C('z'),0x33('\u00f6')"), lines
    assert lines[2].endswith("#2 keyboard modifiers=0x40 keys=0x14('@')") and lines[3].endswith("keys=0x2E('\u00b4')")


def test_an_unknown_layout_is_a_usage_error() -> None:
    done = subprocess.run(
        [sys.executable, "-m", "tavro_sim", "--layout", "xx"], capture_output=True, text=True, timeout=30
    )
    assert done.returncode == 2 and "unknown layout 'xx'" in done.stderr


def test_with_a_mac_it_answers_only_that_mac_and_says_why_it_ignores_others() -> None:
    process, port, first = start_cli("--mac", "1234-5678")
    wire = Wire(port)
    try:
        assert "answering mac 0x12345678 only" in first
        wire.socket.sendto(w.connect(0x1), (w.LOOPBACK, port))
        assert wire.reply_within(0.3) is None
        assert wire.send(w.connect()) == w.connect()[:16]
        lines = [process.stdout.readline().rstrip("\n") for _ in range(2)]
    finally:
        wire.close()
        end_cli(process)
    assert lines[0].endswith("#0 connect mac=0x01 [ignored: mac 0x00000001 is not this box's 0x12345678]")
    assert lines[1].endswith("#0 connect mac=0x12345678")


def test_a_mac_no_box_could_show_is_a_usage_error() -> None:
    done = subprocess.run(
        [sys.executable, "-m", "tavro_sim", "--mac", "0x12345678"], capture_output=True, text=True, timeout=30
    )
    assert done.returncode == 2 and "1 to 8 hexadecimal digits" in done.stderr


def solid(pixel: int) -> bytes:
    return struct.pack("<H", pixel) * 512  # one 1024-byte chunk of one RGB565 colour


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_png_follows_the_display_and_is_never_seen_half_written(tmp_path: Path) -> None:
    path = tmp_path / "display.png"
    process, port, _ = start_cli("--png", str(path))
    wire = Wire(port)
    reads = 0
    try:
        assert read_png(path.read_bytes())[2][0][0] == (0, 0, 0)  # written at once: the black display
        seq = 0
        for pixel in (0xF800, 0x07E0, 0x001F):  # red, green, then blue, each a whole picture
            for row in range(0, 160, 4):
                seq += 1
                wire.send(w.lcd(seq, row, solid(pixel)))
                read_png(path.read_bytes())  # checks every CRC: a half-written file fails here
                reads += 1
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and read_png(path.read_bytes())[2][159][127] != (0, 0, 255):
            time.sleep(0.02)
        _, _, rows = read_png(path.read_bytes())
        assert {pixel for row in rows for pixel in row} == {(0, 0, 255)}
        process.send_signal(signal.SIGINT)
        assert process.wait(5) == 0
    finally:
        wire.close()
        end_cli(process)
    assert reads == 120
    assert [entry.name for entry in tmp_path.iterdir()] == ["display.png"]  # no partial file left behind


def test_png_in_a_directory_that_does_not_exist_is_reported(tmp_path: Path) -> None:
    done = subprocess.run(
        [sys.executable, "-m", "tavro_sim", "--port", "0", "--png", str(tmp_path / "missing" / "display.png")],
        capture_output=True, text=True, timeout=30,
    )
    assert done.returncode == 1 and done.stderr.startswith("tavro_sim: cannot write ")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs")
def test_png_that_is_not_a_regular_file_is_refused_and_left_as_it_is(tmp_path: Path) -> None:
    path = tmp_path / "display.png"
    os.mkfifo(path)
    done = subprocess.run(
        [sys.executable, "-m", "tavro_sim", "--port", "0", "--png", str(path)], capture_output=True, text=True,
        timeout=30,
    )
    assert done.returncode == 1
    assert done.stderr == f"tavro_sim: cannot write {path}: not a regular file but a FIFO\n"
    assert stat.S_ISFIFO(os.lstat(path).st_mode)


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_a_reader_that_goes_away_does_not_stop_the_box() -> None:
    port = free_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro_sim", "--port", str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    wire = Wire(port)
    try:
        assert process.stdout is not None and process.stdout.readline().startswith(b"tavro_sim: box listening")
        process.stdout.close()  # as `| head -1` does after its line
        for seq in range(1, 6):  # each command's line now has nowhere to go; the box answers on
            datagram = w.mouse(seq, x=seq)
            assert wire.send(datagram) == datagram[:16], seq
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=5)
    finally:
        wire.close()
        end_cli(process)
    assert process.returncode == 0
    assert errors == b""
