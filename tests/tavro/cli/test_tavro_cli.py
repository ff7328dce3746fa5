"""python -m tavro against the software box: each subcommand, its help, its one-line failures and exit codes."""

from __future__ import annotations

import re
import shutil
import signal
import socket
import subprocess
import sys
from importlib.metadata import entry_points
from pathlib import Path
from typing import Iterator, List, Optional

import pytest
import tavro_net
from support.picture_files import BLUE, GREEN, RED, WHITE, blocks, display_bytes, ppm_file
from tavro.cli import exit_codes
from tavro.errors import TRANSLATIONS
from tavro_sim import SimulatedBox
from support.sessions import LOOPBACK, MAC_TEXT, keyboard_reports, box_arguments, own_mac_sim  # noqa: F401 (fixtures)
from support.own_sockets import free_udp_port as free_port

SUBCOMMANDS = [
    "ping", "monitor", "type", "hotkey", "key", "click", "move", "scroll", "show", "record", "replay", "release", "remap",
    "fleet",
]
STAMP = r"\d\d:\d\d:\d\d\.\d{3}"

# The exit codes as the help documents them, written out here.
USAGE, TIMEOUT, UNREACHABLE, SOCKET, INTERRUPTED = 2, 3, 4, 5, 130


def tavro(*arguments: str, stdin: Optional[str] = None, timeout: float = 30) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "tavro", *arguments], input=stdin, capture_output=True, text=True, timeout=timeout
    )


def one_line_failure(done: subprocess.CompletedProcess, code: int, prefix: str) -> str:
    """The failure's message, after checking it is one line on stderr with the right exit code."""
    assert done.returncode == code, done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr, done.stderr
    assert done.stderr.startswith(prefix), done.stderr
    return str(done.stderr)



def test_help_lists_the_subcommands_and_the_exit_codes() -> None:
    done = tavro("--help")
    assert done.returncode == 0
    for name in SUBCOMMANDS:
        assert re.search(rf"(?m)^    {name} ", done.stdout), name
    for code in ("0", "2", "3", "4", "5", "6", "7", "130"):
        assert re.search(rf"(?m)^  {code} +\S", done.stdout), code


@pytest.mark.parametrize("name", SUBCOMMANDS)
def test_each_subcommand_has_help(name: str) -> None:
    done = tavro(name, "--help")
    assert done.returncode == 0 and done.stdout.startswith(f"usage: tavro {name} ")
    assert "exit codes:" in done.stdout


def test_version() -> None:
    import tavro as package

    done = tavro("--version")
    assert (done.returncode, done.stdout) == (0, f"tavro {package.__version__}\n")


def test_every_box_error_has_its_own_exit_code() -> None:
    classes = {kind for kind, _ in TRANSLATIONS.values()}
    assert set(exit_codes.BY_ERROR) == classes
    codes = [code for code, _ in exit_codes.TABLE]
    assert len(set(codes)) == len(codes) and set(exit_codes.BY_ERROR.values()) <= set(codes)


def test_ping_times_the_handshake_and_each_exchange(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("ping", *box, "--count", "5")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == f"ping {sim.host}:{sim.port} mac {MAC_TEXT}"
    assert re.fullmatch(r"handshake: \d+\.\d{3} ms .*", lines[1])
    assert lines[2] == "5 exchanges: 5 answered, 0 lost (0.0%)"
    assert re.fullmatch(r"round trip: min (\d+\.\d{3}) ms, median (\d+\.\d{3}) ms, p99 (\d+\.\d{3}) ms", lines[3])
    log = sim.log()
    assert [entry.name for entry in log] == ["connect"] + ["mouse_move"] * 5
    assert all(entry.fields["x"] == entry.fields["y"] == entry.fields["buttons"] == 0 for entry in log[1:])


def test_type_sends_the_text_and_releases_everything(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("type", *box, "Hi!")
    assert (done.returncode, done.stdout) == (0, "typed 3 characters\n"), done.stderr
    assert keyboard_reports(sim.log()) == [
        (0x02, (0x0B,)), (0, ()), (0, (0x0C,)), (0, ()), (0x02, (0x1E,)), (0, ()),  # H, i, ! (0x02: left shift)
        (0, ()),  # the session's release at the end
    ]


def test_type_on_a_german_host_that_takes_ctrl_alt_for_altgr(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("type", *box, "z@ê", "--layout", "de", "--altgr", "ctrl+alt")
    assert done.returncode == 0, done.stderr
    assert keyboard_reports(sim.log()) == [
        (0, (0x1C,)), (0, ()),  # z is on the key at US Y
        (0x05, (0x14,)), (0, ()),  # @ is AltGr+Q, here left control and left alt
        (0, (0x35,)), (0, ()), (0, (0x08,)), (0, ()),  # dead ^, then e
        (0, ()),
    ]


def test_type_reads_standard_input_for_a_dash(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("type", *box, "-", stdin="a\tb\n")
    assert done.returncode == 0, done.stderr
    keys = [keys for _, keys in keyboard_reports(sim.log()) if keys]
    assert keys == [(0x04,), (0x2B,), (0x05,), (0x28,)]


def test_type_refuses_standard_input_beyond_its_limit_before_anything_is_sent(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("type", *box, "-", stdin="a" * 1_048_577)
    message = one_line_failure(done, USAGE, "tavro type: ")
    assert "standard input holds more than 1048576 characters" in message
    assert sim.log() == []


@pytest.mark.parametrize(
    "where, code, message",
    [("strokes_for", USAGE, "tavro type: out of memory before anything was sent\n"),  # while checking
     ("Session", 8, "tavro type: out of memory\n")],  # once the box may have been sent something
)
def test_running_out_of_memory_is_one_line_and_its_exit_code(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str], where: str, code: int, message: str
) -> None:
    from tavro.cli import main, type_text

    def out_of_memory(*arguments: object, **keywords: object) -> None:
        raise MemoryError

    monkeypatch.setattr(type_text, where, out_of_memory)
    assert main(["type", LOOPBACK, "8808", MAC_TEXT, "abc"]) == code
    assert capsys.readouterr().err == message


def test_hotkey_presses_each_chord_in_turn(sim: SimulatedBox, box: List[str]) -> None:
    done = tavro("hotkey", *box, "ctrl+alt+t", "enter")
    assert (done.returncode, done.stdout) == (0, "pressed 2 chords\n"), done.stderr
    assert keyboard_reports(sim.log()) == [
        (0x01, ()), (0x05, ()), (0x05, (0x17,)), (0x05, ()), (0x01, ()), (0, ()),  # ctrl, alt, t; t, alt, ctrl
        (0, (0x28,)), (0, ()),
        (0, ()),
    ]


def test_release_lets_go_of_everything_and_unmasks_every_input(sim: SimulatedBox, box: List[str]) -> None:
    other = tavro_net.TavroNetClient(LOOPBACK, sim.port, MAC_TEXT)  # what another program left behind
    other.keydown(0x04)
    other.mouse_left(True)
    other.mask_mouse_x(True)
    other.mask_keyboard(0x3E)
    done = tavro("release", *box)
    assert (done.returncode, done.stdout) == (0, f"released every key and button and unmasked every input on "
                                                 f"{LOOPBACK}:{sim.port}\n"), done.stderr
    state = sim.state()
    assert (state.keys, state.modifiers, state.buttons, state.mouse_mask, state.masked_keys) == ((), 0, 0, 0, frozenset())


@pytest.mark.parametrize("bottom", [False, True], ids=["whole", "bottom"])
def test_show_draws_a_picture_file(sim: SimulatedBox, box: List[str], tmp_path: Path, bottom: bool) -> None:
    rows = blocks(64, 40 if bottom else 80, [[RED, GREEN], [BLUE, WHITE]])  # scaled up twice
    (tmp_path / "picture.ppm").write_bytes(ppm_file(rows))
    done = tavro("show", *box, str(tmp_path / "picture.ppm"), *(["--bottom"] if bottom else []))
    assert done.returncode == 0, done.stderr
    expected = display_bytes(blocks(128, 80 if bottom else 160, [[RED, GREEN], [BLUE, WHITE]]))
    assert sim.state().framebuffer[-len(expected):] == expected
    assert {entry.name for entry in sim.log()} == {"connect", "lcd"}  # nothing else changed on the box


def test_monitor_prints_each_report_and_stops_the_stream_again(sim: SimulatedBox, box: List[str]) -> None:
    port = free_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro", "monitor", str(port), "--count", "3", "--box", *box],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        assert process.stderr is not None
        assert process.stderr.readline() == f"listening on UDP port {port} (Ctrl+C stops)\n"
        sim.physical(buttons=0x01, x=5, y=-3, wheel=1)
        sim.physical(buttons=0x01, kb_buttons=0x02, keys=[0x04])
        sim.physical()
        out, err = process.communicate(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)
    assert process.returncode == 0, err
    lines = out.splitlines()
    assert len(lines) == 3
    expected = [
        "buttons=left dx=+5 dy=-3 wheel=+1 keys=none pressed=left",
        "buttons=left dx=+0 dy=+0 wheel=+0 keys=leftshift+a pressed=leftshift,a",
        "buttons=none dx=+0 dy=+0 wheel=+0 keys=none released=left,leftshift,a",
    ]
    for line, rest in zip(lines, expected):
        assert re.fullmatch(f"{STAMP} {re.escape(rest)}", line), line
    assert [entry.fields["port"] for entry in sim.log() if entry.name == "monitor"] == [port, 0]


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize(
    "count, code, said",
    [([], 0, ""), (["--count", "5"], INTERRUPTED, "tavro monitor: interrupted\n")],
    ids=["its_normal_end", "cut_short"],
)
def test_ctrl_c_ends_monitor_normally_unless_it_cuts_a_count_short(
    sim: SimulatedBox, box: List[str], count: List[str], code: int, said: str
) -> None:
    process = subprocess.Popen(
        [sys.executable, "-m", "tavro", "monitor", str(free_port()), *count, "--box", *box],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        assert process.stderr is not None
        assert process.stderr.readline().startswith("listening on UDP port")
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)
    assert (process.returncode, err) == (code, said)
    assert [entry.fields["port"] for entry in sim.log() if entry.name == "monitor"][-1] == 0  # stream stopped


@pytest.mark.parametrize(
    "arguments, needle",
    [
        (["ping", LOOPBACK, "8808", "0x12345678"], "1 to 8 hexadecimal digits"),
        (["monitor", "9", "--box", LOOPBACK, "8808", "hello"], "1 to 8 hexadecimal digits"),
        (["monitor", "9", "--box", LOOPBACK, "88o8", MAC_TEXT], "'88o8' is not a port number"),
        (["monitor", "9", "--box", "\udcff", "8808", MAC_TEXT], "is not an address or a host name"),  # byte 0xFF
        (["monitor", "9", "--box", "127.0.0.1:18820", "18820", MAC_TEXT], "give the port as an argument of its own"),
        (["hotkey", "BOX", "ctrl+atl+del"], "unknown key name 'atl'; did you mean 'alt'?"),
        (["type", "BOX", "caf\u00e9"], "cannot type '\u00e9' (U+00E9) at position 3"),
        (["type", "BOX", "abc", "--layout", "xx"], "unknown layout 'xx'"),
        (["type", "BOX", "@", "--layout", "de", "--altgr", "ctrl+q"], "altgr is one or more modifier keys"),
        (["type", "BOX", "abc", "--interval-ms", "3600001"], "interval_ms must be from 0 to 3600000, not 3600001"),
        (["show", "BOX", "MISSING"], "No such file or directory"),
        (["show", "BOX", "NOT_A_PICTURE"], "text.txt: not a "),  # worded by Pillow or by tavro
    ],
    ids=["ping_mac", "monitor_mac", "monitor_box_port", "monitor_box_ip", "ip_with_port", "key_name", "untypeable", "layout", "altgr",
         "interval",
         "missing_file", "not_a_picture"],
)
def test_refused_values_end_with_usage_before_anything_is_sent(
    sim: SimulatedBox, box: List[str], tmp_path: Path, arguments: List[str], needle: str
) -> None:
    (tmp_path / "text.txt").write_text("not a picture\n")
    names = {"BOX": box, "MISSING": [str(tmp_path / "missing.png")], "NOT_A_PICTURE": [str(tmp_path / "text.txt")]}
    argv = [part for argument in arguments for part in names.get(argument, [argument])]
    done = tavro(*argv)
    message = one_line_failure(done, USAGE, f"tavro {argv[0]}: ")
    assert needle in message
    assert sim.log() == []


@pytest.mark.parametrize(
    "arguments",
    [["ping", LOOPBACK, "70000", MAC_TEXT], ["monitor", "0"], ["ping", LOOPBACK], ["ping", "\udcff", "8808", MAC_TEXT],
     ["ping", "127.0.0.1:18820", "18820", MAC_TEXT]],
    ids=["port_too_high", "port_0", "missing_arguments", "undecodable_address", "address_with_port"],
)
def test_malformed_command_lines_are_usage_errors(arguments: List[str]) -> None:
    done = tavro(*arguments)
    assert done.returncode == USAGE and "usage: tavro" in done.stderr and "Traceback" not in done.stderr
    assert "[127.0.0.1" not in done.stderr  # an IPv4 text is never bracketed


def test_box_errors_end_with_their_exit_codes(sim: SimulatedBox) -> None:
    # All immediate but the silent box, the one 3-second wait here.
    unreachable = tavro("ping", "::1", "8808", MAC_TEXT)
    assert "[::1]:8808" in one_line_failure(unreachable, UNREACHABLE, "tavro ping: could not send to the box")
    no_socket = tavro("ping", "", "8808", MAC_TEXT)
    one_line_failure(no_socket, SOCKET, "tavro ping: could not open a UDP socket")
    sim.set_fault("silent")
    try:
        silent = tavro("type", sim.host, str(sim.port), MAC_TEXT, "a")
    finally:
        sim.set_fault("none")
    message = one_line_failure(silent, TIMEOUT, f"tavro type: no reply from the box at {sim.host}:{sim.port}")
    assert "'12345678' is the mac the box shows" in message


def test_monitor_on_a_taken_port_says_so(sim: SimulatedBox) -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("0.0.0.0", 0))
        port = taken.getsockname()[1]
        done = tavro("monitor", str(port))
    assert f"cannot listen on UDP port {port}" in one_line_failure(done, SOCKET, "tavro monitor: ")


def test_the_console_script_is_installed() -> None:
    scripts = entry_points()
    found = (
        scripts.select(group="console_scripts", name="tavro")  # type: ignore[attr-defined]
        if hasattr(scripts, "select") else [s for s in scripts.get("console_scripts", []) if s.name == "tavro"]
    )
    assert [script.value for script in found] == ["tavro.cli:run"]
    script = shutil.which("tavro", path=str(Path(sys.executable).parent))
    if script is None:
        pytest.skip("the tavro script is not beside this interpreter")
    done = subprocess.run([script, "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0 and done.stdout.startswith("usage: tavro ")
