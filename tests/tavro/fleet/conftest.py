"""The engines the fleet's tests run on: local everywhere, Ray where it can be imported.

Ray starts once for the whole run (it takes seconds): a local cluster of two CPUs
that declares the resource of every box name the tests use, with the tests' folder
on its workers' import path so that they find the functions the tests send.
"""

from __future__ import annotations

import os
from typing import Iterator

import pytest
from support import fleet as calls
from support.stream import TESTS_DIR

# The tests' cluster and every program that joins it stay on loopback. On Linux Ray
# turns a loopback address into the machine's outward one when a program joins;
# with multi-machine clusters off it keeps to loopback, as it does on a laptop.
# Set before anything imports Ray, so the test programs the run starts inherit it.
os.environ.setdefault("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER", "0")


@pytest.fixture(scope="session")
def ray_cluster() -> Iterator[object]:
    ray = pytest.importorskip("ray", reason=calls.NO_RAY)
    if ray.is_initialized():  # pragma: no cover - nothing else in the run starts it
        raise RuntimeError("Ray is already running in the test process")
    os.environ.setdefault("RAY_ACCEL_ENV_VAR_OVERRIDE_ON_ZERO", "0")  # no GPU here: silences Ray's notice about them
    before = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS_DIR), before]))
    try:
        context = ray.init(
            num_cpus=2,
            include_dashboard=False,
            resources={f"tavro_box:{name}": 1.0 for name in calls.box_names(calls.MOST_BOXES)},
            log_to_driver=False,  # the actors' own logs stay in the cluster's: the test output is the tests'
        )
    finally:
        if before is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = before
    try:
        yield context
    finally:
        ray.shutdown()  # ends the processes this run's cluster started, and no other


@pytest.fixture(scope="module", params=calls.ENGINES)
def engine(request: pytest.FixtureRequest) -> str:
    """Each engine by name; the Ray one with its cluster running."""
    if request.param == "ray":
        request.getfixturevalue("ray_cluster")
    return str(request.param)
