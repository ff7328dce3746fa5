"""Mouse reports: button levels, one-shot movement and wheel, timed and curved moves."""

from __future__ import annotations

from typing import Any

import pytest

from support.layout import CMD_MOUSE_LEFT, CMD_MOUSE_MIDDLE, CMD_MOUSE_MOVE, CMD_MOUSE_MOVE_AUTO, CMD_MOUSE_MOVE_BEIZER
from support.layout import CMD_MOUSE_RIGHT, CMD_MOUSE_WHEEL, MOUSE_DATAGRAM_SIZE, mouse_datagram, rand_of

BUTTONS = [
    ("mouse_left", 0x01, CMD_MOUSE_LEFT),
    ("mouse_right", 0x02, CMD_MOUSE_RIGHT),
    ("mouse_middle", 0x04, CMD_MOUSE_MIDDLE),
    ("mouse_side1", 0x08, CMD_MOUSE_LEFT),
    ("mouse_side2", 0x10, CMD_MOUSE_LEFT),
]


def sent_reports(box: Any) -> list[bytes]:
    datagrams: list[bytes] = box.datagrams()
    assert all(len(d) == MOUSE_DATAGRAM_SIZE for d in datagrams)
    return datagrams


@pytest.mark.parametrize("method, bit, cmd", BUTTONS)
def test_button_sets_and_clears_its_bit_under_its_code(client: Any, box: Any, method: str, bit: int, cmd: int) -> None:
    assert getattr(client, method)(True) is None
    getattr(client, method)(False)
    pressed, released = sent_reports(box)
    assert pressed == mouse_datagram(rand_of(pressed), 1, cmd, buttons=bit)
    assert released == mouse_datagram(rand_of(released), 2, cmd, buttons=0)


def test_buttons_are_levels_that_combine(client: Any, box: Any) -> None:
    client.mouse_left(True)
    client.mouse_right(True)
    client.mouse_left(False)
    client.mouse_side1(True)
    one, two, three, four = sent_reports(box)
    assert one == mouse_datagram(rand_of(one), 1, CMD_MOUSE_LEFT, buttons=0x01)
    assert two == mouse_datagram(rand_of(two), 2, CMD_MOUSE_RIGHT, buttons=0x03)
    assert three == mouse_datagram(rand_of(three), 3, CMD_MOUSE_LEFT, buttons=0x02)
    assert four == mouse_datagram(rand_of(four), 4, CMD_MOUSE_LEFT, buttons=0x0A)


def test_movement_and_wheel_are_sent_once(client: Any, box: Any) -> None:
    client.mouse_move(5, -3)
    client.mouse_left(True)
    client.mouse_wheel(-1)
    client.mouse_middle(False)
    move, left, wheel, middle = sent_reports(box)
    assert move[20:28] == bytes.fromhex("05000000" "FDFFFFFF")
    assert move == mouse_datagram(rand_of(move), 1, CMD_MOUSE_MOVE, x=5, y=-3)
    assert left == mouse_datagram(rand_of(left), 2, CMD_MOUSE_LEFT, buttons=1)
    assert wheel == mouse_datagram(rand_of(wheel), 3, CMD_MOUSE_WHEEL, buttons=1, wheel=-1)
    assert middle == mouse_datagram(rand_of(middle), 4, CMD_MOUSE_MIDDLE, buttons=1)


@pytest.mark.parametrize(
    "button, follow_up, after",
    [
        (0x100, ("mouse_left", True), 0x101),
        (-1, ("mouse_side2", False), 0xFFFFFFEF),
        (0x7FFFFFFF, ("mouse_right", False), 0x7FFFFFFD),
        (0, ("mouse_middle", True), 0x04),
    ],
)
def test_mouse_all_writes_the_whole_button_word(
    client: Any, box: Any, button: int, follow_up: tuple[str, bool], after: int
) -> None:
    client.mouse_all(button, 1, 2, 3)
    method, is_down = follow_up
    getattr(client, method)(is_down)
    everything, next_report = sent_reports(box)
    assert everything == mouse_datagram(rand_of(everything), 1, CMD_MOUSE_WHEEL, buttons=button, x=1, y=2, wheel=3)
    follow_cmd = dict((name, cmd) for name, _, cmd in BUTTONS)[method]
    assert next_report == mouse_datagram(rand_of(next_report), 2, follow_cmd, buttons=after)


def test_extreme_movement_is_sent_as_is(client: Any, box: Any) -> None:
    client.mouse_move(2**31 - 1, -(2**31))
    [sent] = sent_reports(box)
    assert sent == mouse_datagram(rand_of(sent), 1, CMD_MOUSE_MOVE, x=2**31 - 1, y=-(2**31))


def test_every_report_draws_its_own_random_word(client: Any, box: Any) -> None:
    for _ in range(8):
        client.mouse_move(1, 1)
    assert len({rand_of(d) for d in sent_reports(box)}) == 8


@pytest.mark.parametrize(
    "refused",
    [lambda c: c.mouse_left(1), lambda c: c.mouse_all(5, 1, 2, 2**31), lambda c: c.mouse_move(1, "2")],
    ids=["bool from int", "mouse_all last argument", "mouse_move second argument"],
)
def test_refused_arguments_leave_the_report_alone(client: Any, box: Any, refused: Any) -> None:
    with pytest.raises((TypeError, OverflowError)):
        refused(client)
    client.mouse_wheel(0)
    [sent] = sent_reports(box)
    assert sent == mouse_datagram(rand_of(sent), 1, CMD_MOUSE_WHEEL)


def test_timed_move_carries_its_duration_in_the_random_word(client: Any, box: Any) -> None:
    client.mouse_move_auto(100, -20, 200)
    client.mouse_move(1, 1)
    client.mouse_move_auto(1, 1, 0)
    client.mouse_move_auto(1, 1, 4294967295)
    timed, plain, zero, top = sent_reports(box)
    assert timed[4:8] == bytes.fromhex("C8000000")
    assert timed == mouse_datagram(200, 1, CMD_MOUSE_MOVE_AUTO, x=100, y=-20)
    assert plain == mouse_datagram(rand_of(plain), 2, CMD_MOUSE_MOVE, x=1, y=1)
    assert zero == mouse_datagram(0, 3, CMD_MOUSE_MOVE_AUTO, x=1, y=1)
    assert top == mouse_datagram(0xFFFFFFFF, 4, CMD_MOUSE_MOVE_AUTO, x=1, y=1)


def test_curved_move_fills_four_points_for_one_report(client: Any, box: Any) -> None:
    client.mouse_move_beizer(300, 100, 500, 50, 10, 200, 150)
    client.mouse_move_auto(0, 0, 0)
    curved, timed = sent_reports(box)
    assert curved[4:8] == bytes.fromhex("F4010000")
    assert curved == mouse_datagram(500, 1, CMD_MOUSE_MOVE_BEIZER, x=300, y=100, points=[50, 10, 200, 150])
    assert timed == mouse_datagram(0, 2, CMD_MOUSE_MOVE_AUTO)


def test_motion_carries_held_buttons_and_keeps_them(client: Any, box: Any) -> None:
    client.mouse_left(True)
    client.mouse_move_auto(3, 4, 10)
    client.mouse_move_beizer(-3, -4, 20, 1, 2, 3, 4)
    client.mouse_wheel(1)
    _, timed, curved, wheel = sent_reports(box)
    assert timed == mouse_datagram(10, 2, CMD_MOUSE_MOVE_AUTO, buttons=1, x=3, y=4)
    assert curved == mouse_datagram(20, 3, CMD_MOUSE_MOVE_BEIZER, buttons=1, x=-3, y=-4, points=[1, 2, 3, 4])
    assert wheel == mouse_datagram(rand_of(wheel), 4, CMD_MOUSE_WHEEL, buttons=1, wheel=1)


def test_identical_timed_moves_differ_only_in_sequence(client: Any, box: Any) -> None:
    client.mouse_move_auto(7, 7, 70)
    client.mouse_move_auto(7, 7, 70)
    first, second = sent_reports(box)
    assert first[:8] + first[12:] == second[:8] + second[12:]
    assert (first[8:12], second[8:12]) == (b"\x01\0\0\0", b"\x02\0\0\0")
