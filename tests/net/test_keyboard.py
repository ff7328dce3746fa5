"""The keyboard report: modifiers, held keys in order, presses with pauses, failures."""

from __future__ import annotations

import time
from typing import Any, List, Tuple

import pytest

from support.layout import KEYBOARD_DATAGRAM_SIZE, TIMEOUT_MESSAGE, keyboard_datagram, rand_of

Step = Tuple[str, int]
Report = Tuple[int, List[int]]


def down(key: int) -> Step:
    return ("keydown", key)


def up(key: int) -> Step:
    return ("keyup", key)


def prepare_down(key: int) -> Step:
    return ("update_keyboard_state_down", key)


def prepare_up(key: int) -> Step:
    return ("update_keyboard_state_up", key)


ELEVEN_KEYS = [down(k) for k in range(0x04, 0x0F)]
TEN_KEYS = [down(k) for k in range(0x04, 0x0E)]
TEN_HELD = list(range(0x04, 0x0E))

# (steps, the report of every datagram sent, in order)
SEQUENCES: list[tuple[str, list[Step], list[Report]]] = [
    ("one key", [down(0x04)], [(0, [0x04])]),
    ("modifier then key, modifier released",
     [down(0xE1), down(0x04), up(0xE1)], [(0x02, []), (0x02, [0x04]), (0, [0x04])]),
    ("every modifier is a bit, never a slot",
     [down(k) for k in range(0xE0, 0xE8)], [(sum(1 << i for i in range(n + 1)), []) for n in range(8)]),
    ("same key twice", [down(0x04), down(0x04)], [(0, [0x04]), (0, [0x04])]),
    ("release from the middle closes the gap",
     [down(0x04), down(0x05), down(0x06), up(0x05)], [(0, [4]), (0, [4, 5]), (0, [4, 5, 6]), (0, [4, 6])]),
    ("release of the first of ten", TEN_KEYS + [up(0x04)],
     [(0, TEN_HELD[: n + 1]) for n in range(10)] + [(0, TEN_HELD[1:])]),
    ("eleventh key drops the oldest", ELEVEN_KEYS,
     [(0, list(range(0x04, 0x05 + n))) for n in range(10)] + [(0, list(range(0x05, 0x0F)))]),
    ("release of a key not held", [down(0x04), up(0x2C)], [(0, [0x04]), (0, [0x04])]),
    ("only the low byte counts", [down(0x104), down(0x1E0), up(0x204), up(-0x20)],
     [(0, [0x04]), (0x01, [0x04]), (0x01, []), (0, [])]),
    ("negative key keeps its low byte", [down(-1)], [(0, [0xFF])]),
    ("key 0 with a free slot changes nothing", [down(0x04), down(0), up(0)], [(0, [4]), (0, [4]), (0, [4])]),
    ("key 0 with ten held drops the oldest", TEN_KEYS + [down(0)],
     [(0, TEN_HELD[: n + 1]) for n in range(10)] + [(0, TEN_HELD[1:] + [0])]),
    ("prepared keys ride on the next send", [prepare_down(0x04), down(0x05)], [(0, [0x04, 0x05])]),
    ("prepared release and modifier", [down(0x04), down(0x05), prepare_up(0x04), prepare_down(0xE4), up(0x2C)],
     [(0, [4]), (0, [4, 5]), (0x10, [5])]),
]


def sent_reports(box: Any) -> list[bytes]:
    datagrams: list[bytes] = box.datagrams()
    assert all(len(d) == KEYBOARD_DATAGRAM_SIZE for d in datagrams)
    return datagrams


@pytest.mark.parametrize("steps, reports", [c[1:] for c in SEQUENCES], ids=[c[0] for c in SEQUENCES])
def test_key_sequence_sends_the_expected_reports(
    client: Any, box: Any, steps: list[Step], reports: list[Report]
) -> None:
    for method, key in steps:
        assert getattr(client, method)(key) is None
    sent = sent_reports(box)
    assert len(sent) == len(reports)
    expected = [
        keyboard_datagram(rand_of(d), n, mods, keys) for n, (d, (mods, keys)) in enumerate(zip(sent, reports), 1)
    ]
    assert sent == expected


def test_every_report_draws_its_own_random_word(client: Any, box: Any) -> None:
    for _ in range(8):
        client.keydown(0x04)
    assert len({rand_of(d) for d in sent_reports(box)}) == 8


def test_keypress_pauses_half_the_time_after_press_and_after_release(client: Any, box: Any) -> None:
    started = time.monotonic()
    assert client.keypress(0x04, 401) is None
    elapsed = time.monotonic() - started
    press, release = box.raw_log()
    assert press.data == keyboard_datagram(rand_of(press.data), 1, keys=[0x04])
    assert release.data == keyboard_datagram(rand_of(release.data), 2)
    gap = release.received_at - press.received_at
    # Half of 401 ms each, not the whole: a full pause would put the release at 0.4 s or later.
    assert 0.19 <= gap < 0.39
    assert 0.39 <= elapsed < 0.79


@pytest.mark.parametrize("ms", [0, 1])
def test_keypress_without_pause_still_sends_both_reports(client: Any, box: Any, ms: int) -> None:
    client.keypress(0x04, ms)
    press, release = sent_reports(box)
    assert press == keyboard_datagram(rand_of(press), 1, keys=[0x04])
    assert release == keyboard_datagram(rand_of(release), 2)


def test_keypress_of_a_held_key_ends_with_it_released(client: Any, box: Any) -> None:
    client.keydown(0x04)
    client.keypress(0x04, 20)
    held, again, released = sent_reports(box)
    assert again == keyboard_datagram(rand_of(again), 2, keys=[0x04])
    assert released == keyboard_datagram(rand_of(released), 3)


def test_prepared_changes_send_nothing_and_keep_the_sequence(client: Any, box: Any) -> None:
    assert client.update_keyboard_state_down(0x04) is None
    assert client.update_keyboard_state_up(0x05) is None
    client.mouse_move(0, 0)
    [mouse] = box.datagrams()
    assert mouse[8:12] == b"\x01\0\0\0"
    assert mouse[16:] == bytes(56)


def test_keypress_stops_at_a_failed_press_and_keeps_the_key(client: Any, box: Any) -> None:
    box.set_replies(answer=False)
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        client.keypress(0x04, 1000)
    # No pause and no release once the press fails.
    assert time.monotonic() - started < 4.0
    assert raised.value.args == (TIMEOUT_MESSAGE,)
    box.set_replies()
    client.keydown(0x05)
    failed, after = sent_reports(box)
    assert failed == keyboard_datagram(rand_of(failed), 1, keys=[0x04])
    assert after == keyboard_datagram(rand_of(after), 2, keys=[0x04, 0x05])


def test_keypress_stops_at_a_failed_release_without_the_second_pause(client: Any, box: Any) -> None:
    box.set_replies(stop_after=1)
    started = time.monotonic()
    with pytest.raises(RuntimeError):
        client.keypress(0x04, 1000)
    assert 3.3 < time.monotonic() - started < 3.95
    box.set_replies()
    client.keydown(0x05)
    pressed, failed, after = sent_reports(box)
    assert failed == keyboard_datagram(rand_of(failed), 2)
    assert after == keyboard_datagram(rand_of(after), 3, keys=[0x05])
