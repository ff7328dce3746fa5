"""Every command in the shell blocks of the pages listed here runs against the software box, and the output
the pages show is what the commands print.

A `sh` or `console` block is read line by line: the `# comment` dropped, the line split into its commands
at `;` and `&&`. A `tavro` or `python -m tavro` command runs against a software box with mac 12345678,
from a folder holding the files the page names, with the substitutions the pages state or imply: the
documented box (192.168.2.188, port 8808) is the software box, port 8809 and the box 192.168.2.189:8808
are a port where nothing answers, 9000 is any free UDP port. `export TAVRO_BOX=...` sets the variable for
the lines after it. Each command must exit 0 without a traceback; `monitor` without `--count` and `record`
without `--duration`, which run until Ctrl+C, get a person's physical reports and then SIGINT, and must
still exit 0, as the page says. A block leaves nothing held or masked on the box. Any other command (an
install, the test run itself) is in NOT_RUN with its reason, so nothing is passed over silently.

A `text` block is either a transcript, whose `$ ` lines are run and followed by what they print, or the
output of a command that SAMPLES names. Output is compared line by line, standard error and output
together as a terminal shows them; a number stands for any number, and `...` ending a line for the rest of
it. A transcript whose output ends in a line `tavro SUBCOMMAND: ...` shows a failure: its command must exit
with a code other than 0.
"""

from __future__ import annotations

import contextlib
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import pytest
from support.layout import LOOPBACK
from support.own_sockets import free_udp_port
from support.person import A, LEFT_BUTTON, LEFT_SHIFT, PERSON, act
from support.picture_files import RED, blocks, rgb_png
from support.remap_configs import EXAMPLE
from support.sessions import report_datagram
from tavro_sim import SimulatedBox

ROOT = Path(__file__).resolve().parents[2]
MAC = "12345678"

PAGES = ["README.md", "docs/command_line.md"]
NOT_YET = {
    "docs/simulator.md": "its shell blocks start the software box itself: tests/docs/test_simulator_shell.py runs them",
    "docs/remap.md": "its block runs a config until Ctrl+C and reloads it with kill -HUP <pid>; "
    "tests/tavro/cli/test_tavro_cli_remap.py runs the same command lines against the software box",
    "docs/fleet.md": "its shell block starts the Ray nodes of a cluster, each on a machine that reaches its boxes",
}
SHELL_BLOCK = re.compile(r"(?ms)^```(sh|console|text)\n(.*?)^```$")

NOT_RUN = {
    "pip install": "installs the distribution: the tests run the one installed",
    "python examples/quickstart.py": "the quickstart: tests/sim/test_sim_demo.py runs it",
    "python -m pytest": "the test run itself: CI runs this very line first (.ci/run)",
}
UNTIL_CTRL_C = {"monitor": "--count", "record": "--duration"}  # a subcommand, and the option that bounds it

COMMAND_SECONDS = 60
SETTLE = 0.5  # seconds for the person's reports to arrive before Ctrl+C
POLL = 0.05


class Sample(NamedTuple):
    command: str
    skip: int = 0  # leading lines of the sample that the command does not print here
    why_skipped: str = ""
    reports: Sequence[bytes] = ()  # what the person does once the command listens
    status: int = 0


# The sample blocks, by their first line: the command whose output each one shows.
SAMPLES = {
    "ping 192.168.2.188:8808 mac 12345678": Sample("tavro ping 192.168.2.188 8808 12345678"),
    "listening on UDP port 9000 (Ctrl+C stops)": Sample(
        "tavro monitor 9000 --count 3 --box 192.168.2.188 8808 12345678",
        reports=[
            report_datagram(buttons=LEFT_BUTTON),
            report_datagram(buttons=LEFT_BUTTON, x=12, y=-4),
            report_datagram(modifiers=LEFT_SHIFT, keys=[A]),
        ],
    ),
    "recording UDP port 9000 to input.jsonl until Ctrl+C": Sample(
        "tavro record 9000 input.jsonl --box 192.168.2.188 8808 12345678"
    ),
    "12.3 / 30.0 s   lateness p50 0.12 ms, p99 0.41 ms": Sample(
        "tavro replay 192.168.2.188 8808 12345678 input.jsonl", skip=1,
        why_skipped="the progress line shows only on a terminal",
    ),
    "BOX     REACHABLE  RTT (ms)  ERROR": Sample("tavro fleet ping boxes.toml", status=3),  # lab-02 is silent
}

# The keys pressed and let go in turn, 30 ms apart: f down, i down, f up, i up (rolled typing).
TYPED = [(0.0, [0x09]), (0.03, [0x09, 0x0C]), (0.06, [0x0C]), (0.09, [])]
RECORDING_HEAD = '{"format": "tavro-recording", "version": 1, "port": 9000, "started": "2026-12-12T09:00:00.000000+00:00"}'
IPV4 = re.compile(r"\b\d{1,3}(?:\.\d{1,3}){3}\b")
NUMBER = re.compile(r"[+-]?\d+(?:\.\d+)?")


@dataclass
class Stage:
    """The box, the ports and the folder the commands run against."""

    box: SimulatedBox
    folder: Path
    monitor_port: int
    silent_port: int

    def substituted(self, text: str) -> str:
        host, port, silent = self.box.host, self.box.port, self.silent_port
        for documented, here in (
            ("192.168.2.189:8808", f"{host}:{silent}"), ("192.168.2.188:8808", f"{host}:{port}"),
            ("192.168.2.188", host), ("192.168.2.189", host),
        ):
            text = text.replace(documented, here)
        for documented_port, here_port in (("8808", port), ("8809", silent), ("9000", self.monitor_port)):
            text = re.sub(rf"\b{documented_port}\b", str(here_port), text)
        return text


class Command(NamedTuple):
    words: List[str]
    stdin: Optional[str]  # a file given with <


def commands_of(line: str) -> List[Command]:
    """The commands of one shell line, split at ; and && outside quotes, without its comment."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|<>")
    lexer.whitespace_split = True
    found: List[Command] = []
    words: List[str] = []
    stdin: Optional[str] = None
    tokens = list(lexer)
    index = 0
    while index < len(tokens):
        token = tokens[index]
        if token in (";", "&&"):
            found.append(Command(words, stdin))
            words, stdin = [], None
        elif token == "<":
            index += 1
            stdin = tokens[index]
        else:
            words.append(token)  # a pipe or a background & stays a word: such a command is not run
        index += 1
    if words:
        found.append(Command(words, stdin))
    return found


def not_run_reason(command: Command) -> Optional[str]:
    text = " ".join(command.words)
    return next((reason for prefix, reason in NOT_RUN.items() if text.startswith(prefix)), None)


def subcommand(words: List[str]) -> Optional[str]:
    """The tavro subcommand a command runs, if it runs tavro."""
    if words[:1] == ["tavro"] and len(words) > 1:
        return words[1]
    if words[:3] == ["python", "-m", "tavro"] and len(words) > 3:
        return words[3]
    return None


def argv(words: List[str]) -> List[str]:
    script = shutil.which("tavro", path=str(Path(sys.executable).parent))
    if words[0] == "tavro":
        return ([script] if script else [sys.executable, "-m", "tavro"]) + words[1:]
    return [sys.executable] + words[1:]  # python -m tavro ...


def runs_until_ctrl_c(words: List[str]) -> bool:
    name = subcommand(words)
    return name in UNTIL_CTRL_C and UNTIL_CTRL_C[name] not in words


class Ran(NamedTuple):
    status: int
    output: str


def run(stage: Stage, command: Command, environment: Dict[str, str], reports: Sequence[bytes] = ()) -> Ran:
    """Runs one command with its output and errors into one file, as a terminal interleaves them. A command
    that listens gets the person's reports once it has said it listens (its first line); one that runs until
    Ctrl+C gets SIGINT once they have had time to arrive."""
    words = [stage.substituted(word) for word in command.words]
    assert all(address == LOOPBACK for address in IPV4.findall(" ".join(words))), words  # loopback only
    until_ctrl_c = runs_until_ctrl_c(words)
    if until_ctrl_c and not reports:
        reports = PERSON
    output_path = stage.folder / "output.txt"
    with contextlib.ExitStack() as stack:
        sink = stack.enter_context(open(output_path, "w"))
        person = stack.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        source = stack.enter_context(open(stage.folder / command.stdin, "rb")) if command.stdin else None
        child = subprocess.Popen(
            argv(words), stdin=source or subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT,
            cwd=stage.folder, env=environment,
        )
        deadline = time.monotonic() + COMMAND_SECONDS
        sent_at = None
        while child.poll() is None:
            if time.monotonic() > deadline:
                child.kill()
                child.wait()
                pytest.fail(f"{words} still running after {COMMAND_SECONDS} s:\n{output_path.read_text()}")
            if reports and sent_at is None and output_path.read_text().strip():
                act(person, stage.monitor_port, reports)
                sent_at = time.monotonic()
            if until_ctrl_c and sent_at is not None and time.monotonic() - sent_at > SETTLE:
                child.send_signal(signal.SIGINT)
                until_ctrl_c = False
            time.sleep(POLL)
    return Ran(child.returncode, output_path.read_text())


def matches(sample: List[str], output: List[str]) -> bool:
    """Line by line, a number standing for any number and a trailing ... for the rest of the line."""
    if len(sample) != len(output):
        return False
    for expected, got in zip(sample, output):
        rest = expected.endswith("...")
        parts = NUMBER.split(expected[:-3] if rest else expected)
        pattern = NUMBER.pattern.join(re.escape(part) for part in parts) + (".*" if rest else "")
        if not re.fullmatch(pattern, got.rstrip()):
            return False
    return True


def shell_blocks(page: str, kinds: Tuple[str, ...]) -> List[Tuple[int, str]]:
    text = (ROOT / page).read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, match.start()) + 1, match.group(2))
        for match in SHELL_BLOCK.finditer(text)
        if match.group(1) in kinds
    ]


def is_transcript(block: str) -> bool:
    return block.startswith("$ ")


def transcript(block: str) -> List[Tuple[str, List[str]]]:
    """Each $ line's command and the lines shown after it."""
    steps: List[Tuple[str, List[str]]] = []
    for line in block.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


def first_line(block: str) -> str:
    return block.splitlines()[0].strip()


COMMAND_BLOCKS = [(page, line, code) for page in PAGES for line, code in shell_blocks(page, ("sh", "console"))]
TEXT_BLOCKS = [(page, line, code) for page in PAGES for line, code in shell_blocks(page, ("text",))]
TRANSCRIPTS = [case for case in TEXT_BLOCKS if is_transcript(case[2])]
SAMPLE_BLOCKS = [case for case in TEXT_BLOCKS if not is_transcript(case[2])]


def ids(cases: List[Tuple[str, int, str]]) -> List[str]:
    return [f"{page}:{line}" for page, line, _ in cases]


def files_the_pages_name(stage: Stage) -> None:
    folder = stage.folder
    (folder / "photo.png").write_bytes(rgb_png(blocks(64, 80, [[RED]])))
    for name in ("paragraph.txt", "letter.txt"):
        (folder / name).write_text("Dear host,\n\tthis came from a file.\n", encoding="utf-8")
    shutil.copy(ROOT / "examples" / "sample_recording.jsonl", folder / "input.jsonl")
    (folder / "remap.toml").write_text(EXAMPLE, encoding="utf-8")
    lines = [RECORDING_HEAD] + [
        f'{{"t": {t:.6f}, "buttons": 0, "x": 0, "y": 0, "wheel": 0, "modifiers": 0, "keys": {keys}}}'
        for t, keys in TYPED
    ]
    (folder / "typed.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
    host = stage.box.host
    (folder / "boxes.toml").write_text(
        f'[box.lab-01]\nip = "{host}"\nport = {stage.box.port}\nmac = "1234-5678"\n\n'
        f'[box.lab-02]\nip = "{host}"\nport = {stage.silent_port}\nmac = "9abc-def0"\n',
        encoding="utf-8",
    )


@pytest.fixture(scope="module")
def box() -> Iterator[SimulatedBox]:
    with SimulatedBox(mac=MAC) as sim:
        yield sim


@pytest.fixture
def stage(box: SimulatedBox, tmp_path: Path) -> Stage:
    made = Stage(box, tmp_path, free_udp_port(), free_udp_port())
    files_the_pages_name(made)
    box.clear_log()
    return made


def environment() -> Dict[str, str]:
    here = {name: value for name, value in os.environ.items() if name != "TAVRO_BOX"}
    return {**here, "PYTHONUNBUFFERED": "1"}


def nothing_left(box: SimulatedBox) -> Tuple[object, ...]:
    state = box.state()
    return (state.buttons, state.modifiers, state.keys, state.mouse_mask, state.masked_keys)


def test_every_page_with_shell_blocks_is_run_or_says_why_not() -> None:
    pages = ["README.md"] + sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").glob("*.md"))
    with_shell = [page for page in pages if shell_blocks(page, ("sh", "console"))]
    assert sorted(PAGES + list(NOT_YET)) == sorted(with_shell)
    assert len(COMMAND_BLOCKS) >= 3 and len(TRANSCRIPTS) >= 2


def test_every_sample_is_named_and_every_name_is_a_sample() -> None:
    assert sorted(first_line(code) for _, _, code in SAMPLE_BLOCKS) == sorted(SAMPLES)


def test_commands_are_split_as_a_shell_splits_them() -> None:
    cases = {
        'tavro key enter; tavro move -40 10   # a comment; not a command': [["tavro", "key", "enter"], ["tavro", "move", "-40", "10"]],
        "pip install '.[test]' && python -m pytest tests": [["pip", "install", ".[test]"], ["python", "-m", "pytest", "tests"]],
        'tavro type IP 1 2 "Hello, world!"': [["tavro", "type", "IP", "1", "2", "Hello, world!"]],
    }
    for line, expected in cases.items():
        assert [command.words for command in commands_of(line)] == expected, line
    [typed] = commands_of("tavro type 1 2 3 - < letter.txt  # from a file")
    assert typed == Command(["tavro", "type", "1", "2", "3", "-"], "letter.txt")


def test_samples_match_numbers_loosely_and_words_exactly() -> None:
    assert matches(["round trip: min 0.412 ms, p99 0.903 ms"], ["round trip: min 0.040 ms, p99 12.128 ms"])
    assert matches(["dx=+12 dy=-4 keys=none ..."], ["dx=+0 dy=+0 keys=none pressed=left"])
    assert not matches(["keys=leftshift+a pressed=leftshift,a"], ["keys=leftshift+a pressed=leftshift,a released=left"])
    assert not matches(["recorded 18342 reports"], ["recorded 18342 reports", "and more"])


@pytest.mark.parametrize("page, line, code", COMMAND_BLOCKS, ids=ids(COMMAND_BLOCKS))
def test_the_commands_run_as_written(stage: Stage, page: str, line: int, code: str) -> None:
    if sys.platform == "win32" and any(runs_until_ctrl_c(c.words) for l in code.splitlines() for c in commands_of(l)):
        pytest.skip("a command that runs until Ctrl+C gets SIGINT, which Windows cannot send to it")
    here = environment()
    ran, not_run = 0, 0
    for number, text in enumerate(code.splitlines(), start=line + 1):
        for command in commands_of(text):
            if command.words[:1] == ["export"]:
                name, _, value = command.words[1].partition("=")
                here[name] = stage.substituted(value)
                continue
            if subcommand(command.words) is None:
                assert not_run_reason(command), f"{page}:{number}: {command.words} is neither run nor in NOT_RUN"
                not_run += 1
                continue
            done = run(stage, command, here)
            assert done.status == 0 and "Traceback" not in done.output, f"{page}:{number}: {command.words}\n{done.output}"
            ran += 1
    assert nothing_left(stage.box) == (0, 0, (), 0, frozenset()), f"{page}:{line} left something held or masked"
    assert ran + not_run > 0


@pytest.mark.parametrize("page, line, code", TRANSCRIPTS, ids=ids(TRANSCRIPTS))
def test_a_transcript_shows_what_its_commands_print(stage: Stage, page: str, line: int, code: str) -> None:
    for shown_command, shown_output in transcript(code):
        [command] = commands_of(shown_command)
        done = run(stage, command, environment())
        sample = [stage.substituted(text) for text in shown_output]
        assert matches(sample, done.output.splitlines()), f"{page}:{line}: $ {shown_command}\n{done.output}"
        fails = bool(sample) and sample[-1].startswith(f"tavro {subcommand(command.words)}: ")
        assert (done.status != 0) == fails, f"{page}:{line}: $ {shown_command} exited {done.status}"


@pytest.mark.parametrize("page, line, code", SAMPLE_BLOCKS, ids=ids(SAMPLE_BLOCKS))
def test_a_sample_is_what_its_command_prints(stage: Stage, page: str, line: int, code: str) -> None:
    sample = SAMPLES[first_line(code)]
    [command] = commands_of(sample.command)
    if sys.platform == "win32" and runs_until_ctrl_c(command.words):
        pytest.skip("a command that runs until Ctrl+C gets SIGINT, which Windows cannot send to it")
    done = run(stage, command, environment(), sample.reports)
    shown = [stage.substituted(text) for text in code.splitlines()[sample.skip:]]
    assert done.status == sample.status and "Traceback" not in done.output, done.output
    assert matches(shown, done.output.splitlines()), f"{page}:{line}: {sample.command}\n{done.output}"
