"""What a running remapper hands the client, without a box: pointer motion through the speed, whole keyboard reports."""

from __future__ import annotations

import random
from fractions import Fraction
from typing import List, Tuple

import pytest

from tavro.remap import load
from tavro.remap._motion import Motion, gain_at
from tavro.remap._output import REPORT_KEYS, KeyboardOut

CURVE = ((0.0, 0.5), (20.0, 1.0), (60.0, 2.0))


@pytest.mark.parametrize("speed, gain", [(0, 0.5), (-1, 0.5), (10, 0.75), (20, 1.0), (40, 1.5), (60, 2.0), (500, 2.0)])
def test_the_curve_is_straight_between_its_points_and_flat_beyond(speed: float, gain: float) -> None:
    assert gain_at(CURVE, speed) == pytest.approx(gain)


@pytest.mark.parametrize("scale", ["0.5", "1.5", "0.3", "3"])
def test_motion_sums_exactly_however_it_is_grouped_into_commands(scale: str) -> None:
    # Random moves, taken out in random groups: after each take the host is within half a count of
    # the exact scaled sum, and nothing is lost or invented across 10,000 reports.
    rng = random.Random(scale)
    motion = Motion(load(f"[mouse]\nscale = {scale}\ninvert_y = true\n").mouse)
    exact = Fraction(scale)
    physical_x = physical_y = sent_x = sent_y = 0
    for _ in range(10_000):
        x, y = rng.randint(-40, 40), rng.randint(-40, 40)
        motion.add(x, y)
        physical_x, physical_y = physical_x + x, physical_y - y  # y inverted
        if rng.random() < 0.3:
            step_x, step_y = motion.take()
            sent_x, sent_y = sent_x + step_x, sent_y + step_y
            assert abs(sent_x - exact * physical_x) <= Fraction(1, 2)
            assert abs(sent_y - exact * physical_y) <= Fraction(1, 2)
    step_x, step_y = motion.take()
    assert (sent_x + step_x, sent_y + step_y) == (round(exact * physical_x), round(exact * physical_y))
    assert not motion.pending


def test_a_curve_gives_each_report_its_own_gain_and_carries_the_remainder() -> None:
    motion = Motion(load("[mouse]\ncurve = [[0, 0.5], [20, 1.0], [60, 2.0]]\n").mouse)
    for _ in range(3):
        motion.add(1, 0)  # slow: gain 0.525 each (speed 1)
    motion.add(40, 0)  # fast: gain 1.5
    assert motion.take() == (round(3 * 0.525 + 60), 0)
    assert not motion.pending


def test_a_move_beyond_one_command_is_cut_and_the_rest_sent_next() -> None:
    motion = Motion(load("[mouse]\nscale = 100\n").mouse)
    motion.add(500, -500)  # 50,000 counts: more than one command carries
    assert motion.take() == (32767, -32767)
    assert motion.pending and motion.take() == (50000 - 32767, -(50000 - 32767))


class _Client:
    """Keeps the client's keyboard report as the module does, and logs what each call sends."""

    def __init__(self) -> None:
        self.modifiers = 0
        self.keys: List[int] = []
        self.sent: List[Tuple[int, Tuple[int, ...]]] = []

    def update_keyboard_state_down(self, key: int) -> None:
        if 0xE0 <= key <= 0xE7:
            self.modifiers |= 1 << (key - 0xE0)
        elif key not in self.keys:
            self.keys.append(key)

    def update_keyboard_state_up(self, key: int) -> None:
        if 0xE0 <= key <= 0xE7:
            self.modifiers &= ~(1 << (key - 0xE0))
        elif key in self.keys:
            self.keys.remove(key)

    def keydown(self, key: int) -> None:
        self.update_keyboard_state_down(key)
        self.sent.append((self.modifiers, tuple(self.keys)))

    def keyup(self, key: int) -> None:
        self.update_keyboard_state_up(key)
        self.sent.append((self.modifiers, tuple(self.keys)))


# Each step: the report the engine wants; the report the host gets (one command), or None when nothing is sent.
STEPS = [
    ((0x02, (4,)), (0x02, (4,))),
    ((0x02, (4,)), None),  # unchanged: nothing sent
    ((0x05, (5, 6)), (0x05, (5, 6))),  # shift up, ctrl and alt down, a key swapped: one command
    ((0x00, tuple(range(10, 18))), (0x00, tuple(range(10, 16)))),  # eight keys: the first six
    ((0x00, tuple(range(11, 18))), (0x00, tuple(range(11, 17)))),  # one let go: the seventh gets its place
    ((0x00, ()), (0x00, ())),
]


def test_each_report_is_one_command_with_at_most_six_keys() -> None:
    client = _Client()
    out = KeyboardOut(client)
    for wanted, host in STEPS:
        before = len(client.sent)
        assert out.send(*wanted) == (host is not None)
        if host is None:
            assert len(client.sent) == before
        else:
            assert client.sent[before:] == [host]
    assert REPORT_KEYS == 6 and not out.holding
