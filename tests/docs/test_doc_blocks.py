"""Every Python block of the pages listed here runs as written, in a child process, against the software box.

A page says once, above its blocks, what they assume; the substitutions below are only those it states:
the documented box at 192.168.2.188 port 8808 is a software box with mac 12345678 (its host and port put in
for the documented ones), 9000 is any free UDP port, and the folder a block runs in holds the files the
page names (pictures and a recording). A block that watches the physical devices waits for a person at
them: while a block runs, a person clicks, presses ctrl+alt+h, Escape and Pause, over and over, as physical
reports sent to that port. A block ends within its time limit, prints no traceback, and leaves nothing held
or masked on the box.

Pages not listed yet are named in NOT_YET with what they still need, so a page is never skipped silently.
"""

from __future__ import annotations

import importlib.util
import re
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest
from support.own_sockets import free_udp_port
from support.person import act
from support.picture_files import RED, blocks, rgb_png
from tavro_sim import SimulatedBox

ROOT = Path(__file__).resolve().parents[2]
MAC = "12345678"
SHARED_MARK = "<!-- the blocks below start with this one -->"
RAY_MARK = "<!-- runs where Ray is installed -->"  # the fleet extra's blocks: skipped, saying why, without it

PAGES = [
    "README.md", "docs/simulator.md", "docs/remap.md", "docs/fleet.md", "docs/high_level.md", "docs/guard.md",
    "docs/automation.md",
]
NOT_YET = {
    "docs/command_line.md": "only shell and output blocks: test_shell_blocks.py runs them",
}
BLOCK = re.compile(r"(?ms)^```(\w*)\n(.*?)^```$")
BLOCK_SECONDS = 60
PERSON_PAUSE = 0.1  # between the person's rounds


def python_blocks(page: str) -> List[Tuple[int, str]]:
    """(line number, code) of each Python block; a block marked as shared is put before each one after it."""
    text = (ROOT / page).read_text(encoding="utf-8")
    found, shared = [], ""
    for match in BLOCK.finditer(text):
        if match.group(1) != "python":
            continue
        line = text.count("\n", 0, match.start()) + 1
        code = match.group(2)
        found.append((line, shared + code))
        if text[: match.start()].rstrip().endswith(SHARED_MARK):
            shared += code
    return found


CASES = [(page, line, code) for page in PAGES for line, code in python_blocks(page)]


def test_every_page_with_code_is_run_or_says_why_not() -> None:
    pages = ["README.md"] + sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").glob("*.md"))
    with_code = [page for page in pages if BLOCK.search((ROOT / page).read_text(encoding="utf-8"))]
    assert sorted(PAGES + list(NOT_YET)) == sorted(with_code)
    assert len(CASES) >= 10


@pytest.fixture(scope="module")
def box() -> Iterator[SimulatedBox]:
    with SimulatedBox(mac=MAC) as sim:
        yield sim


def as_run_here(code: str, box: SimulatedBox, monitor_port: int) -> str:
    """The block with the substitutions the pages state, and nothing else."""
    code = code.replace('"192.168.2.188", 8808', f'"{box.host}", {box.port}')
    return re.sub(r"\b9000\b", str(monitor_port), code)


def files_the_pages_name(folder: Path) -> None:
    picture = rgb_png(blocks(64, 80, [[RED]]))
    for name in ("photo.png", "picture.png", "logo.png"):
        (folder / name).write_bytes(picture)
    shutil.copy(ROOT / "examples" / "sample_recording.jsonl", folder / "input.jsonl")


def plays_its_own_person(code: str) -> bool:
    """A block that sends the box's physical reports itself ends by itself, and a second person's keys
    mixed into its own would change what it checks."""
    return ".physical(" in code or ".play(" in code


def run_with_a_person(code: str, folder: Path, monitor_port: int) -> "subprocess.CompletedProcess[str]":
    """Runs the code in a child process while the person's reports go to monitor_port, until it ends."""
    child = subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=folder,
    )
    deadline = time.monotonic() + BLOCK_SECONDS
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as person:
        while True:
            if not plays_its_own_person(code):
                act(person, monitor_port)
            try:
                stdout, stderr = child.communicate(timeout=PERSON_PAUSE)
                break
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    child.kill()
                    stdout, stderr = child.communicate()
                    pytest.fail(f"still running after {BLOCK_SECONDS} s:\n{stderr}")
    return subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)


@pytest.mark.parametrize("page, line, code", CASES, ids=[f"{page}:{line}" for page, line, _ in CASES])
def test_the_block_runs_as_written(box: SimulatedBox, tmp_path: Path, page: str, line: int, code: str) -> None:
    above = (ROOT / page).read_text(encoding="utf-8").splitlines()[: line - 1]
    if above and above[-1].strip() == RAY_MARK and importlib.util.find_spec("ray") is None:
        pytest.skip("drives the fleet's Ray engine, and Ray is not installed here (pip install '.[fleet]')")
    files_the_pages_name(tmp_path)
    box.clear_log()
    monitor_port = free_udp_port()
    done = run_with_a_person(as_run_here(code, box, monitor_port), tmp_path, monitor_port)
    assert done.returncode == 0, f"{page}, block at line {line}:\n{done.stderr}"
    assert "Traceback" not in done.stderr
    state = box.state()
    left = (state.buttons, state.modifiers, state.keys, state.mouse_mask, state.masked_keys)
    assert left == (0, 0, (), 0, frozenset()), f"{page}, block at line {line} left held or masked: {left}"
