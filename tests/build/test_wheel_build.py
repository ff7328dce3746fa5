"""The release build's wheel writing (tools/wheels/build.py): a target's wheel is the native wheel with
its extension swapped and its tags rewritten, and its RECORD holds."""

from __future__ import annotations

import base64
import csv
import hashlib
import importlib.util
import io
import sys
import zipfile
from pathlib import Path
from typing import Dict

import pytest

# Loaded from its file under a name of its own: "build" is also PyPA's front end.
_spec = importlib.util.spec_from_file_location(
    "wheel_build", Path(__file__).resolve().parents[2] / "tools" / "wheels" / "build.py")
assert _spec is not None and _spec.loader is not None
build = importlib.util.module_from_spec(_spec)
sys.modules["wheel_build"] = build
_spec.loader.exec_module(build)

DIST_INFO = "tavro_net-0.1.0.dist-info"
NATIVE_FILES = {
    "tavro_net.abi3.so": b"\x7fELF native",
    "tavro_net-stubs/__init__.pyi": b"def f() -> None: ...\n",
    "tavro/__init__.py": b"",
    "tavro_sim/box.py": b"BOX = 1\n",
    f"{DIST_INFO}/METADATA": b"Metadata-Version: 2.1\nName: tavro_net\nVersion: 0.1.0\n",
    f"{DIST_INFO}/entry_points.txt": b"[console_scripts]\ntavro = tavro.cli:main\n",
    f"{DIST_INFO}/WHEEL": b"Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: cp38-abi3-linux_x86_64\n",
}


def record_row(path: str, data: bytes) -> str:
    sha = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={sha},{len(data)}\n"


def native_wheel(path: Path, record: str) -> Path:
    path.parent.mkdir()
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data in NATIVE_FILES.items():
            wheel.writestr(name, data)
        wheel.writestr(f"{DIST_INFO}/RECORD", record)
    return path


@pytest.fixture
def native(tmp_path: Path) -> Path:
    record = "".join(record_row(name, data) for name, data in NATIVE_FILES.items()) + f"{DIST_INFO}/RECORD,,\n"
    return native_wheel(tmp_path / "native" / "tavro_net-0.1.0-cp38-abi3-linux_x86_64.whl", record)


def contents(wheel: Path) -> Dict[str, bytes]:
    with zipfile.ZipFile(wheel) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


@pytest.mark.parametrize("target", build.TARGETS, ids=lambda t: t.name)
def test_a_target_wheel_is_the_native_wheel_with_its_extension_and_tags(
        native: Path, tmp_path: Path, target: build.Target) -> None:
    extension = tmp_path / target.extension
    extension.write_bytes(b"built for " + target.zig_target.encode())
    wheel = build.retag(native, extension, target, tmp_path)

    assert wheel.name == f"tavro_net-0.1.0-cp38-abi3-{target.platform_tag}.whl"
    files = contents(wheel)
    kept = {n: d for n, d in NATIVE_FILES.items() if n != "tavro_net.abi3.so" and not n.endswith("/WHEEL")}
    assert {n: files[n] for n in kept} == kept, "the Python packages, stubs and metadata are the native wheel's"
    assert files[target.extension] == extension.read_bytes()
    expected_extensions = {target.extension}
    assert {n for n in files if n.startswith("tavro_net.")} == expected_extensions
    tags = [line[len("Tag: "):] for line in files[f"{DIST_INFO}/WHEEL"].decode().splitlines() if line.startswith("Tag: ")]
    # The order of Tag lines means nothing to an installer: each is one tag the wheel is compatible with.
    assert sorted(tags) == sorted(f"cp38-abi3-{platform}" for platform in target.platform_tag.split("."))
    assert list(tmp_path.glob("*.whl")) == [wheel], "nothing but the wheel is left beside it"

    # RECORD, read here independently: every file once, with its hash and size.
    rows = list(csv.reader(io.StringIO(files[f"{DIST_INFO}/RECORD"].decode())))
    assert sorted(row[0] for row in rows) == sorted(files)
    for path, digest, size in rows:
        if path.endswith("/RECORD"):
            assert (digest, size) == ("", "")
        else:
            sha = base64.urlsafe_b64encode(hashlib.sha256(files[path]).digest()).rstrip(b"=").decode()
            assert (digest, size) == (f"sha256={sha}", str(len(files[path])))
    assert build.record_problems(wheel) == [] and build.content_problems(wheel, native, target) == []


def test_a_native_wheel_whose_record_lies_is_not_retagged(tmp_path: Path) -> None:
    # The Python packages are copied from the native wheel, so its RECORD must vouch for them.
    rows = [record_row(name, data + (b"#" if name == "tavro_sim/box.py" else b"")) for name, data in NATIVE_FILES.items()]
    native = native_wheel(tmp_path / "native" / "tavro_net-0.1.0-cp38-abi3-linux_x86_64.whl", "".join(rows))
    target = build.TARGETS[0]
    extension = tmp_path / target.extension
    extension.write_bytes(b"so")
    with pytest.raises(build.Failed, match="tavro_sim/box.py"):
        build.retag(native, extension, target, tmp_path)
    assert list(tmp_path.glob("*.whl")) == []


def test_the_checks_see_a_wheel_that_lost_a_file_or_lies_in_its_record(native: Path, tmp_path: Path) -> None:
    target = build.TARGETS[0]
    extension = tmp_path / target.extension
    extension.write_bytes(b"so")
    wheel = build.retag(native, extension, target, tmp_path)
    spoiled = tmp_path / "spoiled" / wheel.name
    spoiled.parent.mkdir()
    with zipfile.ZipFile(wheel) as good, zipfile.ZipFile(spoiled, "w") as bad:
        for name in good.namelist():
            if name != "tavro_net-stubs/__init__.pyi":
                bad.writestr(name, good.read(name) + (b"#" if name == "tavro_sim/box.py" else b""))
    assert build.content_problems(spoiled, native, target) == [
        "lacks tavro_net-stubs/__init__.pyi, which the native wheel has"]
    assert build.record_problems(spoiled) == [
        "RECORD lists tavro_net-stubs/__init__.pyi, which the wheel lacks",
        "RECORD's hash or size of tavro_sim/box.py is wrong"]
