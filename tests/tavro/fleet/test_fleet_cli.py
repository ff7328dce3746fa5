"""tavro fleet ping INVENTORY: the health table, refreshed with --watch, and its exit codes."""

from __future__ import annotations

import io
import subprocess
import sys
from contextlib import ExitStack
from pathlib import Path
from typing import Dict, Iterator

import pytest
from support import fleet as calls
from support.layout import MAC_TEXT
from tavro.cli import exit_codes, main
from tavro_sim import SimulatedBox


@pytest.fixture(scope="module")
def sims() -> Iterator[Dict[str, SimulatedBox]]:
    with ExitStack() as stack:
        yield calls.started_boxes(stack, 2)


def inventory_file(directory: Path, sims: Dict[str, SimulatedBox]) -> Path:
    path = directory / "boxes.toml"
    path.write_text(
        "".join(
            f'[box.{name}]\nip = "{sim.host}"\nport = {sim.port}\nmac = "{MAC_TEXT}"\n' for name, sim in sims.items()
        ),
        encoding="utf-8",
    )
    return path


def test_the_table_says_which_box_answers(tmp_path: Path, sims: Dict[str, SimulatedBox]) -> None:
    sims["box-02"].set_fault("silent")
    try:
        done = subprocess.run(
            [sys.executable, "-m", "tavro", "fleet", "ping", str(inventory_file(tmp_path, sims))],
            capture_output=True, text=True, timeout=60,
        )
    finally:
        sims["box-02"].set_replies()
    assert done.returncode == exit_codes.TIMEOUT, done.stderr
    header, first, second = done.stdout.splitlines()
    assert header.split()[:2] == ["BOX", "REACHABLE"]
    assert first.split()[:2] == ["box-01", "yes"] and float(first.split()[2]) > 0
    assert second.split()[:3] == ["box-02", "no", "-"] and "no reply" in second


def test_watch_prints_the_table_again(tmp_path: Path, sims: Dict[str, SimulatedBox], engine: str) -> None:
    out = io.StringIO()
    arguments = ["fleet", "ping", str(inventory_file(tmp_path, sims)), "--engine", engine, "--watch", "0.1", "--rounds", "2"]
    code = main(arguments, out)
    assert code == exit_codes.OK
    assert [line.split()[:2] for line in out.getvalue().splitlines() if line] == [
        ["BOX", "REACHABLE"], ["box-01", "yes"], ["box-02", "yes"]
    ] * 2


@pytest.mark.parametrize(
    "text, more, says",
    [
        ('[box.b1]\nip = "127.0.0.1"\nport = 0\nmac = "1"\n', [], "line 1, box 'b1'"),
        (None, [], "No such file"),
        ('[box.b1]\nip = "127.0.0.1"\nport = 1\nmac = "1"\n', ["--address", "10.0.0.5:6379"], "address"),
    ],
)
def test_an_inventory_that_cannot_be_read_is_a_usage_error(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], text: object, more: list, says: str
) -> None:
    path = tmp_path / "boxes.toml"
    if text is not None:
        path.write_text(str(text), encoding="utf-8")
    assert main(["fleet", "ping", str(path), *more], io.StringIO()) == exit_codes.USAGE
    assert says in capsys.readouterr().err
