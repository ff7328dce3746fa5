"""The keep-awake: net-zero nudges while the physical devices are idle, none while someone uses them."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Dict, List, Tuple

import pytest
import tavro
import tavro_net
from tavro import BoxTimeout, Session
from tavro_sim import SimulatedBox
from support.sessions import MAC_TEXT, client, free_udp_port, sim, wait_until  # noqa: F401 (fixtures)
from support.stream import write_recording


def moves(sim: SimulatedBox) -> List[Tuple[int, int]]:
    """The (x, y) of every mouse report the box received, in order."""
    return [(entry.fields["x"], entry.fields["y"]) for entry in sim.log() if entry.name.startswith("mouse")]


def test_it_nudges_when_idle_and_every_nudge_comes_back(sim: SimulatedBox, client: tavro_net.TavroNetClient) -> None:
    with tavro.keep_awake(client, every_s=0.2, monitor_port=free_udp_port()) as awake:
        assert sim.state().monitor_port == awake.port
        assert wait_until(lambda: awake.nudges >= 2, timeout=5)
    sent = moves(sim)
    assert len(sent) == 2 * awake.nudges and sent[:4] == [(1, 0), (-1, 0), (1, 0), (-1, 0)]
    assert sim.state().position == (0, 0) and sim.state().buttons == 0
    assert sim.state().monitor_port is None  # switched off again on the way out


def test_no_nudge_while_physical_input_keeps_coming(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, tmp_path: Path
) -> None:
    # the person moves the mouse or types every 100 ms for 1.5 s, on the box process's own clock
    busy = [(0.1 * step, 0, 1, 0, 0, 0, [0x04] if step % 2 else []) for step in range(16)]
    path = write_recording(tmp_path / "busy.jsonl", busy)  # type: ignore[arg-type]
    with tavro.keep_awake(client, every_s=0.5, monitor_port=free_udp_port()) as awake:
        sim.play(path)
        assert sim.wait_played(5)
        assert (awake.nudges, moves(sim)) == (0, [])
        assert wait_until(lambda: awake.nudges >= 1, timeout=5)  # idle again: the nudges come back
    assert sim.state().position == (0, 0)


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (dict(every_s=1), TypeError, "keep_awake needs monitor_port"),
        (dict(every_s=0, monitor_port=9000), ValueError, "every_s must be from 0.05"),
        (dict(every_s=math.nan, monitor_port=9000), ValueError, "every_s"),
        (dict(every_s="60", monitor_port=9000), TypeError, "every_s is a number of seconds"),
        (dict(every_s=60, monitor_port=70000), ValueError, "monitor_port"),
    ],
)
def test_refused_before_anything_is_sent(
    sim: SimulatedBox, client: tavro_net.TavroNetClient, arguments: Dict[str, object], error: type, words: str
) -> None:
    with pytest.raises(error, match=words):
        tavro.keep_awake(client, **arguments)  # type: ignore[arg-type]
    assert sim.log() == []


def test_a_failed_nudge_stops_it_and_join_raises_the_box_error(sim: SimulatedBox) -> None:
    with Session(sim.host, sim.port, MAC_TEXT, guard=False) as session:
        awake = tavro.keep_awake(session, every_s=0.1, monitor_port=free_udp_port())
        sim.set_fault("silent")
        try:
            assert wait_until(lambda: not awake.is_alive(), timeout=10)
            with pytest.raises(BoxTimeout):
                awake.join()
        finally:
            sim.set_fault("none")
            awake.stop()
