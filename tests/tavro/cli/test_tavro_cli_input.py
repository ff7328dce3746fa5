"""tavro key, click, move and scroll against the software box, and the box taken from TAVRO_BOX."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Dict, Iterator, List, Optional, Tuple

import pytest
from tavro_sim import SimulatedBox
from support.own_sockets import free_udp_port
from support.sessions import LOOPBACK, MAC_TEXT, box_arguments, keyboard_reports, own_mac_sim  # noqa: F401 (fixtures)

USAGE = 2


def tavro(*arguments: str, box: Optional[str] = None) -> subprocess.CompletedProcess:
    environment: Dict[str, str] = {k: v for k, v in os.environ.items() if k != "TAVRO_BOX"}
    if box is not None:
        environment["TAVRO_BOX"] = box
    return subprocess.run(
        [sys.executable, "-m", "tavro", *arguments], capture_output=True, text=True, timeout=30, env=environment
    )


def mouse_log(box: SimulatedBox) -> List[Tuple[str, int, int, int, int]]:
    return [
        (entry.name, entry.fields["buttons"], entry.fields["x"], entry.fields["y"], entry.fields["wheel"])
        for entry in box.log() if entry.name.startswith("mouse")
    ]


def nothing_held(box: SimulatedBox) -> bool:
    state = box.state()
    return (state.modifiers, state.keys, state.buttons) == (0, (), 0)


def test_key_presses_single_keys_and_return_is_enter(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("key", *box, "enter", "return", "a", "F5")
    assert (done.returncode, done.stdout) == (0, "pressed 4 keys\n"), done.stderr
    assert keyboard_reports(sim.log())[:8] == [
        (0, (0x28,)), (0, ()), (0, (0x28,)), (0, ()), (0, (0x04,)), (0, ()), (0, (0x3E,)), (0, ()),
    ]
    assert nothing_held(sim)


@pytest.mark.parametrize(
    "arguments, expected",
    [
        (["click"], [("mouse_left", 1, 0, 0, 0), ("mouse_left", 0, 0, 0, 0)]),
        (["click", "right", "-n", "2"], [("mouse_right", 2, 0, 0, 0), ("mouse_right", 0, 0, 0, 0)] * 2),
        (["move", "-40", "10"], [("mouse_move", 0, -40, 10, 0)]),
        (["scroll", "-3"], [("mouse_wheel", 0, 0, 0, -3)]),
    ],
    ids=["click", "double_right_click", "move", "scroll"],
)
def test_mouse_subcommands_send_their_reports_and_leave_nothing_held(
    sim: SimulatedBox, box: List[str], arguments: List[str], expected: List[Tuple[str, int, int, int, int]]
) -> None:
    done = tavro(arguments[0], *box, *arguments[1:])
    assert done.returncode == 0, done.stderr
    sent = mouse_log(sim)
    assert sent[: len(expected)] == expected
    assert sent[len(expected):] == [("mouse_wheel", 0, 0, 0, 0)]  # the session's release at the end
    assert nothing_held(sim)


def test_a_timed_move_adds_up_exactly(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("move", *box, "300", "-7", "--duration-ms", "40", "--path", "human")
    assert done.returncode == 0, done.stderr
    moves = [(x, y) for name, _, x, y, _ in mouse_log(sim) if name == "mouse_move"]
    assert len(moves) > 1 and (sum(x for x, _ in moves), sum(y for _, y in moves)) == (300, -7)


@pytest.fixture(scope="module")
def screen_box() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0, mac=MAC_TEXT, screen="640x480") as box:
        yield box


def test_click_at_a_pixel_drives_the_pointer_home_first(screen_box: SimulatedBox) -> None:
    done = tavro("click", LOOPBACK, str(screen_box.port), MAC_TEXT, "--at", "100", "200", "--screen", "640x480")
    assert (done.returncode, done.stdout) == (0, "clicked left 1 time at 100,200\n"), done.stderr
    assert screen_box.state().pointer == (100, 200)
    assert [name for name, *_ in mouse_log(screen_box)][-3:] == ["mouse_left", "mouse_left", "mouse_wheel"]


@pytest.mark.parametrize(
    "arguments, needle",
    [
        (["key", "BOX", "ctrl+c"], "'ctrl+c' is a chord: press it with tavro hotkey"),
        (["key", "BOX", "enter", "entr"], "unknown key name 'entr'; did you mean 'enter'?"),
        (["click", "BOX", "wheel"], "unknown button name 'wheel'"),
        (["click", "BOX", "-n", "1001"], "count must be from 1 to 1000, not 1001"),
        (["click", "BOX", "--at", "5", "5"], "--at X Y and --screen WIDTHxHEIGHT go together"),
        (["click", "BOX", "--at", "640", "5", "--screen", "640x480"], "x must be from 0 to 639, not 640"),
        (["click", "BOX", "--at", "5", "5", "--screen", "640by480"], "--screen is WIDTHxHEIGHT"),
        (["move", "BOX", "1", "1", "--duration-ms", "600001"], "duration_ms must be from 0 to 600000"),
        (["move", "BOX", "1", str(2**31)], "dy must be from"),
        (["scroll", "BOX", str(2**40)], "amount must be from"),
    ],
    ids=["chord", "key_name", "button", "count", "at_alone", "off_screen", "screen_form", "duration", "dy", "amount"],
)
def test_refused_values_end_with_usage_before_anything_is_sent(
    sim: SimulatedBox, box: List[str], arguments: List[str], needle: str
) -> None:
    argv = [part for argument in arguments for part in (box if argument == "BOX" else [argument])]
    done = tavro(*argv)
    assert done.returncode == USAGE and done.stderr.startswith(f"tavro {argv[0]}: "), done.stderr
    assert done.stderr.count("\n") == 1 and needle in done.stderr
    assert sim.log() == []


def test_the_box_comes_from_tavro_box_when_the_command_line_leaves_it_out(sim: SimulatedBox) -> None:
    sim.clear_log()
    done = tavro("key", "a", box=f"{LOOPBACK}:{sim.port}:12:34:56:78")  # a mac split by ':' too
    assert done.returncode == 0, done.stderr
    assert keyboard_reports(sim.log())[:2] == [(0, (0x04,)), (0, ())]


def test_an_address_on_the_command_line_wins_over_tavro_box(sim: SimulatedBox, box: List[str]) -> None:
    nobody = f"{LOOPBACK}:{free_udp_port()}:{MAC_TEXT}"  # nothing answers there
    done = tavro("scroll", *box, "2", box=nobody)
    assert done.returncode == 0, done.stderr
    assert mouse_log(sim)[0] == ("mouse_wheel", 0, 0, 0, 2)


@pytest.mark.parametrize(
    "value, needle",
    [
        ("127.0.0.1:8808", "TAVRO_BOX is IP:PORT:MAC, such as 192.168.2.188:8808:12345678, not '127.0.0.1:8808'"),
        ("127.0.0.1:88o8:12345678", "'88o8' is not a port number"),
        ("127.0.0.1:8808:0x12", "1 to 8 hexadecimal digits"),
    ],
)
def test_a_malformed_tavro_box_is_a_usage_error(sim: SimulatedBox, value: str, needle: str) -> None:
    sim.clear_log()
    done = tavro("key", "a", box=value)
    assert done.returncode == USAGE and done.stderr.startswith("tavro: ") and needle in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1 and sim.log() == []


def test_tavro_box_is_not_read_by_subcommands_without_an_address() -> None:
    done = tavro("monitor", box="malformed")
    assert done.returncode == USAGE and "the following arguments are required: PORT" in done.stderr
