"""The steps of a relative pointer move: each one report's ``x`` and ``y``.

Every path ends exactly where it is sent. Its points are rounded positions
along the way and each step is the difference of two of them, so what one
step loses to rounding the next one carries, and the steps add up to the
move whatever their number. Each step fits a report's signed 32-bit field.
"""

from __future__ import annotations

import math
import random
from typing import List, Tuple

__all__ = ["FIELD", "Step", "straight", "human", "fitted"]

FIELD = 2**31 - 1  # the largest movement one report's x or y carries, either way
Step = Tuple[int, int]

JITTER_PX = 0.9  # the widest sideways tremble of a human path, in pixels
BEND = (0.04, 0.18)  # how far a human path bows out, as a share of its length


def straight(dx: int, dy: int, steps: int) -> List[Step]:
    """``steps`` steps along the straight line, as even as whole pixels allow."""
    points = [(dx * i // steps, dy * i // steps) for i in range(steps + 1)]
    return [(x1 - x0, y1 - y0) for (x0, y0), (x1, y1) in zip(points, points[1:])]


def human(dx: int, dy: int, steps: int, rng: random.Random) -> List[Step]:
    """``steps`` steps along a gently bowed curve, slow at both ends and fast in the
    middle as a hand moves, trembling slightly sideways; ``rng`` draws the bow
    and the tremble, so a seeded one repeats the path."""
    distance = math.hypot(dx, dy)
    if steps < 2 or not distance:
        return straight(dx, dy, max(steps, 1))
    across_x, across_y = -dy / distance, dx / distance  # unit vector square to the move
    bend = distance * rng.uniform(*BEND) * rng.choice((-1.0, 1.0))
    late_bend = bend * rng.uniform(0.3, 1.0)
    # Control points at a third and two thirds of the way, pushed sideways; the
    # cubic from the origin in power form, B(t) = a t + b t^2 + c t^3, for Horner.
    x1, y1 = dx / 3 + across_x * bend, dy / 3 + across_y * bend
    x2, y2 = dx * 2 / 3 + across_x * late_bend, dy * 2 / 3 + across_y * late_bend
    ax, bx, cx = 3 * x1, 3 * x2 - 6 * x1, dx - 3 * x2 + 3 * x1
    ay, by, cy = 3 * y1, 3 * y2 - 6 * y1, dy - 3 * y2 + 3 * y1
    tremble = JITTER_PX * min(1.0, distance / 100)
    tremble_x, tremble_y = across_x * tremble, across_y * tremble
    # A point is floor(curve + tremble * (r - 0.5) + 0.5) for a draw r in [0, 1):
    # the constant parts folded into one term per axis, and floor, cheaper than round.
    offset_x, offset_y = 0.5 - tremble_x / 2, 0.5 - tremble_y / 2
    draw, floor = rng.random, math.floor
    result: List[Step] = []
    append = result.append
    last_x = last_y = 0
    for i in range(1, steps):
        u = i / steps
        t = u * u * u * (10 + u * (6 * u - 15))  # minimum-jerk timing: eased at both ends
        side = draw()
        x = floor(((cx * t + bx) * t + ax) * t + tremble_x * side + offset_x)
        y = floor(((cy * t + by) * t + ay) * t + tremble_y * side + offset_y)
        append((x - last_x, y - last_y))
        last_x, last_y = x, y
    append((dx - last_x, dy - last_y))
    reach = 2 * max(abs(v) for v in (x1, y1, x2, y2, dx, dy)) + 2  # the curve stays inside its control points
    return result if reach <= FIELD else fitted(result)


def fitted(steps: List[Step]) -> List[Step]:
    """``steps`` with any step too large for a report split into straight parts that fit."""
    result: List[Step] = []
    for x, y in steps:
        largest = max(abs(x), abs(y))
        result.extend(straight(x, y, -(-largest // FIELD)) if largest > FIELD else [(x, y)])
    return result
