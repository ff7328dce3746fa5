"""The remapping engine through simulate(): timed physical key events in, the host's reports and text out.

Expected reports are written out by hand as (time_ms, modifier bits, keys); the host's text is read by the
software box's host model. Times are in milliseconds."""

from __future__ import annotations

import random
from typing import List, Tuple

import pytest

from support.remap_configs import EXAMPLE, home_row, tap
from tavro import Key
from tavro import parse_button as tavro_button
from tavro.remap import Engine, load, simulate

SHIFT, CTRL, WIN = 0x02, 0x01, 0x08
F, I, H, J, K, X = Key.F, Key.I, Key.H, Key.J, Key.K, Key.X
CONFIG = load(EXAMPLE)


def down(time_ms: int, key: str):
    return (time_ms, key, True)


def up(time_ms: int, key: str):
    return (time_ms, key, False)


# -- plain keys ---------------------------------------------------------------------------------

def test_a_key_is_remapped_swallowed_or_passed_through_untouched() -> None:
    result = simulate(CONFIG, [*tap(0, "capslock"), *tap(20, "rightalt"), *tap(40, "x"), *tap(60, "lctrl", 30)])
    assert result.reports == (
        (0, 0, (Key.ESCAPE,)), (10, 0, ()),  # capslock gives esc
        (40, 0, (X,)), (50, 0, ()),  # untouched: as it is
        (60, CTRL, ()), (90, 0, ()),
    )


# -- tap-hold: each mode over the same timed sequences --------------------------------------------

ROLLED = [down(0, "f"), down(30, "i"), up(60, "f"), up(90, "i")]  # f let go before i: typing "fi" fast
NESTED = [down(0, "f"), down(30, "i"), up(60, "i"), up(90, "f")]  # i pressed and let go inside f: shift+i
PRESS_ONLY = [down(0, "f"), down(30, "i"), up(250, "i"), up(260, "f")]  # i still down when f's time is up
HELD_THEN_KEY = [down(0, "f"), *tap(250, "i"), up(300, "f")]  # f held past its time, then i
QUICK = [*tap(0, "f", 50)]


@pytest.mark.parametrize(
    "mode, events, text",
    [
        ("hold-on-other-key", ROLLED, "I"),
        ("permissive", ROLLED, "fi"),
        ("tap-preferred", ROLLED, "fi"),
        ("hold-on-other-key", NESTED, "I"),
        ("permissive", NESTED, "I"),
        ("tap-preferred", NESTED, "fi"),
        ("hold-on-other-key", PRESS_ONLY, "I"),
        ("permissive", PRESS_ONLY, "I"),  # decided by the time: shift, then i under it
        ("tap-preferred", PRESS_ONLY, "I"),
        ("hold-on-other-key", HELD_THEN_KEY, "I"),
        ("permissive", HELD_THEN_KEY, "I"),
        ("tap-preferred", HELD_THEN_KEY, "I"),
        ("hold-on-other-key", QUICK, "f"),
        ("permissive", QUICK, "f"),
        ("tap-preferred", QUICK, "f"),
    ],
)
def test_tap_hold_modes(mode: str, events, text: str) -> None:
    assert simulate(home_row(mode), events).text == text


def test_rolled_keys_across_a_home_row_mod_come_out_in_the_order_pressed() -> None:
    # i is held back while f waits, then restated after f's tap, at the time of the decision
    assert simulate(home_row("permissive"), ROLLED).reports == (
        (60, 0, (F,)), (60, 0, (F, I)), (60, 0, (I,)), (90, 0, ()),
    )


def test_hold_on_other_key_holds_at_the_other_press() -> None:
    assert simulate(home_row("hold-on-other-key"), NESTED).reports == (
        (30, SHIFT, ()), (30, SHIFT, (I,)), (60, SHIFT, ()), (90, 0, ()),
    )


def test_a_tap_hold_held_past_its_time_is_its_hold_with_no_other_event() -> None:
    engine = Engine(home_row("tap-preferred"))
    assert engine.feed(0, "f", True) == []
    assert engine.next_deadline == 200
    assert engine.tick(199) == []
    assert engine.tick(200) == [(200, SHIFT, ())]
    assert engine.next_deadline is None
    assert engine.feed(260, "f", False) == [(260, 0, ())]


def test_a_release_at_the_decision_time_comes_after_the_hold() -> None:
    assert simulate(home_row("tap-preferred"), tap(0, "f", 200)).reports == ((200, SHIFT, ()), (200, 0, ()))


@pytest.mark.parametrize(
    "gap_ms, text",
    [(50, "dfi"), (99, "dfi"), (100, "dI"), (150, "dI")],  # within the streak f is its tap at once
)
def test_typing_streak_makes_a_tap_hold_its_tap_while_typing_fast(gap_ms: int, text: str) -> None:
    events = [*tap(0, "d"), down(gap_ms, "f"), down(gap_ms + 20, "i"), up(gap_ms + 40, "i"), up(gap_ms + 60, "f")]
    assert simulate(home_row("permissive", typing_streak_ms=100), events).text == text


def test_typing_streak_taps_at_the_press_without_waiting() -> None:
    events = [*tap(0, "d"), down(50, "f"), up(400, "f")]
    assert simulate(home_row("permissive", typing_streak_ms=100), events).reports == (
        (0, 0, (Key.D,)), (10, 0, ()), (50, 0, (F,)), (400, 0, ()),
    )


@pytest.mark.parametrize(
    "again_ms, reports",
    [
        # tapped, then pressed again soon and held: f is held for the host, which repeats it
        (100, ((20, 0, (F,)), (20, 0, ()), (100, 0, (F,)), (700, 0, ()))),
        # pressed again after the quick tap window: an ordinary tap-hold, so shift
        (300, ((20, 0, (F,)), (20, 0, ()), (500, SHIFT, ()), (900, 0, ()))),
    ],
)
def test_repeat_after_a_quick_tap(again_ms: int, reports) -> None:
    events = [*tap(0, "f", 20), down(again_ms, "f"), up(again_ms + 600, "f")]
    assert simulate(home_row("permissive", quick_tap_ms=150), events).reports == reports


def test_two_tap_hold_keys_rolled_decide_one_after_the_other() -> None:
    config = home_row("permissive") + 'd = { tap = "d", hold = "lctrl" }\n'
    # f down, d tapped inside it: f holds shift; d is then its own tap
    assert simulate(config, [down(0, "f"), *tap(20, "d"), up(60, "f")]).text == "D"
    # d down then f down, d let go first: both taps, in order
    assert simulate(config, [down(0, "d"), down(20, "f"), up(40, "d"), up(60, "f")]).text == "df"


# -- combos -------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "events, reports",
    [
        # within combo_ms: esc, released with the first of its keys
        ([down(0, "j"), down(10, "k"), up(50, "j"), up(60, "k")], ((10, 0, (Key.ESCAPE,)), (50, 0, ()))),
        # pressed slowly: two keys, j once its window is over
        ([down(0, "j"), down(100, "k"), up(150, "j"), up(160, "k")],
         ((40, 0, (J,)), (140, 0, (J, K)), (150, 0, (K,)), (160, 0, ()))),
        # the second key exactly combo_ms after the first is too late: within means less than
        ([down(0, "j"), down(40, "k"), up(50, "j"), up(60, "k")],
         ((40, 0, (J,)), (50, 0, (J, K)), (50, 0, (K,)), (60, 0, ()))),  # k waits for a partner until j is up
        # a key outside the combo inside the window: j at once, then x, in order
        ([down(0, "j"), down(10, "x"), up(20, "j"), up(30, "x")],
         ((10, 0, (J,)), (10, 0, (J, X)), (20, 0, (X,)), (30, 0, ()))),
        # j let go before k comes: a tap of j
        ([*tap(0, "j"), *tap(20, "k", 60)], ((10, 0, (J,)), (10, 0, ()), (60, 0, (K,)), (80, 0, ()))),
    ],
)
def test_combos(events, reports) -> None:
    assert simulate(CONFIG, events).reports == reports


# -- layers -------------------------------------------------------------------------------------

def test_a_held_layer_key_gives_the_layer() -> None:
    events = [down(0, "space"), *tap(250, "h"), up(300, "space"), *tap(320, "h")]
    assert simulate(CONFIG, events).reports == (
        (250, 0, (Key.LEFTARROW,)), (260, 0, ()), (320, 0, (H,)), (330, 0, ()),
    )


def test_a_layer_released_before_its_key_releases_the_key_where_it_went() -> None:
    events = [down(0, "space"), down(250, "h"), up(260, "space"), up(300, "h")]
    assert simulate(CONFIG, events).reports == ((250, 0, (Key.LEFTARROW,)), (300, 0, ()))


def test_a_layer_key_tapped_is_its_tap() -> None:
    assert simulate(CONFIG, tap(0, "space", 50)).text == " "


def test_a_toggled_layer_stays_until_toggled_again() -> None:
    events = [*tap(0, "scrolllock"), *tap(20, "h"), *tap(40, "l"), *tap(60, "scrolllock"), *tap(80, "h")]
    keys = [report.keys for report in simulate(CONFIG, events).reports if report.keys]
    assert keys == [(Key.LEFTARROW,), (Key.RIGHTARROW,), (H,)]


def test_a_layer_falls_through_to_the_layer_it_names() -> None:
    config = """
[main]
a = "toggle:top"
[layer.middle]
h = "left"
[layer.top]
fallthrough = "middle"
j = "down"
"""
    keys = [r.keys for r in simulate(config, [*tap(0, "a"), *tap(20, "j"), *tap(40, "h"), *tap(60, "x")]).reports]
    assert [k for k in keys if k] == [(Key.DOWNARROW,), (Key.LEFTARROW,), (X,)]


# -- one-shot, leader, text and macro -----------------------------------------------------------

@pytest.mark.parametrize(
    "events, text",
    [
        ([*tap(0, "rightshift"), *tap(20, "h"), *tap(40, "i")], "Hi"),  # tapped: the next key only
        ([down(0, "rightshift"), *tap(20, "h"), *tap(40, "i"), up(60, "rightshift")], "HI"),  # held: a shift
        ([*tap(0, "rightshift"), down(20, "h"), down(30, "i"), up(40, "h"), up(50, "i")], "Hi"),  # rolled
    ],
)
def test_one_shot_modifier(events, text: str) -> None:
    assert simulate(CONFIG, events).text == text


def test_one_shot_then_two_keys_reports() -> None:
    assert simulate(CONFIG, [*tap(0, "rightshift"), *tap(20, "h"), *tap(40, "i")]).reports == (
        (20, SHIFT, (H,)), (20, 0, (H,)), (30, 0, ()), (40, 0, (I,)), (50, 0, ()),
    )


@pytest.mark.parametrize(
    "events, text",
    [
        ([*tap(0, "rctrl"), *tap(50, "g"), *tap(100, "m")], "Good morning"),
        ([*tap(0, "rctrl"), *tap(50, "x"), *tap(100, "m")], "m"),  # no sequence starts with x: x is dropped
        ([*tap(0, "rctrl"), *tap(50, "g"), *tap(1200, "m")], "m"),  # too slow: the leader gave up
        ([*tap(0, "rctrl"), *tap(50, "g"), *tap(100, "m"), *tap(150, "g")], "Good morningg"),
    ],
)
def test_leader_sequences(events, text: str) -> None:
    assert simulate(CONFIG, events).text == text


def test_text_is_typed_through_the_layout() -> None:
    assert simulate(CONFIG, tap(0, "f13")).text == "Best regards,\nAda"
    assert simulate('[settings]\nlayout = "de"\n[main]\nf1 = "text:Grüße"\n', tap(0, "f1")).text == "Grüße"


def test_text_keeps_a_held_key_held_and_unshifted_text_stays_unshifted() -> None:
    reports = simulate('[main]\nf1 = "text:aB"\n', [down(0, "x"), *tap(10, "f1"), up(30, "x")]).reports
    assert reports == (
        (0, 0, (X,)), (10, 0, (X, Key.A)), (10, 0, (X,)), (10, SHIFT, (X, Key.B)), (10, 0, (X,)), (30, 0, ()),
    )


def test_macro_presses_each_chord_in_order() -> None:
    assert simulate(CONFIG, tap(0, "f14")).reports == (
        (0, CTRL, (Key.A,)), (0, 0, ()), (0, CTRL, (Key.C,)), (0, 0, ()),
    )


# -- panic --------------------------------------------------------------------------------------

def test_the_panic_chord_releases_everything_and_stops_remapping() -> None:
    events = [down(0, "lctrl"), down(5, "x"), down(10, "space"), down(20, "esc"), up(30, "x"), *tap(40, "capslock")]
    result = simulate(CONFIG, events)
    assert result.stopped_at == 20
    assert result.reports[:3] == ((0, CTRL, ()), (5, CTRL, (X,)), (20, 0, ()))
    # from then on the host gets the keys as they are: capslock is capslock again
    assert result.reports[3:] == (
        (30, CTRL, (Key.SPACEBAR, Key.ESCAPE)),
        (40, CTRL, (Key.SPACEBAR, Key.ESCAPE, Key.CAPS_LOCK)),
        (50, CTRL, (Key.SPACEBAR, Key.ESCAPE)),
    )


# -- hostile input ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "events, error, message",
    [
        ([down(10, "a"), up(5, "a")], ValueError, "event 1 (5, 'a', False): time went back"),
        ([down(0, "nosuchkey")], ValueError, "event 0 (0, 'nosuchkey', True): unknown key name"),
        ([(0, "a")], TypeError, "event 0 is (time_ms, key_name, pressed)"),
        ([(0, "a", 1)], TypeError, "pressed is True or False"),
        ([(float("nan"), "a", True)], ValueError, "a time is a finite number"),
        ([(-1, "a", True)], ValueError, "a time is a finite number"),
    ],
)
def test_bad_events_are_refused_naming_the_event(events, error, message: str) -> None:
    with pytest.raises(error, match=None) as raised:
        simulate(CONFIG, events)
    assert message in str(raised.value)


def test_repeated_presses_and_releases_without_presses_change_nothing() -> None:
    events = [up(0, "x"), down(10, "x"), down(20, "x"), up(30, "x"), up(40, "x"), up(50, "f")]
    assert simulate(CONFIG, events).reports == ((10, 0, (X,)), (30, 0, ()))


def _random_stream(seed: int) -> List[Tuple[int, str, bool]]:
    chance = random.Random(seed)
    names = ["a", "f", "space", "j", "k", "h", "x", "i", "rightshift", "rctrl", "g", "m", "scrolllock", "f13",
             "capslock", "lctrl", "esc"]
    held: List[str] = []
    events, now = [], 0
    for _ in range(60):
        now += chance.choice((0, 1, 5, 20, 39, 40, 41, 150, 199, 200, 250))
        if held and chance.random() < 0.5:
            events.append(up(now, held.pop(chance.randrange(len(held)))))
        else:
            name = chance.choice(names)
            events.append(down(now, name))  # a repeated press is in the stream too
            if name not in held:
                held.append(name)
    events.extend(up(now + 1 + index, name) for index, name in enumerate(held))
    return events


def test_nothing_stays_held_once_every_key_is_up_whatever_the_order() -> None:
    for seed in range(300):
        result = simulate(CONFIG, _random_stream(seed))
        assert not result.reports or result.reports[-1][1:] == (0, ()), seed
        times = [report.time_ms for report in result.reports]
        assert times == sorted(times), seed


def test_a_button_acts_at_once_even_while_a_tap_hold_waits_and_its_release_undoes_it() -> None:
    engine = Engine(home_row("permissive") + '[mouse]\nside1 = "ctrl+c"\n')
    action = engine.config.mouse.buttons[tavro_button("side1")]
    assert engine.feed(0, "f", True) == []  # waiting
    assert engine.button(10, "side1", action, True) == [(10, CTRL, (Key.C,))]
    assert engine.button(20, "side1", action, True) == []  # already down
    assert engine.button(30, "side1", action, False) == [(30, 0, ())]
    assert engine.button(40, "side1", action, False) == []  # already up
    assert engine.feed(50, "f", False) == [(50, 0, (F,)), (50, 0, ())]  # the tap-hold decided as before
