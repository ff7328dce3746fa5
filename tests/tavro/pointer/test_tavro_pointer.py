"""The pointer: moves that add up exactly, positions that land, clicks and drags in order."""

from __future__ import annotations

import math
from typing import Iterator, List, Optional, Tuple

import pytest
import tavro
import tavro_net
from hypothesis import given, settings
from hypothesis import strategies as st
from tavro import Pointer, Session, click, drag, move, scroll
from tavro.pointer.actions import plan_move
from tavro_sim import SimulatedBox
from support.sessions import LOOPBACK, MAC_TEXT, client, sim  # noqa: F401 (fixtures)

FIELD = 2**31 - 1  # a report's x and y are signed 32-bit
SCREEN = (1920, 1080)

coordinate = st.integers(-FIELD, FIELD)
small = st.integers(-5000, 5000)
duration = st.one_of(st.just(0), st.integers(1, 3000), st.floats(0, 3000, allow_nan=False))


@settings(max_examples=400, deadline=None)
@given(dx=st.one_of(small, coordinate), dy=st.one_of(small, coordinate), duration_ms=duration,
       path=st.sampled_from(["straight", "human"]), seed=st.one_of(st.none(), st.integers()))
def test_the_steps_of_every_move_add_up_exactly_and_each_fits_a_report(
    dx: int, dy: int, duration_ms: float, path: str, seed: Optional[int]
) -> None:
    steps, seconds = plan_move(dx, dy, duration_ms, path, seed)
    assert (sum(x for x, _ in steps), sum(y for _, y in steps)) == (dx, dy)
    assert all(-FIELD <= x <= FIELD and -FIELD <= y <= FIELD for x, y in steps)
    assert seconds == duration_ms / 1000
    assert (dx, dy) == (0, 0) or 1 <= len(steps) <= max(1, math.ceil(duration_ms / 8), 100) + 2


@settings(max_examples=50, deadline=None)
@given(dx=small, dy=small, seed=st.integers())
def test_a_human_path_repeats_with_its_seed(dx: int, dy: int, seed: int) -> None:
    assert plan_move(dx, dy, 500, "human", seed) == plan_move(dx, dy, 500, "human", seed)


def test_a_human_path_bows_and_eases_while_a_straight_one_does_not() -> None:
    human = [step for step, _ in zip(plan_move(1000, 0, 800, "human", seed=1).steps, range(100))]
    straight = plan_move(1000, 0, 800).steps
    assert len(human) == len(straight) == 100
    reach = max(abs(sum(y for _, y in human[:i])) for i in range(100))
    assert reach >= 30  # it bows out by at least 4 % of its length
    assert all(y == 0 for _, y in straight) and {x for x, _ in straight} == {10}
    assert sum(x for x, _ in human[:10]) < 30 and sum(x for x, _ in human[45:55]) > 150  # slow start, fast middle
    assert plan_move(1000, 0, 800, "human", seed=2).steps != human


class Recorder:
    """A stand-in client that records mouse reports with the fake clock's time, and fails when told."""

    def __init__(self, clock: Optional["FakeClock"] = None, fail_at: Optional[int] = None) -> None:
        self.clock = clock
        self.fail_at = fail_at
        self.moves: List[Tuple[float, int, int]] = []

    def mouse_move(self, x: int, y: int) -> None:
        if self.fail_at is not None and len(self.moves) == self.fail_at:
            raise RuntimeError("Network receive timeout")
        self.moves.append((self.clock.now if self.clock else 0.0, x, y))


class FakeClock:
    """monotonic() and sleep() for tavro.pointer.actions, each sleep running 5 ms late, as a loaded machine's do."""

    OVERSHOOT = 0.005

    def __init__(self) -> None:
        self.now = 100.0

    def monotonic(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        assert seconds > 0
        self.now += seconds + self.OVERSHOOT


@pytest.fixture
def clock(monkeypatch: pytest.MonkeyPatch) -> FakeClock:
    fake = FakeClock()
    monkeypatch.setattr(tavro.pointer.actions.time, "monotonic", fake.monotonic)
    monkeypatch.setattr(tavro.pointer.actions.time, "sleep", fake.sleep)
    return fake


def test_a_timed_move_keeps_an_absolute_schedule(clock: FakeClock) -> None:
    recorder = Recorder(clock)
    move(recorder, 400, -100, duration_ms=400)
    times = [when - 100.0 for when, _, _ in recorder.moves]
    assert len(times) == 50 and sum(x for _, x, _ in recorder.moves) == 400
    for index, when in enumerate(times, 1):  # step i of 50 at i * 8 ms, however late each sleep ran
        assert index * 0.008 <= when <= index * 0.008 + FakeClock.OVERSHOOT + 1e-9
    assert times[-1] == pytest.approx(0.405)  # not 50 overshoots late


def test_a_pointer_that_failed_mid_move_no_longer_claims_a_position() -> None:
    recorder = Recorder(fail_at=3)
    pointer = Pointer(recorder, 800, 600)
    pointer.home()
    assert pointer.position == (0, 0)
    with pytest.raises(RuntimeError, match="Network receive timeout"):
        pointer.move_to(500, 400, duration_ms=0, path="human", seed=1)
    assert pointer.position is None
    with pytest.raises(RuntimeError, match="call home"):
        pointer.move_to(10, 10)


@pytest.fixture(scope="module")
def screen_box() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0, screen=SCREEN) as box:
        yield box


@pytest.fixture
def screen_client(screen_box: SimulatedBox) -> tavro_net.TavroNetClient:
    connected = tavro_net.TavroNetClient(screen_box.host, screen_box.port, MAC_TEXT)
    screen_box.clear_log()
    return connected


TARGETS = [(0, 0), (1919, 1079), (1919, 0), (0, 1079), (960, 540), (1, 1), (1500, 3), (7, 1070), (333, 777)]


@pytest.mark.parametrize("path, duration_ms", [("straight", 0), ("human", 0), ("straight", 40), ("human", 40)])
def test_move_to_lands_on_the_box_pointer_after_home(
    screen_box: SimulatedBox, screen_client, path: str, duration_ms: int
) -> None:
    pointer = Pointer(screen_client, *SCREEN)
    assert pointer.position is None
    pointer.home()
    assert screen_box.state().pointer == pointer.position == (0, 0)
    for seed, (x, y) in enumerate(TARGETS):
        pointer.move_to(x, y, duration_ms=duration_ms, path=path, seed=seed)
        assert screen_box.state().pointer == pointer.position == (x, y)
    pointer.move(5000, -20)  # relative moves stop at the edges, on the box and in the tracking alike
    assert screen_box.state().pointer == pointer.position == (1919, 757)


def test_a_pointer_clicks_at_a_position_or_where_it_is(screen_box: SimulatedBox, screen_client) -> None:
    pointer = Pointer(screen_client, *SCREEN)
    pointer.home()
    screen_box.clear_log()
    pointer.click(100, 200)
    assert screen_box.state().pointer == pointer.position == (100, 200)
    assert [entry.name for entry in screen_box.log()][-2:] == ["mouse_left", "mouse_left"]
    screen_box.clear_log()
    pointer.click(button="right", count=2)  # no position: where the pointer is, without a move
    assert [(entry.name, entry.fields["buttons"]) for entry in screen_box.log()] == [
        ("mouse_right", 2), ("mouse_right", 0), ("mouse_right", 2), ("mouse_right", 0),
    ]
    assert screen_box.state().pointer == (100, 200)


def test_the_box_clamps_its_pointer_at_the_screen_edges(screen_box: SimulatedBox, screen_client) -> None:
    move(screen_client, -10**6, 10**6)
    assert screen_box.state().pointer == (0, 1079)
    screen_client.mouse_move_auto(50, -60, 100)  # a timed move lands at its end point
    assert screen_box.state().pointer == (50, 1019)


def test_a_box_without_a_screen_has_no_pointer(sim) -> None:
    assert sim.state().pointer is None and sim.screen is None


@pytest.mark.parametrize("screen", [(0, 10), (10, -1), "1920", "1920x1080x3", (1.5, 2), [800, 600], (2**21, 10)])
def test_a_screen_no_host_has_is_refused_before_the_box_starts(screen: object) -> None:
    with pytest.raises(ValueError, match="screen"):
        SimulatedBox(screen=screen)  # type: ignore[arg-type]


def test_a_screen_given_as_text() -> None:
    with SimulatedBox(screen="640x480") as box:
        assert box.screen == (640, 480) and box.state().pointer == (320, 240)


def buttons_log(box: SimulatedBox) -> List[Tuple[str, int, int, int]]:
    return [(entry.name, entry.fields["buttons"], entry.fields["x"], entry.fields["y"]) for entry in box.log()]


def test_clicks_press_and_release_in_order(sim, client) -> None:
    click(client)
    click(client, "right", count=2)
    click(client, tavro.Button.SIDE1)
    assert buttons_log(sim) == [
        ("mouse_left", 1, 0, 0), ("mouse_left", 0, 0, 0),
        ("mouse_right", 2, 0, 0), ("mouse_right", 0, 0, 0), ("mouse_right", 2, 0, 0), ("mouse_right", 0, 0, 0),
        ("mouse_left", 8, 0, 0), ("mouse_left", 0, 0, 0),  # side buttons travel under the left button's code
    ]


def test_a_drag_holds_the_button_through_every_step_and_lets_go(sim, client) -> None:
    drag(client, 120, -45, "middle", duration_ms=30, path="human", seed=5)
    log = buttons_log(sim)
    assert log[0] == ("mouse_middle", 4, 0, 0) and log[-1] == ("mouse_middle", 0, 0, 0)
    moves = log[1:-1]
    assert len(moves) >= 2 and all(name == "mouse_move" and buttons == 4 for name, buttons, _, _ in moves)
    assert (sum(x for _, _, x, _ in moves), sum(y for _, _, _, y in moves)) == (120, -45)
    assert sim.state().buttons == 0


def test_a_drag_lets_go_of_the_button_when_a_step_fails(sim, client) -> None:
    sim.set_fault("stop_after", n=2)  # the press and one step are answered, the next step is not
    try:
        with pytest.raises(RuntimeError, match="Network receive timeout"):
            drag(client, 300, 0, duration_ms=80)
    finally:
        sim.set_fault("none")
    assert sim.wait_for(4)
    assert buttons_log(sim)[-1] == ("mouse_left", 0, 0, 0) and sim.state().buttons == 0


def test_scroll_is_one_wheel_report_and_zero_sends_nothing(sim, client) -> None:
    scroll(client, -3)
    scroll(client, 0)
    scroll(client, 7)
    assert [(entry.name, entry.fields["wheel"]) for entry in sim.log()] == [("mouse_wheel", -3), ("mouse_wheel", 7)]


def test_session_methods_act_on_its_client(sim) -> None:
    with Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.clear_log()
        session.click("right")
        session.move(3, 4)
        session.drag(1, 1, "left")
        session.scroll(2)
        assert [entry.name for entry in sim.log()] == [
            "mouse_right", "mouse_right", "mouse_move", "mouse_left", "mouse_move", "mouse_left", "mouse_wheel",
        ]
        pointer = Pointer(session, 100, 100)
        pointer.home()
        pointer.move_to(10, 20)
        assert pointer.position == (10, 20)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c: move(c, 1.5, 0), TypeError, "dx is a whole number, not float"),
        (lambda c: move(c, True, 0), TypeError, "dx is a whole number, not bool"),
        (lambda c: move(c, 0, 2**31), ValueError, "dy must be from -2147483647 to 2147483647"),
        (lambda c: move(c, 10**30, 0), ValueError, "dx must be from"),
        (lambda c: move(c, 1, 1, float("nan")), ValueError, "duration_ms must be from 0 to 600000, not nan"),
        (lambda c: move(c, 1, 1, float("inf")), ValueError, "not inf"),
        (lambda c: move(c, 1, 1, 10**30), ValueError, "duration_ms must be from"),
        (lambda c: move(c, 1, 1, -1), ValueError, "not -1"),
        (lambda c: move(c, 1, 1, "5"), TypeError, "duration_ms is a number of milliseconds, not str"),
        (lambda c: move(c, 1, 1, path="zigzag"), ValueError, "path is one of 'straight', 'human', not 'zigzag'"),
        (lambda c: move(c, 1, 1, path="human", seed="x"), TypeError, "seed is an int or None, not str"),
        (lambda c: drag(c, 1, 1, "lfet"), ValueError, "did you mean 'left'"),
        (lambda c: drag(c, 1, 1, duration_ms=-5), ValueError, "duration_ms"),
        (lambda c: click(c, count=0), ValueError, "count must be from 1 to 1000, not 0"),
        (lambda c: click(c, count=2.0), TypeError, "count is a whole number"),
        (lambda c: click(c, "wheel"), ValueError, "unknown button name 'wheel'"),
        (lambda c: click(c, 100, 200), ValueError,
         "no single button has the value 0x64; to click at a position, use Pointer\\(...\\).click\\(x, y\\)"),
        (lambda c: Pointer(c, 100, 100).click(5), TypeError, "both x and y, or neither"),
        (lambda c: Pointer(c, 100, 100).click(5, 5, "wheel"), ValueError, "unknown button name"),
        (lambda c: Pointer(c, 100, 100).click(5, 5, count=0), ValueError, "count must be from 1"),
        (lambda c: Pointer(c, 100, 100).click(5, 5), RuntimeError, "call home"),
        (lambda c: Pointer(c, 100, 100).click(100, 5), ValueError, "x must be from 0 to 99"),
        (lambda c: scroll(c, 2**40), ValueError, "amount must be from"),
        (lambda c: scroll(c, None), TypeError, "amount is a whole number, not NoneType"),
        (lambda c: Pointer(c, 0, 100), ValueError, "width must be from 1"),
        (lambda c: Pointer(c, 100, 1e3), TypeError, "height is a whole number"),
        (lambda c: Pointer(c, 100, 100).move_to(5, 5), RuntimeError, "call home\\(\\) first"),
        (lambda c: Pointer(c, 100, 100).move_to(100, 5), ValueError, "x must be from 0 to 99, not 100"),
        (lambda c: Pointer(c, 100, 100).move_to(5, -1), ValueError, "y must be from 0 to 99, not -1"),
    ],
)
def test_a_wrong_argument_is_refused_before_anything_is_sent(sim, client, call, error, message: str) -> None:
    with pytest.raises(error, match=message):
        call(client)
    client.keyup(0)  # a marker: the box has seen everything sent before it
    assert [entry.name for entry in sim.log()] == ["keyboard"]


@pytest.mark.parametrize(
    "name", ["type_text", "press", "key_down", "key_up", "hotkey", "hold", "hold_buttons", "release_all", "show", "click", "drag", "scroll", "move"]
)
def test_a_session_method_takes_what_its_function_takes_after_the_client(name: str) -> None:
    doc = getattr(Session, name).__doc__
    assert f"tavro.{name}" in doc and "raise" in doc.lower() and len(doc.split()) > 30, doc
    import inspect

    function = list(inspect.signature(getattr(tavro, name)).parameters.values())[1:]
    method = list(inspect.signature(getattr(Session, name)).parameters.values())[1:]
    assert [(p.name, p.kind, p.default) for p in method] == [(p.name, p.kind, p.default) for p in function]
