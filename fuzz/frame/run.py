"""Fuzz tavro_net's call frame.

    python fuzz/frame/run.py --inputs 3000 --seed 1     # seeded random inputs (CI: seconds)
    python fuzz/frame/run.py --atheris -max_total_time=600   # coverage-guided, by atheris

A finding prints the call and the rule it broke, and exits non-zero; with
atheris the input is saved as a crash file that replays with the same command.
"""

from __future__ import annotations

import argparse
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import Harness  # noqa: E402

INPUT_SIZE = 64


def seeded(harness: Harness, inputs: int, seed: int) -> None:
    generator = random.Random(seed)
    started = time.monotonic()
    for _ in range(inputs):
        harness.run(generator.randbytes(INPUT_SIZE))
    harness.check_log()
    harness.check_resources()
    print(f"call frame: {inputs} inputs (seed {seed}): {harness.accepted} accepted, {harness.refused} refused "
          f"as the rules say, in {time.monotonic() - started:.1f} s; no findings")


def guided(harness: Harness, argv: list) -> None:
    import atheris

    atheris.instrument_all()  # coverage of the harness and the zoo guides the mutations
    atheris.Setup([sys.argv[0], *argv], harness.run)
    atheris.Fuzz()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--inputs", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--atheris", action="store_true", help="hand the remaining arguments to atheris")
    options, rest = parser.parse_known_args()
    harness = Harness.start()
    try:
        if options.atheris:
            guided(harness, rest)
        else:
            seeded(harness, options.inputs, options.seed)
    finally:
        harness.stop()


if __name__ == "__main__":
    main()
