"""The physical mouse and keyboard behind the box, as a stream of reports, against the software box.

Asks the box to stream its physical input to a local port, plays a user on
the software box (a click, a move, a scroll, a shifted key), and prints each
report with what changed since the one before.

    python examples/monitor_physical_input.py

With a real box, leave out the software box's part and move the mouse or
type on the keyboard plugged into it; or run python -m tavro monitor PORT
--box IP BOXPORT MAC.
"""

from __future__ import annotations

import socket

import tavro
from tavro_sim import SimulatedBox

MAC = "12345678"


def free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def main() -> int:
    port = free_udp_port()
    with SimulatedBox() as sim, tavro.Session(sim.host, sim.port, MAC) as box:
        with tavro.Events(port) as events:  # listens on the port; reports queue up until read
            box.client.monitor(port)  # asks the box to stream there
            # the software box plays a user; a real box sends what its mouse and keyboard do
            sim.physical(buttons=0x01)  # left button down
            sim.physical(buttons=0x01, x=12, y=-4)  # dragged
            sim.physical(wheel=-1)  # released, one notch of the wheel
            sim.physical(kb_buttons=0x02, keys=[tavro.Key.A])  # shift+a (0x02: the left shift bit)
            sim.physical()  # everything let go
            for _ in range(5):
                report = events.get(timeout=2.0)
                if report is None:
                    print("no report within 2 s")
                    return 1
                print(report.describe())  # or read its fields: report.buttons_pressed, report.keys, ...
            box.client.monitor(0)  # stops the stream
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
