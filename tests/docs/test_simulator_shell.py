"""docs/simulator.md's shell blocks run as written: each starts the software box itself.

A block whose lines all start the box lists ways to start it: each must come up, say it listens, and end
with exit code 0 on Ctrl+C. A block that starts the box and then runs `tavro` commands against it, as
two terminals would, starts the box, runs the rest in order (each must exit 0) and stops it with Ctrl+C.
A block that puts the box in the background itself runs whole in bash, from a folder of its own. The
documented port 8808 becomes a free one, so the runs never meet another box.
"""

from __future__ import annotations

import os
import re
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import List, Tuple

import pytest
from PIL import Image

from support.own_sockets import free_udp_port

ROOT = Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "simulator.md"
SH_BLOCK = re.compile(r"(?ms)^```sh\n(.*?)^```$")
READY = "listening on"
SECONDS = 30  # for any one command, and for a whole block run in bash


def sh_blocks() -> List[Tuple[int, str]]:
    text = PAGE.read_text(encoding="utf-8")
    return [(text.count("\n", 0, match.start()) + 1, match.group(1)) for match in SH_BLOCK.finditer(text)]


def command_lines(block: str) -> List[str]:
    return [line.split(" #")[0].strip() for line in block.splitlines() if line.strip()]


def starts_the_box(line: str) -> bool:
    return line.startswith("python -m tavro_sim")


@pytest.fixture
def stage(tmp_path: Path) -> Tuple[Path, dict]:
    """A folder with the files the page names, and an environment whose `python` is this interpreter."""
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    # A script, not a link: a link to a virtual environment's python, elsewhere, would not find the
    # environment (Python looks for it beside the path it was started by).
    python = bin_folder / "python"
    python.write_text(f'#!/bin/sh\nexec {shlex.quote(sys.executable)} "$@"\n')
    python.chmod(0o755)
    Image.new("RGB", (64, 48), (200, 120, 40)).save(tmp_path / "photo.png")
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    environment = dict(os.environ, PATH=f"{bin_folder}{os.pathsep}{os.environ.get('PATH', '')}")
    return tmp_path, environment


def on_free_port(line: str, port: int) -> str:
    line = re.sub(r"\b8808\b", str(port), line)
    if starts_the_box(line) and "--port" not in line:
        line = line.replace("python -m tavro_sim", f"python -m tavro_sim --port {port}", 1)
    return line


class Box:
    """A box started from one of the page's lines, ended by Ctrl+C."""

    def __init__(self, line: str, folder: Path, environment: dict) -> None:
        self.line = line
        self.process = subprocess.Popen(
            shlex.split(line), cwd=folder, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True,
        )
        assert self.process.stdout is not None
        first = self.process.stdout.readline()  # the box prints its ready line first, flushed
        assert READY in first, f"{line!r} printed {first!r}"

    def stop(self) -> str:
        self.process.send_signal(signal.SIGINT)
        output, _ = self.process.communicate(timeout=SECONDS)
        assert self.process.returncode == 0, f"{self.line!r} ended with {self.process.returncode}:\n{output}"
        return output

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


BLOCKS = sh_blocks()


def test_the_page_has_the_three_kinds_of_block() -> None:
    kinds = []
    for _, block in BLOCKS:
        lines = command_lines(block)
        kinds.append("background" if lines[0].endswith("&") else
                     "ways to start" if all(map(starts_the_box, lines)) else "two terminals")
    assert sorted(kinds) == ["background", "two terminals", "ways to start"]


@pytest.mark.parametrize("line_number, block", BLOCKS, ids=[f"simulator.md:{n}" for n, _ in BLOCKS])
def test_block_runs_as_written(line_number: int, block: str, stage: Tuple[Path, dict]) -> None:
    folder, environment = stage
    lines = command_lines(block)
    port = free_udp_port()
    if lines[0].endswith("&"):
        run_in_bash(block, port, folder, environment)
    elif all(map(starts_the_box, lines)):
        for line in lines:
            Box(on_free_port(line, port), folder, environment).stop()
        assert (folder / "display.png").stat().st_size > 0  # the --png line wrote the display
    else:
        box = Box(on_free_port(lines[0], port), folder, environment)
        try:
            for line in lines[1:]:
                ran = subprocess.run(shlex.split(on_free_port(line, port)), cwd=folder, env=environment,
                                     capture_output=True, text=True, timeout=SECONDS)
                assert ran.returncode == 0, f"{line!r}: {ran.returncode}\n{ran.stdout}{ran.stderr}"
            assert "played" in box.stop()  # the box says when its recording has played
        finally:
            box.kill()


def run_in_bash(block: str, port: int, folder: Path, environment: dict) -> None:
    """The block as a script; its background box must be gone when the script ends."""
    script = folder / "block.sh"
    script.write_text("set -e\n" + re.sub(r"\b8808\b", str(port), block).replace(
        "python -m tavro_sim", f"python -m tavro_sim --port {port}", 1))
    output = folder / "block.out"  # a file, not a pipe: the box in the background would hold a pipe open
    with open(output, "w") as sink:
        shell = subprocess.Popen(["bash", str(script)], cwd=folder, env=environment, start_new_session=True,
                                 stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT)
    try:
        shell.wait(timeout=SECONDS)
        assert shell.returncode == 0, output.read_text()
        log = (folder / "box.log").read_text()
        assert all(kind in log for kind in ("connect", "keyboard", "lcd")), log  # ping, type and show arrived
        assert (folder / "display.png").stat().st_size > 0
        deadline = time.monotonic() + SECONDS
        while group_alive(shell.pid) and time.monotonic() < deadline:  # the box ends on its kill
            time.sleep(0.05)
        assert not group_alive(shell.pid), "the box the block put in the background still runs"
    finally:
        if group_alive(shell.pid):
            os.killpg(shell.pid, signal.SIGKILL)  # the group this test started, if the block failed


def group_alive(group: int) -> bool:
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True
