"""python -m tavro remap: a config run on the software box until it is ended; check and simulate, without a box."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import IO, Iterator, List, Optional, Tuple

import pytest

from support.layout import MAC_TEXT
from support.own_sockets import free_udp_port
from support.remap_configs import EXAMPLE
from support.sessions import wait_until
from support.stream import write_recording
from tavro_sim import SimulatedBox

USAGE = 2
F, I = 0x09, 0x0C


def tavro(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tavro", "remap", *arguments], capture_output=True, text=True,
                          timeout=60)


def test_check_summarises_a_good_config(tmp_path: Path) -> None:
    (tmp_path / "remap.toml").write_text(EXAMPLE, encoding="utf-8")
    done = tavro("check", str(tmp_path / "remap.toml"))
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"ok: {tmp_path / 'remap.toml'}: 2 layers (main, nav), 1 combo, 1 leader sequence\n"


def test_check_names_the_line_of_a_bad_config_and_exits_2(tmp_path: Path) -> None:
    (tmp_path / "bad.toml").write_text('[main]\ncapslock = "esc"\nj = "layer:nope"\n', encoding="utf-8")
    done = tavro("check", str(tmp_path / "bad.toml"))
    assert done.returncode == USAGE
    assert done.stderr == f"tavro remap: {tmp_path / 'bad.toml'}, line 3: [main] j: no layer 'nope'; the layers are none\n"
    assert done.stdout == ""


def test_simulate_prints_the_host_reports_and_text_for_a_recording(tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\nf = { tap = "f", hold = "lshift", mode = "permissive" }\n', encoding="utf-8")
    recording = write_recording(tmp_path / "typed.jsonl", [
        (0.000, 0, 0, 0, 0, 0, [F]),
        (0.030, 0, 5, 0, 0, 0, [F, I]),  # the mouse moving in the same report changes nothing here
        (0.060, 0, 0, 0, 0, 0, [I]),
        (0.090, 0, 0, 0, 0, 0, []),
        (0.300, 0, 0, 0, 0, 0, [F]),
        (0.330, 0, 0, 0, 0, 0, [F, I]),
        (0.360, 0, 0, 0, 0, 0, [F]),
        (0.390, 0, 0, 0, 0, 0, []),
    ])
    done = tavro("simulate", str(config), str(recording))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:4] == [
        "      60.000 ms  f", "      60.000 ms  f+i", "      60.000 ms  i", "      90.000 ms  (nothing held)",
    ]
    assert lines[4:7] == ["     360.000 ms  leftshift", "     360.000 ms  leftshift+i", "     360.000 ms  leftshift"]
    assert lines[-1] == "host text: 'fiI'"


def test_simulate_refuses_a_bad_recording_and_a_missing_argument(tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text("[main]\n", encoding="utf-8")
    (tmp_path / "broken.jsonl").write_text("not json\n")
    done = tavro("simulate", str(config), str(tmp_path / "broken.jsonl"))
    assert done.returncode == USAGE and done.stderr.startswith(f"tavro remap: {tmp_path / 'broken.jsonl'}, line 1")
    done = tavro("simulate", str(config))
    assert done.returncode == USAGE and "simulate takes CONFIG RECORDING" in done.stderr
    done = tavro("check", str(config), str(tmp_path / "broken.jsonl"))
    assert done.returncode == USAGE and "check takes CONFIG" in done.stderr


# -- running a config on the software box ---------------------------------------------------------

CAPS, ESC, TAB = 0x39, 0x29, 0x2B
READY_WITHIN_S = 20.0
SETTLE_S = 3.0


class Running:
    """python -m tavro remap ... in a child process, its standard error (``lines``) and, unless the test
    reads it itself, its standard output (``out``) read as they come."""

    def __init__(self, *arguments: str, box: Optional[str] = None, read_out: bool = True) -> None:
        environment = {name: value for name, value in os.environ.items() if name != "TAVRO_BOX"}
        if box is not None:
            environment["TAVRO_BOX"] = box
        self.process = subprocess.Popen([sys.executable, "-m", "tavro", "remap", *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=environment)
        self.lines: List[str] = []
        self.out: List[str] = []
        streams = [(self.process.stderr, self.lines)] + ([(self.process.stdout, self.out)] if read_out else [])
        self._readers = [threading.Thread(target=self._read, args=stream, daemon=True) for stream in streams]
        for reader in self._readers:
            reader.start()
        assert self.wait_for("remapping with", READY_WITHIN_S), self.lines

    @staticmethod
    def _read(stream: Optional[IO[str]], lines: List[str]) -> None:
        assert stream is not None
        for line in stream:
            lines.append(line.rstrip("\n"))

    def wait_for(self, text: str, timeout: float) -> bool:
        return wait_until(lambda: any(text in line for line in self.lines), timeout)

    def finish_reading(self) -> None:
        for reader in self._readers:  # each stream is its reader's alone
            reader.join(5)

    def end(self, number: int) -> Tuple[int, str]:
        try:
            self.process.send_signal(number)
            self.process.wait(15)
            self.finish_reading()
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(5)
        return self.process.returncode, "\n".join(self.out)


@pytest.fixture
def sim() -> Iterator[SimulatedBox]:
    with SimulatedBox(mac=MAC_TEXT) as box:
        yield box


def nothing_left(sim: SimulatedBox) -> bool:
    state = sim.state()
    return not state.masked_keys and state.mouse_mask == 0 and state.keys == () and state.monitor_port is None


ENDINGS = [pytest.param(signal.SIGINT, 0, "", id="Ctrl+C: the normal end")]
if hasattr(signal, "SIGTERM") and os.name == "posix":
    ENDINGS.append(pytest.param(signal.SIGTERM, 128 + signal.SIGTERM, "ended by SIGTERM", id="SIGTERM"))


@pytest.mark.parametrize("number, status, said", ENDINGS)
def test_remap_runs_a_config_on_the_box_until_it_is_ended(
    sim: SimulatedBox, tmp_path: Path, number: int, status: int, said: str
) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\ncapslock = "esc"\n', encoding="utf-8")
    port = free_udp_port()
    running = Running(str(config), "--box", sim.host, str(sim.port), MAC_TEXT, "--monitor-port", str(port))
    assert sim.state().masked_keys == {CAPS} and sim.state().monitor_port == port
    sim.physical(keys=[CAPS])
    assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S), running.lines
    code, out = running.end(number)
    assert (code, out) == (status, ""), running.lines
    assert said in "\n".join(running.lines)
    assert nothing_left(sim), sim.state()


def test_the_panic_chord_ends_remap_with_everything_let_go(sim: SimulatedBox, tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\ncapslock = "esc"\nf = { tap = "f", hold = "lshift" }\n', encoding="utf-8")
    port = free_udp_port()
    running = Running(str(config), "--box", sim.host, str(sim.port), MAC_TEXT, "--monitor-port", str(port))
    sim.physical(keys=[CAPS])
    assert wait_until(lambda: sim.state().keys == (ESC,), SETTLE_S), running.lines
    sim.physical(kb_buttons=0x01, keys=[CAPS, ESC, 0x2C])  # left control, esc and space, caps lock still down
    try:
        assert running.process.wait(15) == 0, running.lines
    finally:
        if running.process.poll() is None:
            running.process.kill()
            running.process.wait(5)
    assert running.wait_for("stopped by the panic chord", SETTLE_S), running.lines
    assert nothing_left(sim), sim.state()


@pytest.mark.skipif(not hasattr(signal, "SIGHUP"), reason="SIGHUP is POSIX's")
def test_sighup_reads_the_config_again_and_a_dry_run_sends_nothing_but_the_stream_switch(
    sim: SimulatedBox, tmp_path: Path
) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\ncapslock = "esc"\n', encoding="utf-8")
    port = free_udp_port()
    running = Running(str(config), "--monitor-port", str(port), "--dry-run", box=f"{sim.host}:{sim.port}:{MAC_TEXT}")
    sim.physical(keys=[CAPS])
    sim.physical(keys=[])
    # each pair is handled before what follows: a reload or a Ctrl+C that overtook reports on their way
    # would change what they do, or stop before them
    assert wait_until(lambda: len(running.out) == 3, SETTLE_S), running.out
    before = config.stat()
    config.write_text('[main]\ncapslock = "tab"\n', encoding="utf-8")
    os.utime(config, ns=(before.st_atime_ns, before.st_mtime_ns))  # unchanged to the watcher: SIGHUP reloads it
    running.process.send_signal(signal.SIGHUP)
    assert running.wait_for("reloaded", SETTLE_S), running.lines
    sim.physical(keys=[CAPS])
    sim.physical(keys=[])
    assert wait_until(lambda: len(running.out) == 5, SETTLE_S), running.out
    code, out = running.end(signal.SIGINT)
    assert code == 0, running.lines
    assert out.splitlines() == [
        "would send: mask caps_lock",
        "would send: keyboard escape", "would send: keyboard (nothing held)",
        "would send: keyboard tab", "would send: keyboard (nothing held)",
        "would send: unmask caps_lock",
    ]
    assert [entry.name for entry in sim.log()] == ["connect", "monitor", "monitor"]  # on, then off


def test_a_dry_run_whose_reader_goes_away_ends_quietly_with_the_stream_off(sim: SimulatedBox, tmp_path: Path) -> None:
    config = tmp_path / "remap.toml"
    config.write_text('[main]\ncapslock = "esc"\n', encoding="utf-8")
    port = free_udp_port()
    running = Running(str(config), "--monitor-port", str(port), "--dry-run", box=f"{sim.host}:{sim.port}:{MAC_TEXT}",
                      read_out=False)
    try:
        assert running.process.stdout is not None
        assert running.process.stdout.readline() == "would send: mask caps_lock\n"
        running.process.stdout.close()  # as `| head -1` does
        sim.physical(keys=[CAPS])  # its line has no reader
        assert running.process.wait(15) == 0, running.lines
    finally:
        if running.process.poll() is None:
            running.process.kill()
            running.process.wait(5)
    running.finish_reading()
    assert not any("Error" in line for line in running.lines), running.lines
    assert nothing_left(sim), sim.state()


@pytest.mark.parametrize("arguments, message", [
    (["CONFIG", "--box", "127.0.0.1", "8808", MAC_TEXT], "needs --monitor-port"),
    (["CONFIG", "--monitor-port", "9000"], "needs the box"),
    (["CONFIG", "RECORDING"], "too many arguments"),
    (["check", "CONFIG", "--monitor-port", "9000"], "check needs no box"),
    (["BAD", "--box", "127.0.0.1", "8808", MAC_TEXT, "--monitor-port", "9000"], "line 2: [main] j: no layer 'nope'"),
])
def test_remap_refuses_a_command_line_before_anything_is_sent(
    tmp_path: Path, arguments: List[str], message: str
) -> None:
    (tmp_path / "good.toml").write_text("[main]\n", encoding="utf-8")
    (tmp_path / "bad.toml").write_text('[main]\nj = "layer:nope"\n', encoding="utf-8")
    paths = {"CONFIG": str(tmp_path / "good.toml"), "BAD": str(tmp_path / "bad.toml"), "RECORDING": "x.jsonl"}
    environment = {name: value for name, value in os.environ.items() if name != "TAVRO_BOX"}
    done = subprocess.run([sys.executable, "-m", "tavro", "remap", *(paths.get(word, word) for word in arguments)],
                          capture_output=True, text=True, timeout=60, env=environment)
    assert done.returncode == USAGE and message in done.stderr, done.stderr
