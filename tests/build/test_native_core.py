"""Builds the extension and the C++ tests of the Python-free core with CMake, with every warning
an error, and runs those tests."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


LOAD = """
import importlib.util, sys
found = importlib.util.spec_from_file_location("tavro_net", sys.argv[1])
found.loader.exec_module(importlib.util.module_from_spec(found))
"""


def run(*command: str, timeout: float = 300) -> str:
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, f"{' '.join(command)}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_everything_builds_without_warnings_and_the_core_passes(tmp_path: Path) -> None:
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run("cmake", "-S", str(ROOT), "-B", str(tmp_path), *generator, "-DCMAKE_BUILD_TYPE=Release",
        "-DTAVRO_BUILD_TESTS=ON", "-DTAVRO_BUILD_MODULE=ON", f"-DPython_EXECUTABLE={sys.executable}",
        "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
    run("cmake", "--build", str(tmp_path))
    built = list(tmp_path.glob("tavro_net*.abi3.so"))
    assert built, "the extension was not built"
    # It loads: its init function is exported whatever this interpreter's headers say of it.
    run(sys.executable, "-c", LOAD, str(built[0]), timeout=60)
    assert "core tests passed" in run(str(tmp_path / "core_test"), timeout=60)


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_the_core_passes_with_the_pipe_that_wakes_a_receive_where_shutdown_cannot(tmp_path: Path) -> None:
    # Systems other than Linux end a monitor's receive through a pipe: the same build here runs that code.
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run("cmake", "-S", str(ROOT), "-B", str(tmp_path), *generator, "-DCMAKE_BUILD_TYPE=Release",
        "-DTAVRO_BUILD_TESTS=ON", "-DCMAKE_CXX_FLAGS=-DTAVRO_WAKE_BY_PIPE", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
    run("cmake", "--build", str(tmp_path), "--target", "core_test")
    assert "core tests passed" in run(str(tmp_path / "core_test"), timeout=60)
