"""Typing paces: the reports each pace sends, the waits between them, and a cancel that leaves nothing held."""

from __future__ import annotations

import os
import signal
import threading
from typing import List, Tuple

import pytest
import tavro
import tavro_net
from tavro import type_text
from tavro.keyboard.pace import PACES
from tavro_sim import SimulatedBox
from support.sessions import MAC_TEXT, client, keyboard_reports, sim  # noqa: F401 (fixtures)

A, B, C = 0x04, 0x05, 0x06  # USB usages of the letter keys
LSHIFT = 0x02  # modifier bit


# "aBc" on a US host. Fast: a modifier rides in its key's report. Every slower pace sends it alone first.
AT_ONCE = [(0, (A,)), (0, ()), (LSHIFT, (B,)), (0, ()), (0, (C,)), (0, ())]
ONE_BY_ONE = [(0, (A,)), (0, ()), (LSHIFT, ()), (LSHIFT, (B,)), (LSHIFT, ()), (0, ()), (0, (C,)), (0, ())]


def received_at(sim: SimulatedBox) -> List[float]:
    """When the box received each keyboard report, in order."""
    times = [datagram.received_at for datagram in sim.raw_log()]
    names = [entry.name for entry in sim.log()]
    return [time for time, name in zip(times, names) if name == "keyboard"]


@pytest.mark.parametrize("pace", list(PACES))
def test_each_pace_sends_its_reports_and_waits_at_least_its_times(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, pace: str
) -> None:
    type_text(client, "aBc", pace=pace)
    timing = PACES[pace]
    reports = keyboard_reports(sim.log())
    assert reports == (AT_ONCE if pace == "fast" else ONE_BY_ONE)
    assert sim.typed_text("us") == "aBc"
    if pace == "fast":
        return
    at = received_at(sim)
    waits = [later - earlier for earlier, later in zip(at, at[1:])]
    # A report leaves only after the one before was answered, so the time between two
    # receipts is never shorter than the wait between them.
    expected = [timing.hold_ms, timing.gap_ms, timing.modifier_gap_ms, timing.hold_ms, 0, timing.gap_ms, timing.hold_ms]
    assert all(wait >= want / 1000 for wait, want in zip(waits, expected)), (waits, expected)


def test_paces_lists_the_table_and_cannot_change_it() -> None:
    listed = tavro.paces()
    assert list(listed) == list(tavro.pace_names()) == ["fast", "steady", "remote", "bios"]
    listed["fast"] = listed["bios"]
    assert tavro.paces()["fast"].hold_ms == 0


def test_interval_adds_to_the_gap_between_characters(client: tavro_net.TavroNetClient, monkeypatch) -> None:
    slept: List[float] = []
    monkeypatch.setattr(tavro.keyboard.text.time, "sleep", slept.append)
    type_text(client, "ab", pace="bios", interval_ms=100)
    bios = PACES["bios"]
    assert slept == [bios.hold_ms / 1000, (bios.gap_ms + 100) / 1000, bios.hold_ms / 1000]


@pytest.mark.parametrize(
    "pace, error, message",
    [
        ("warp", ValueError, "unknown pace 'warp': the paces are 'fast', 'steady', 'remote', 'bios'"),
        ("", ValueError, "unknown pace ''"),
        (3, TypeError, "pace is the name of a pace, not int"),
    ],
)
def test_an_unknown_pace_is_refused_before_anything_is_sent(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, pace: object, error: type, message: str
) -> None:
    with pytest.raises(error, match=message):
        type_text(client, "abc", pace=pace)  # type: ignore[arg-type]
    assert sim.log() == []


@pytest.mark.parametrize("pace, times", [("bios", 4), ("fast", 2000)], ids=["bios", "fast"])
def test_ctrl_c_while_typing_leaves_nothing_held(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, pace: str, times: int
) -> None:
    text = "ABC abc " * times
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            type_text(client, text, pace=pace)
    finally:
        timer.cancel()
    typed = sim.typed_text("us")
    assert len(typed) < len(text) and text.startswith(typed)
    state = sim.state()
    assert (state.modifiers, state.keys) == (0, ())
    sim.clear_log()
    type_text(client, "a")  # nothing of the cut character is left in the client's own report either
    assert keyboard_reports(sim.log()) == [(0, (A,)), (0, ())]


@pytest.mark.parametrize("pace, interval_ms", [("fast", 0), ("fast", 1), ("steady", 0)])
def test_progress_counts_characters_with_a_line_end_once(
    client: tavro_net.TavroNetClient, pace: str, interval_ms: int
) -> None:
    seen: List[Tuple[int, int]] = []
    type_text(client, "a\r\nb", pace=pace, interval_ms=interval_ms, progress=lambda *done: seen.append(done))
    assert seen == [(1, 3), (2, 3), (3, 3)]


def test_session_type_text_takes_the_pace(sim: SimulatedBox) -> None:
    with tavro.Session(sim.host, sim.port, MAC_TEXT) as session:
        sim.clear_log()
        session.type_text("aBc", pace="remote")
        assert keyboard_reports(sim.log()) == ONE_BY_ONE
