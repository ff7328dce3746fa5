"""Prints the requirements of one of pyproject.toml's extras, one a line, for `pip install -r`.

For what needs an extra's tools and not the distribution itself (CI's docs build): pip can install an
extra only with its distribution, which would build the extension again.
"""

from __future__ import annotations

import sys
from pathlib import Path

try:
    import tomllib
except ImportError:  # Python before 3.11
    import tomli as tomllib

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def main(arguments: list) -> int:
    if len(arguments) != 1:
        print("usage: python tools/extra_requirements.py EXTRA", file=sys.stderr)
        return 2
    with open(PYPROJECT, "rb") as file:
        extras = tomllib.load(file)["project"]["optional-dependencies"]
    if arguments[0] not in extras:
        print(f"no extra {arguments[0]!r} in {PYPROJECT.name}: {', '.join(sorted(extras))}", file=sys.stderr)
        return 2
    print("\n".join(extras[arguments[0]]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
