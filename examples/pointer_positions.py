"""The pointer with tavro, against the software box standing in for a 1280 x 800 screen: no hardware needed.

Drives the pointer into the top-left corner, moves it to a few pixels along
straight and human paths, clicks, drags and scrolls, and prints where the
box's host model says the pointer is after each step.

    python examples/pointer_positions.py

With a box on your network, connect to it instead of the software box, give
Pointer the host's screen size, and switch the host's pointer acceleration
off: positions hold only when the host moves the pointer by what it is sent.
"""

from __future__ import annotations

from typing import cast

import tavro
from tavro_sim import SimulatedBox

MAC = "12345678"
SCREEN = (1280, 800)


def main() -> int:
    with SimulatedBox(screen=SCREEN) as sim:  # a software box modelling the host's screen
        with tavro.Session(sim.host, sim.port, MAC) as box:
            pointer = tavro.Pointer(box, *SCREEN)
            print(f"before home(): the box has it at {sim.state().pointer}, Pointer knows {pointer.position}")
            pointer.home()
            print(f"home(): {sim.state().pointer}")
            for x, y, path in [(640, 400, "straight"), (1279, 0, "human"), (25, 780, "human")]:
                pointer.move_to(x, y, duration_ms=120, path=path, seed=x)
                print(f"move_to({x}, {y}) along a {path} path: {sim.state().pointer}")
            box.click("left", count=2)
            sim.clear_log()
            box.drag(300, -200, duration_ms=80, path="human", seed=1)
            moves = [entry.fields for entry in sim.log() if entry.name == "mouse_move"]
            total = (sum(cast(int, step["x"]) for step in moves), sum(cast(int, step["y"]) for step in moves))
            held = all(step["buttons"] == 1 for step in moves)
            print(f"drag(300, -200): {len(moves)} steps adding up to {total}, button held in each: {held}")
            box.scroll(-3)
            print(f"the pointer is at {sim.state().pointer}; the wheel turned {sim.state().wheel} notches")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
