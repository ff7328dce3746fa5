"""Replay: the host sees the recorded levels and summed movements, in order, from and to nothing held."""

from __future__ import annotations

import itertools
from pathlib import Path
from typing import Iterator, List, Sequence, Tuple

import pytest
import tavro_net
from support.stream import Line, write_recording
from tavro import RecordingFormatError, Session, replay
from tavro_sim import LoggedCommand, SimulatedBox
from support.sessions import MAC_TEXT, sim  # noqa: F401 (fixture)

A, B, C = 0x04, 0x05, 0x06

# (t, buttons, x, y, wheel, modifiers, keys): a drag with shift held, the wheel, a chord, idle reports
RECORDING: List[Line] = [
    (0.00, 0, 5, -2, 0, 0, []),
    (0.02, 0, 0, 0, 0, 0, []),  # changes nothing: not sent
    (0.04, 1, 3, 3, 0, 0x02, []),  # shift and the left button in one report
    (0.06, 1, -7, 1, 0, 0x02, []),
    (0.08, 1, 0, 0, 2, 0x02, [A]),
    (0.10, 3, 0, 0, -1, 0x02, [A, B]),
    (0.12, 2, 1, 1, 0, 0x00, [B]),
    (0.14, 0, 0, 0, 0, 0x11, [B, C]),  # both control keys
    (0.16, 0, 32767, -32768, 0, 0x00, []),
]

Transition = Tuple[str, object]


def transitions(lines: Sequence[Line]) -> List[Transition]:
    """What the host sees change, in order: keyboard first within a report, as replay sends them."""
    seen: List[Transition] = []
    buttons, keys = 0, (0, frozenset())
    for _, level, _, _, _, modifiers, held in lines:
        if (modifiers, frozenset(held)) != keys:
            keys = (modifiers, frozenset(held))
            seen.append(("keys", keys))
        if level != buttons:
            buttons = level
            seen.append(("buttons", level))
    return seen


def logged_transitions(log: Sequence[LoggedCommand]) -> List[Transition]:
    seen: List[Transition] = []
    buttons, keys = 0, (0, frozenset())
    for entry in log:
        if entry.name == "keyboard":
            now = (entry.fields["modifiers"], frozenset(key for key in entry.fields["keys"] if key))
            if now != keys:
                keys = now
                seen.append(("keys", now))
        elif entry.name.startswith("mouse"):  # one command for every mouse report, named by what it carries
            if entry.fields["buttons"] != buttons:
                buttons = entry.fields["buttons"]
                seen.append(("buttons", buttons))
    return seen


def moved(log: Sequence[LoggedCommand]) -> Tuple[int, int, int]:
    mice = [entry.fields for entry in log if entry.name.startswith("mouse")]
    return sum(m["x"] for m in mice), sum(m["y"] for m in mice), sum(m["wheel"] for m in mice)


@pytest.fixture
def session(sim: SimulatedBox) -> Iterator[Session]:
    with Session(sim.host, sim.port, MAC_TEXT) as opened:
        with opened.hold("shift"):  # something held before the replay: it starts from nothing held
            sim.clear_log()
            yield opened


def nothing_held(sim: SimulatedBox) -> bool:
    state = sim.state()
    return (state.buttons, state.modifiers, state.keys) == (0, 0, ())


def test_the_host_sees_the_recorded_levels_and_summed_movement_in_order(
    sim: SimulatedBox, session: Session, tmp_path: Path
) -> None:
    path = write_recording(tmp_path / "input.jsonl", RECORDING)
    start = sim.state().position
    result = replay(session, path)
    log = sim.log()
    assert logged_transitions(log) == transitions(RECORDING)
    assert moved(log) == tuple(sum(line[i] for line in RECORDING) for i in (2, 3, 4))  # type: ignore[misc]
    end = sim.state().position
    assert (end[0] - start[0], end[1] - start[1]) == moved(log)[:2]
    assert nothing_held(sim)
    assert (result.reports, result.sent, result.dropped) == (len(RECORDING), len(RECORDING) - 1, 0)
    assert result.duration == pytest.approx(0.16) and result.elapsed >= 0.15  # never early
    assert 0 <= result.lateness_p50 <= result.lateness_p99 <= result.lateness_max


def test_a_report_costs_one_exchange_per_device_that_changed(sim: SimulatedBox, session: Session,
                                                              tmp_path: Path) -> None:
    lines: List[Line] = [
        (0.0, 1, 4, 4, 1, 0x05, [A, B, C]),  # three keys, two modifiers, a button, a move: two exchanges
        (0.0, 1, 0, 0, 0, 0x05, [C, B, A]),  # the same keys in another order: nothing
        (0.0, 1, 0, 0, 0, 0x04, [A]),  # two keys and a modifier let go: one exchange
    ]
    result = replay(session, write_recording(tmp_path / "few.jsonl", lines))
    sent = sim.log()[2:-2]  # without the releases before and after
    assert [entry.name.split("_")[0] for entry in sent] == ["keyboard", "mouse", "keyboard"]
    assert [sent[1].fields[name] for name in ("buttons", "x", "y", "wheel")] == [1, 4, 4, 1]
    assert [(entry.fields["modifiers"], entry.fields["keys"][:3]) for entry in sent if entry.name == "keyboard"] == [
        (0x05, (A, B, C)), (0x04, (A, 0, 0))]
    assert result.exchanges == 3
    assert nothing_held(sim)  # the recording ended with a button, alt and a held: the replay did not


def test_late_reports_that_only_move_ride_along_and_still_add_up(sim: SimulatedBox, session: Session,
                                                                 tmp_path: Path) -> None:
    lines: List[Line] = [(0.0, 0, x, -x, 1, 0, []) for x in range(1, 101)]  # all due at once
    result = replay(session, write_recording(tmp_path / "burst.jsonl", lines))
    mice = [entry for entry in sim.log()[2:-2]]
    assert len(mice) == result.exchanges == 2  # 64 at most in one report
    assert moved(mice) == (5050, -5050, 100)


def test_speed_divides_the_schedule(session: Session, tmp_path: Path) -> None:
    path = write_recording(tmp_path / "slow.jsonl", [(0.0, 0, 1, 0, 0, 0, []), (0.4, 0, 1, 0, 0, 0, [])])
    result = replay(session, path, speed=4)
    assert result.duration == pytest.approx(0.1) and result.elapsed >= 0.09
    for speed in (0, -1, float("inf")):
        with pytest.raises(ValueError, match="speed must be a number above 0"):
            replay(session, path, speed=speed)


@pytest.mark.parametrize("speed", [1e-300, 5e-324, 0.4 / 10_000_001])
def test_a_speed_that_stretches_the_replay_past_its_limit_sends_nothing(
    sim: SimulatedBox, session: Session, tmp_path: Path, speed: float
) -> None:
    path = write_recording(tmp_path / "slow.jsonl", [(0.0, 0, 1, 0, 0, 0, []), (0.4, 0, 1, 0, 0, 0, [])])
    sim.clear_log()
    with pytest.raises(ValueError, match="the replay of 0.4 s would last .* s, more than 10000000 s"):
        replay(session, path, speed=speed)
    assert sim.log() == []  # it once sent the release and the first report, then failed with NaN or OverflowError


def test_a_tiny_speed_is_fine_for_a_recording_of_no_length(sim: SimulatedBox, session: Session, tmp_path: Path) -> None:
    path = write_recording(tmp_path / "instant.jsonl", [(0.0, 0, 3, 0, 0, 0, [])])
    result = replay(session, path, speed=5e-324)  # its reciprocal is infinite: 0 times that was NaN
    assert (result.duration, result.sent) == (0.0, 1)


def test_a_bad_file_is_refused_before_anything_is_sent(sim: SimulatedBox, session: Session, tmp_path: Path) -> None:
    path = write_recording(tmp_path / "bad.jsonl", [(0.0, 0, 1, 0, 0, 0, []), (0.1, 0, 40000, 0, 0, 0, [])])
    with pytest.raises(RecordingFormatError, match="line 3: x must be from -32768 to 32767"):
        replay(session, path)
    assert sim.log() == []


class FailingClient:
    """A real client whose exchanges fail from the ``fail_from``-th mouse report on (``once``: only that one)."""

    def __init__(self, client: tavro_net.TavroNetClient, fail_from: int, once: bool) -> None:
        self._client = client
        self._calls = itertools.count(1)
        self._fail_from, self._once = fail_from, once
        self._failing = False

    def __getattr__(self, name: str) -> object:
        method = getattr(self._client, name)

        def call(*arguments: int) -> None:
            number = next(self._calls) if name == "mouse_all" else 0
            if number == self._fail_from or (self._failing and not self._once):
                self._failing = True
                raise RuntimeError("Network receive timeout")
            method(*arguments)

        return call


@pytest.mark.parametrize("how", ["keyboard_interrupt", "box_error", "box_gone"])
def test_an_interrupted_replay_leaves_nothing_held(sim: SimulatedBox, tmp_path: Path, how: str) -> None:
    lines: List[Line] = [(0.0, 0, 1, 0, 0, 0, []), (0.05, 1, 0, 0, 0, 0x02, [A])]
    lines += [(0.05 + i / 100, 1, 1, 0, 0, 0x02, [A]) for i in range(1, 60)]  # a drag with shift+a held, 0.6 s
    path = write_recording(tmp_path / "long.jsonl", lines)
    client = tavro_net.TavroNetClient(sim.host, sim.port, MAC_TEXT)
    progress: List[float] = []

    def stop_at_first_progress(so_far: object) -> None:
        progress.append(1.0)
        raise KeyboardInterrupt

    if how == "keyboard_interrupt":
        with pytest.raises(KeyboardInterrupt):
            replay(client, path, progress=stop_at_first_progress)
        assert progress == [1.0]
    else:
        failing = FailingClient(client, fail_from=10, once=how == "box_error")
        with pytest.raises(RuntimeError, match="Network receive timeout") as raised:
            replay(failing, path)  # type: ignore[arg-type]
        also = getattr(raised.value, "also_failed", ())
        assert [str(error) for error in also] == (["Network receive timeout"] if how == "box_gone" else [])
        if how == "box_gone":
            return  # nothing reaches the box any more: what it holds is out of reach
    assert nothing_held(sim)
