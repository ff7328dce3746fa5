"""The floor for replay lateness: a process that only sleeps to a 1 kHz absolute
schedule and measures how late it wakes. Run beside a replay, it shows what the
machine gives any sleeping process over the same seconds.

    python sleep_floor.py RATE_HZ SECONDS   # prints: ready, then p50 p99 max (seconds)
"""

from __future__ import annotations

import sys
import time


def main() -> None:
    rate_hz, seconds = int(sys.argv[1]), float(sys.argv[2])
    count = int(rate_hz * seconds)
    lateness = []
    print("ready", flush=True)
    start = time.monotonic()
    for index in range(count):
        due = start + index / rate_hz
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        lateness.append(time.monotonic() - due)
    lateness.sort()
    print(lateness[count // 2], lateness[min(count - 1, int(count * 0.99))], lateness[-1], flush=True)


if __name__ == "__main__":
    main()
