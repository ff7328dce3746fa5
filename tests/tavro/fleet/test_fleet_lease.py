"""Leases exclude a second holder, in this process or another, and free on exit or death."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest
from tavro.fleet import Fleet, LeaseError

INVENTORY = {
    "box-07": {"ip": "127.0.0.1", "port": 8808, "mac": "12345678"},
    "box-08": {"ip": "127.0.0.1", "port": 8809, "mac": "12345678"},
}

HOLD_AND_DIE = """
import os, signal, sys
from tavro.fleet import Fleet
fleet = Fleet({inventory!r}, lease_dir={directory!r})
with fleet.lease("box-07", holder="ci-job-12"):
    print("held", flush=True)
    sys.stdin.readline()
    os.kill(os.getpid(), signal.SIGKILL if sys.argv[1] == "kill" else signal.SIGTERM)
"""


def test_a_second_holder_waits_then_is_told_who_holds_it(tmp_path: Path) -> None:
    first, second = Fleet(INVENTORY, lease_dir=str(tmp_path)), Fleet(INVENTORY, lease_dir=str(tmp_path))
    with first.lease("box-07", holder="ci-job-12") as box:
        assert box.name == "box-07"
        with pytest.raises(LeaseError, match="'box-07' is leased by 'ci-job-12'") as raised:
            with second.lease("box-07", holder="ci-job-13", timeout=0.2):
                pass
        assert (raised.value.box, raised.value.holder) == ("box-07", "ci-job-12")
        with second.lease("box-08", holder="ci-job-13"):  # another box is free
            pass
    with second.lease("box-07", holder="ci-job-13"):  # freed on exit
        pass


@pytest.mark.parametrize("how", ["kill", "term"])
def test_a_lease_is_freed_when_its_holder_dies(tmp_path: Path, how: str) -> None:
    script = HOLD_AND_DIE.format(inventory=INVENTORY, directory=str(tmp_path))
    child = subprocess.Popen(
        [sys.executable, "-c", script, how], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "held\n"
        fleet = Fleet(INVENTORY, lease_dir=str(tmp_path))
        with pytest.raises(LeaseError, match="ci-job-12"):
            with fleet.lease("box-07", holder="me"):
                pass
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.wait(timeout=30) != 0
        with fleet.lease("box-07", holder="me", timeout=5):  # the OS freed it with the process
            pass
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_a_lease_names_a_box_of_the_fleet_and_a_holder(tmp_path: Path) -> None:
    fleet = Fleet(INVENTORY, lease_dir=str(tmp_path))
    with pytest.raises(ValueError, match="box-99"):
        with fleet.lease("box-99", holder="me"):
            pass
    with pytest.raises(ValueError, match="holder"):
        with fleet.lease("box-07", holder=""):
            pass
