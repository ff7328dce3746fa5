"""Every import a program writes today keeps working wherever the code behind it lives.

The names are written out here rather than read from ``tavro.__all__``: a
name that leaves the package, or one added without a thought for its
users, fails the first test. ``python -m tavro`` and the ``tavro`` script
are run by tests/tavro/cli/test_tavro_cli.py.
"""

from __future__ import annotations

import subprocess
import sys
from typing import List

import pytest
import tavro

PUBLIC = [
    "BoxError", "BoxTimeout", "BoxUnreachable", "Button", "Client", "CommandRefused", "DeadKey", "DisplayClient",
    "Events", "Hotkeys", "Key", "KeyboardClient", "Layout", "Listener", "MouseClient", "Pointer", "PointerClient",
    "Recorder", "Recording", "RecordingFormatError", "ReplayResult", "Report", "Session", "SocketError", "Stroke",
    "click", "drag", "get_layout", "hold", "hold_buttons", "hotkey", "key_names", "layout_names", "layouts", "move",
    "parse_button", "parse_key", "parse_keys", "read_recording", "record", "register_layout", "release_all",
    "replay", "scroll", "show", "strokes_for", "to_rgb565", "type_text",
]  # fmt: skip

# Each in a fresh interpreter: the first import of a module is the one that can fail.
IMPORTS = [
    "from tavro import " + ", ".join(PUBLIC),
    "import tavro.aio; tavro.aio.Events",
    "from tavro.aio import Events",
    "import tavro; tavro.aio.Events",
    "from tavro.cli import run, main",
    "from tavro_sim.display import HEIGHT, WIDTH, rgb888_to_rgb565",  # examples/quickstart.py
]


def test_the_public_names_are_the_ones_programs_import() -> None:
    assert sorted(tavro.__all__) == sorted(PUBLIC)


@pytest.mark.parametrize("statement", IMPORTS)
def test_each_import_works_in_a_fresh_interpreter(statement: str) -> None:
    done = subprocess.run([sys.executable, "-c", statement], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_every_public_name_is_there_and_documented() -> None:
    missing: List[str] = [name for name in PUBLIC if not getattr(tavro, name, None)]
    undocumented = [name for name in PUBLIC if name not in missing and not getattr(tavro, name).__doc__]
    assert (missing, undocumented) == ([], [])
