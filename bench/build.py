"""Compiles the native benchmark programs into bench/build/ with g++ -O2.

A program is rebuilt only when one of its sources is newer than the binary.
"""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

NATIVE_DIR = Path(__file__).resolve().parent / "native"
BUILD_DIR = Path(__file__).resolve().parent / "build"
COMPILER = ("g++", "-std=c++20", "-O2", "-Wall", "-Wextra")
SHARED_HEADERS = ("common.hpp", "xxtea_block.hpp")
CALLGRIND_HEADER = Path("/usr/include/valgrind/callgrind.h")


@dataclass(frozen=True)
class Natives:
    """Paths of the built native programs."""

    echo_box: Path
    floor: Path
    report_sender: Path
    report_counter: Path
    malloc_counter: Path
    # None when valgrind's headers are not installed.
    callgrind_marks: Path | None


def _compile(name: str, output: Path, extra: tuple[str, ...] = ()) -> Path:
    source = NATIVE_DIR / f"{name}.cpp"
    inputs = [source, *(NATIVE_DIR / header for header in SHARED_HEADERS)]
    newest_input = max(path.stat().st_mtime for path in inputs)
    if not output.exists() or output.stat().st_mtime < newest_input:
        subprocess.run([*COMPILER, *extra, "-o", str(output), str(source)], check=True, timeout=120)
    return output


def build_natives() -> Natives:
    BUILD_DIR.mkdir(exist_ok=True)
    shared = ("-shared", "-fPIC")
    return Natives(
        echo_box=_compile("echo_box", BUILD_DIR / "echo_box"),
        floor=_compile("floor", BUILD_DIR / "floor"),
        report_sender=_compile("report_sender", BUILD_DIR / "report_sender"),
        report_counter=_compile("report_counter", BUILD_DIR / "report_counter"),
        malloc_counter=_compile("malloc_counter", BUILD_DIR / "libmalloc_counter.so", shared),
        callgrind_marks=(
            _compile("callgrind_marks", BUILD_DIR / "libcallgrind_marks.so", shared)
            if CALLGRIND_HEADER.exists()
            else None
        ),
    )
