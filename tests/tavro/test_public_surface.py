"""Every import a program writes today keeps working wherever the code behind it lives.

The names are written out here rather than read from ``tavro.__all__``: a
name that leaves the package, or one added without a thought for its
users, fails the first test. ``python -m tavro`` and the ``tavro`` script
are run by tests/tavro/cli/test_tavro_cli.py.
"""

from __future__ import annotations

import pickle
import subprocess
import sys
import typing
from typing import List

import pytest
import tavro

PUBLIC = [
    "BoxError", "BoxTimeout", "BoxUnreachable", "Button", "ChordStop", "Client", "CommandRefused", "ReplyTooLong", "DeadKey", "DisplayClient",
    "Events", "Hotkeys", "KeepAwake", "Key", "KeyboardClient", "Layout", "Listener", "MouseClient", "Pace", "Pointer", "PointerClient",
    "Recorder", "Recording", "RecordingFormatError", "ReplayResult", "Report", "Session", "SocketError", "StopChord", "Stroke",
    "click", "drag", "get_layout", "hold", "hold_buttons", "hotkey", "keep_awake", "key_down", "key_names", "key_up", "layout_names",
    "layouts", "mask_keys", "move", "pace_names", "paces", "parse_button", "parse_key", "parse_keys", "press", "read_recording", "record",
    "register_layout", "release_all", "replay", "scroll", "show", "stop_on", "strokes_for", "to_rgb565", "type_text", "unmask_keys",
]  # fmt: skip

# Each in a fresh interpreter: the first import of a module is the one that can fail.
IMPORTS = [
    "from tavro import " + ", ".join(PUBLIC),
    "import tavro.aio; tavro.aio.Events",
    "from tavro.aio import DEFAULT_MAXSIZE, Events",
    "import tavro; tavro.aio.Events",
    "from tavro.cli import run, main",
    "from tavro.remap import Config, ConfigError, Engine, HostReport, Simulation, load, simulate",
    "from tavro_sim.display import HEIGHT, WIDTH, rgb888_to_rgb565",  # examples/quickstart.py
]


def test_the_public_names_are_the_ones_programs_import() -> None:
    assert sorted(tavro.__all__) == sorted(PUBLIC)
    assert dir(tavro) == sorted([*PUBLIC, "aio", "__version__"])  # not the rooms or what tavro imports


@pytest.mark.parametrize("statement", IMPORTS)
def test_each_import_works_in_a_fresh_interpreter(statement: str) -> None:
    done = subprocess.run([sys.executable, "-c", statement], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_every_public_name_is_there_and_documented() -> None:
    missing: List[str] = [name for name in PUBLIC if not getattr(tavro, name, None)]
    undocumented = [name for name in PUBLIC if name not in missing and not getattr(tavro, name).__doc__]
    assert (missing, undocumented) == ([], [])


def test_public_names_say_they_are_tavro_s_and_pickle_by_that_name() -> None:
    defined_elsewhere = [
        name for name in PUBLIC
        if isinstance(getattr(tavro, name), type) or callable(getattr(tavro, name))
        if getattr(tavro, name).__module__ != "tavro"
    ]
    assert defined_elsewhere == []
    assert tavro.aio.Events.__module__ == "tavro.aio"
    assert repr(tavro.Session) == "<class 'tavro.Session'>"
    stroke = tavro.get_layout("us")["A"]
    for value in (tavro.Key.A, tavro.Button.LEFT | tavro.Button.RIGHT, stroke, tavro.Report(1, 2, 3, 4, 5, (6,))):
        assert pickle.loads(pickle.dumps(value)) == value


def test_the_annotations_of_every_public_class_still_resolve() -> None:
    # they were written in the rooms' modules, whose names are not in tavro's namespace
    classes = [getattr(tavro, name) for name in PUBLIC if isinstance(getattr(tavro, name), type)]
    annotated = [cls for cls in classes if "__annotations__" in vars(cls)]
    assert tavro.Report in annotated and tavro.Stroke in annotated
    for cls in annotated:
        assert typing.get_type_hints(cls).keys() >= vars(cls)["__annotations__"].keys(), cls
    assert typing.get_type_hints(tavro.Report)["keys"] == typing.Tuple[int, ...]


def test_a_box_error_survives_pickling_with_its_address_and_message() -> None:
    error = tavro.BoxTimeout("no reply from the box at 10.0.0.7:8808", "10.0.0.7:8808")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.args, copy.address) == (tavro.BoxTimeout, error.args, "10.0.0.7:8808")
