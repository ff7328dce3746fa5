"""The pointer: clicks, drags, the wheel, moves that land exactly, and absolute positions.

The box moves the host's pointer by relative amounts only. ``move`` sends a
move as steps that add up to it exactly, spread over ``duration_ms`` on an
absolute schedule (a late step is sent at once, never pushing the later ones
back). ``Pointer`` turns relative moves into positions: ``home()`` drives the
pointer into the top-left corner by overshooting, and from there it knows
where the pointer is, as long as the host moves it by exactly what it is sent
(pointer acceleration off).

Every argument is checked before anything is sent. Each function takes a
client or a ``Session``; given a ``Session``, a failed exchange raises the
``BoxError`` naming its box.
"""

from __future__ import annotations

import math
import random
import time
from typing import List, NamedTuple, Optional, Tuple, Union

from .._checks import is_whole, real_in_range, whole_in_range
from .._clients import MouseClient, PointerClient
from .._connection import Connection, split
from ..keyboard.chords import button_setter, hold_buttons
from ..keyboard.key_names import ButtonLike, parse_button
from ..keyboard.keys import Button
from ._steps import FIELD, Step, human, straight

__all__ = ["PATHS", "click", "drag", "scroll", "move", "Pointer", "plan_move"]

PATHS = ("straight", "human")
STEP_MS = 8  # one step per 8 ms over a move's duration: a 125 Hz mouse
HUMAN_STEP_PX = 12  # a human path without a duration: one step per 12 pixels of its length
HUMAN_STEPS_AT_ONCE = 100  # ... and no more steps than this
MAX_DURATION_MS = 600_000  # ten minutes for one move; longer is a mistake
MAX_CLICKS = 1000


class Plan(NamedTuple):
    """A checked move: its steps, and the seconds they are spread over."""

    steps: List[Step]
    seconds: float


def plan_move(dx: int, dy: int, duration_ms: float = 0, path: str = "straight", seed: Optional[int] = None) -> Plan:
    """The steps ``move`` sends, after checking every argument (``TypeError`` or ``ValueError``)."""
    dx, dy = whole_in_range("dx", dx, -FIELD, FIELD), whole_in_range("dy", dy, -FIELD, FIELD)
    duration = real_in_range("duration_ms", duration_ms, 0, MAX_DURATION_MS, "a number of milliseconds")
    if path not in PATHS:
        raise ValueError(f"path is one of {', '.join(map(repr, PATHS))}, not {path!r}")
    if seed is not None and not is_whole(seed):
        raise TypeError(f"seed is an int or None, not {type(seed).__name__}")
    if not (dx or dy):
        return Plan([], duration / 1000)  # nothing to move, but the time is kept: drag(c, 0, 0, ...) is a long press
    by_time = math.ceil(duration / STEP_MS)
    if path == "straight":
        steps = straight(dx, dy, max(1, min(by_time, max(abs(dx), abs(dy)))))
    else:
        length = math.hypot(dx, dy)
        count = by_time if by_time else min(HUMAN_STEPS_AT_ONCE, math.ceil(length / HUMAN_STEP_PX))
        steps = human(dx, dy, max(1, min(count, math.ceil(length))), random.Random(seed))
    return Plan(steps, duration / 1000)


def send_plan(client: PointerClient, plan: Plan) -> None:
    """Sends the plan's steps, step ``i`` of ``n`` at ``i/n`` of its time after the start
    (at once when late); steps that move nothing are not sent."""
    mouse_move = client.mouse_move
    steps, seconds = plan
    if not seconds:
        for x, y in steps:
            if x or y:
                mouse_move(x, y)
        return
    start, count = time.monotonic(), len(steps)
    if not count:
        time.sleep(seconds)
    for index, (x, y) in enumerate(steps, 1):
        wait = start + seconds * index / count - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        if x or y:
            mouse_move(x, y)


def move(
    client: Union[PointerClient, Connection],
    dx: int,
    dy: int,
    duration_ms: float = 0,
    path: str = "straight",
    seed: Optional[int] = None,
) -> None:
    """Moves the pointer by exactly ``(dx, dy)``.

    At once by default; over ``duration_ms`` in steps of about 8 ms. ``path="human"``
    bows gently, eases in and out and trembles slightly, as a hand does; the
    same ``seed`` gives the same path. However many steps, they add up to
    ``(dx, dy)`` exactly, and each fits one report.
    """
    plan = plan_move(dx, dy, duration_ms, path, seed)
    raw, box_errors = split(client)
    with box_errors:
        send_plan(raw, plan)


def click(client: Union[MouseClient, Connection], button: ButtonLike = "left", count: int = 1) -> None:
    """Presses and releases ``button`` ``count`` times (2 for a double-click), one
    report each; the button is released however the press ends. The click is where the
    pointer is: ``Pointer.click(x, y)`` clicks at a pixel position."""
    parsed, times = _checked_click(button, count)
    raw, box_errors = split(client)
    set_button = button_setter(raw, parsed)
    with box_errors:
        for _ in range(times):
            try:
                set_button(True)
            finally:
                set_button(False)


def _checked_click(button: ButtonLike, count: int) -> Tuple[Button, int]:
    try:
        parsed = parse_button(button)
    except ValueError as error:
        if is_whole(button):  # click(100, 200) meant a position
            raise ValueError(f"{error}; to click at a position, use Pointer(...).click(x, y)") from None
        raise
    return parsed, whole_in_range("count", count, 1, MAX_CLICKS)


def drag(
    client: Union[PointerClient, Connection],
    dx: int,
    dy: int,
    button: ButtonLike = "left",
    *,
    duration_ms: float = 0,
    path: str = "straight",
    seed: Optional[int] = None,
) -> None:
    """Holds ``button``, moves by ``(dx, dy)`` as ``move`` does, and releases it, on every way out."""
    parsed = parse_button(button)
    plan = plan_move(dx, dy, duration_ms, path, seed)
    raw, box_errors = split(client)
    with hold_buttons(client, parsed), box_errors:
        send_plan(raw, plan)


def scroll(client: Union[PointerClient, Connection], amount: int) -> None:
    """Turns the wheel by ``amount`` notches in one report: positive away from the user
    (up), negative towards them (down), as a wheel reports it."""
    notches = whole_in_range("amount", amount, -FIELD, FIELD)
    raw, box_errors = split(client)
    if notches:
        with box_errors:
            raw.mouse_wheel(notches)


class Pointer:
    """The host's pointer on a ``width`` x ``height`` screen, placed by relative moves.

    ``position`` is where the moves sent so far leave it: ``None`` until
    ``home()``, and again after a move that failed (a step may or may not have
    arrived). Positions hold only while the host moves the pointer by exactly
    what it is sent: switch pointer acceleration off ("Enhance pointer
    precision" on Windows, the acceleration profile "flat" on Linux, and on
    macOS, the tracking speed's acceleration).
    """

    def __init__(self, client: Union[PointerClient, Connection], width: int, height: int) -> None:
        self._client = client
        self.width = whole_in_range("width", width, 1, FIELD // 2)
        self.height = whole_in_range("height", height, 1, FIELD // 2)
        self._position: Optional[Tuple[int, int]] = None

    @property
    def position(self) -> Optional[Tuple[int, int]]:
        return self._position

    def home(self) -> None:
        """Drives the pointer into the top-left corner, (0, 0): one move up and left by
        twice the screen's size, which the host stops at its edges."""
        self._moved(Plan([(-2 * self.width, -2 * self.height)], 0.0), (0, 0))

    def move_to(
        self, x: int, y: int, duration_ms: float = 0, path: str = "straight", seed: Optional[int] = None
    ) -> None:
        """Moves the pointer to the pixel ``(x, y)`` (from the top-left corner), as ``move``
        does. A human path that would run into an edge, where the host stops it,
        gets one more step from there to ``(x, y)``."""
        x = whole_in_range("x", x, 0, self.width - 1)
        y = whole_in_range("y", y, 0, self.height - 1)
        if self._position is None:
            raise RuntimeError("where the pointer is is not known: call home() first")
        start = self._position
        plan = plan_move(x - start[0], y - start[1], duration_ms, path, seed)
        end = self._followed(start, plan.steps)
        if end != (x, y):
            plan.steps.append((x - end[0], y - end[1]))
        self._moved(plan, (x, y))

    def click(
        self,
        x: Optional[int] = None,
        y: Optional[int] = None,
        button: ButtonLike = "left",
        count: int = 1,
        *,
        duration_ms: float = 0,
        path: str = "straight",
        seed: Optional[int] = None,
    ) -> None:
        """Clicks ``button`` ``count`` times at the pixel ``(x, y)``: moves there as ``move_to``
        does, then clicks as ``tavro.click`` does. Without a position it clicks where the
        pointer is. Every argument is checked before anything is sent."""
        if (x is None) != (y is None):
            raise TypeError("click takes both x and y, or neither")
        parsed, times = _checked_click(button, count)
        if x is not None and y is not None:
            self.move_to(x, y, duration_ms, path, seed)
        click(self._client, parsed, times)

    def move(
        self, dx: int, dy: int, duration_ms: float = 0, path: str = "straight", seed: Optional[int] = None
    ) -> None:
        """Moves by ``(dx, dy)`` as ``tavro.move`` does; the position follows, stopped at the screen's edges."""
        plan = plan_move(dx, dy, duration_ms, path, seed)
        self._moved(plan, None if self._position is None else self._followed(self._position, plan.steps))

    def _followed(self, start: Tuple[int, int], steps: List[Step]) -> Tuple[int, int]:
        """Where the host leaves the pointer after ``steps``: each one stops at the screen's edges."""
        x, y = start
        right, bottom = self.width - 1, self.height - 1
        for step_x, step_y in steps:
            x = min(max(x + step_x, 0), right)
            y = min(max(y + step_y, 0), bottom)
        return x, y

    def _moved(self, plan: Plan, after: Optional[Tuple[int, int]]) -> None:
        raw, box_errors = split(self._client)
        self._position = None  # until every step has been answered
        with box_errors:
            send_plan(raw, plan)
        self._position = after

    def __repr__(self) -> str:
        return f"<Pointer on {self.width}x{self.height} at {self._position}>"
