"""Builds the release from this one Linux machine: the sdist and an abi3 wheel
for each target below, every one checked. Run through tools/build_wheels.sh,
which makes the environment with the pinned tools (tools/wheels/requirements.txt).

    python tools/wheels/build.py [--out dist] [--only PLATFORM_TAG ...] [--keep-going]

How: the sdist and a native wheel come from `python -m build` (scikit-build-core,
as `pip install .` does). Each target is configured with CMake from the same
CMakeLists.txt, so it compiles whatever sources that file lists, with Zig's
clang, libc and statically linked libc++ for the target (zig.cmake), the
interpreter's headers with a pyconfig.h for the target, and on Windows an
import library of python3.dll made from tools/stable_abi_3_8.txt. Each
target's wheel is the native wheel with the extension replaced and the tag
rewritten (PyPA's `wheel unpack`, `pack` and `tags`): the Python packages,
stubs and metadata are exactly what scikit-build-core puts in a wheel.

Checks, each wheel: tools/check_abi.py (stable ABI, exports, libraries, glibc
and macOS floors for the tag), abi3audit, auditwheel show for the Linux
wheels, its RECORD, and its files against the native wheel's.
Build logs: build/wheels/<target>/build.log.
"""

from __future__ import annotations

import argparse
import base64
import calendar
import concurrent.futures
import csv
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tools"))
import check_abi  # noqa: E402

WORK = ROOT / "build" / "wheels"


@dataclass(frozen=True)
class Target:
    platform_tag: str  # the wheel's platform tag(s), dot-joined
    zig_target: str
    # Programs built beside the extension from the same objects, for the proofs
    # this machine can give: tests/native/core_test (here, and under qemu-user),
    # tools/platform_check.cpp under Wine.
    with_core_test: bool = False
    with_platform_check: bool = False

    @property
    def name(self) -> str:
        return self.zig_target

    @property
    def directory(self) -> Path:
        return WORK / self.name

    @property
    def system(self) -> str:
        return "windows" if "-windows-" in self.zig_target else "macos" if "-macos" in self.zig_target else "linux"

    @property
    def extension(self) -> str:
        return "tavro_net.pyd" if self.system == "windows" else "tavro_net.abi3.so"


# glibc 2.17 is manylinux2014's floor (CentOS 7); macOS 10.12 is the first with getentropy.
TARGETS = (
    Target("manylinux_2_17_x86_64.manylinux2014_x86_64", "x86_64-linux-gnu.2.17", with_core_test=True),
    Target("manylinux_2_17_aarch64.manylinux2014_aarch64", "aarch64-linux-gnu.2.17", with_core_test=True),
    Target("win_amd64", "x86_64-windows-gnu", with_platform_check=True),
    Target("macosx_10_12_x86_64", "x86_64-macos.10.12"),
    Target("macosx_11_0_arm64", "aarch64-macos.11.0"),
)


class Failed(Exception):
    pass


def run(command: Sequence[object], log: Path, **options: object) -> str:
    """Runs a command, appending its output to `log`; raises Failed with the log's tail."""
    with log.open("a") as out:
        out.write(f"$ {' '.join(map(str, command))}\n")
        out.flush()
        started = time.monotonic()
        result = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, **options)  # type: ignore[call-overload]
        out.write(result.stdout)
        # Each command's time in the log, to see where a slow release spends it.
        out.write(f"# {time.monotonic() - started:.1f} s\n")
    if result.returncode != 0:
        tail = "\n".join(result.stdout.splitlines()[-30:])
        raise Failed(f"{' '.join(map(str, command[:3]))} ... failed (log: {os.path.relpath(log, ROOT)}):\n{tail}")
    return str(result.stdout)


# ---- one target -----------------------------------------------------------------------------


def zig_binary() -> Path:
    import ziglang  # the Zig toolchain from PyPI

    return Path(ziglang.__file__).resolve().parent / "zig"


def write_tools(target: Target) -> Path:
    """Scripts that run Zig for the target, for CMake to use as compiler and archiver."""
    tools = target.directory / "tools"
    tools.mkdir(parents=True, exist_ok=True)
    zig = zig_binary()
    # -O3 -s on every command (CMake's Release level, and stripped as the extension is linked;
    # a later -O wins). Zig builds libc++, libc++abi and compiler-rt for a target once for each
    # set of such options it links with: with these, the program CMake links to identify the
    # compiler, the core tests and the extension share one set, instead of two and a UBSan
    # runtime (about half of each target's build time).
    compiler = f"c++ -target {target.zig_target} -O3 -s"
    for name, command in (("zig-c++", compiler), ("zig-ar", "ar"), ("zig-ranlib", "ranlib")):
        script = tools / name
        script.write_text(f'#!/bin/sh\nexec "{zig}" {command} "$@"\n')
        script.chmod(0o755)
    return tools


# The unwinder's interface in libgcc_s.so.1, by the symbol version that brought
# each name (every glibc system's libgcc_s has them all). On Linux the wheels
# link against a stand-in holding just these, so that the C++ runtime Zig links
# in unwinds with the libgcc_s of the machine it runs on instead of its own
# libunwind: glibc's pthread_exit, with which CPython ends a thread that asks
# for the lock while it finalizes, unwinds that thread with libgcc_s, and a
# personality routine bound to another unwinder crashes the process.
LIBGCC_S_UNWINDER = {
    "GCC_3.0": ("_Unwind_DeleteException", "_Unwind_Find_FDE", "_Unwind_ForcedUnwind", "_Unwind_GetDataRelBase",
                "_Unwind_GetGR", "_Unwind_GetIP", "_Unwind_GetLanguageSpecificData", "_Unwind_GetRegionStart",
                "_Unwind_GetTextRelBase", "_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_SetGR",
                "_Unwind_SetIP"),
    "GCC_3.3": ("_Unwind_Backtrace", "_Unwind_FindEnclosingFunction", "_Unwind_GetCFA", "_Unwind_Resume_or_Rethrow"),
    "GCC_4.2.0": ("_Unwind_GetIPInfo",),
}


def libgcc_s_stand_in(target: Target, tools: Path, log: Path) -> Path:
    """A libgcc_s.so.1 to link against: LIBGCC_S_UNWINDER's names, with their versions and nothing behind them."""
    folder = target.directory / "libgcc_s"
    folder.mkdir()
    source = folder / "unwinder.c"
    source.write_text("".join(f"void {name}(void) {{}}\n" for names in LIBGCC_S_UNWINDER.values() for name in names))
    versions, older = [], ""
    for version, names in LIBGCC_S_UNWINDER.items():
        listed = " ".join(f"{name};" for name in names)
        versions.append(f"{version} {{ global: {listed}{'' if older else ' local: *;'} }} {older};\n")
        older = version
    script = folder / "versions.map"
    script.write_text("".join(versions))
    library = folder / "libgcc_s.so.1"
    run([tools / "zig-c++", "-x", "c", "-shared", "-nostdlib", f"-Wl,--version-script={script}",
         "-Wl,-soname,libgcc_s.so.1", source, "-o", library], log)
    return library


def python_headers(target: Target) -> Path:
    """This machine's CPython headers, with a pyconfig.h for the target (Linux: this machine's own)."""
    include = Path(sysconfig.get_paths()["include"])
    if target.system == "linux":
        return include
    copy = target.directory / "python-include"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(include, copy, ignore=shutil.ignore_patterns("pyconfig.h"))
    shutil.copy(HERE / "pyconfig.h", copy / "pyconfig.h")
    return copy


def python3_import_library(target: Target, log: Path) -> Path:
    """The import library of python3.dll, for every name on the 3.8 stable-ABI list."""
    definition = target.directory / "python3.def"
    names = check_abi.read_stable_abi()
    definition.write_text("LIBRARY python3.dll\nEXPORTS\n" +
                          "".join(f"{name} DATA\n" if data else f"{name}\n" for name, data in sorted(names.items())))
    library = target.directory / "libpython3.a"
    run([zig_binary(), "dlltool", "-m", "i386:x86-64", "-d", definition, "-l", library], log)
    return library


def build_target(target: Target) -> Path:
    """Builds the extension for one target; returns its path."""
    shutil.rmtree(target.directory, ignore_errors=True)
    target.directory.mkdir(parents=True)
    log = target.directory / "build.log"
    tools = write_tools(target)
    toolchain = target.directory / "toolchain.cmake"
    unwinder = libgcc_s_stand_in(target, tools, log) if target.system == "linux" else ""
    toolchain.write_text(f'set(TAVRO_ZIG_TARGET "{target.zig_target}")\nset(TAVRO_ZIG_TOOLS "{tools}")\n'
                         f'set(TAVRO_ZIG_UNWINDER "{unwinder}")\ninclude("{HERE / "zig.cmake"}")\n')
    options = [f"-DTAVRO_PYTHON_INCLUDE={python_headers(target)}"]
    if target.system == "windows":
        options.append(f"-DTAVRO_PYTHON_LIBRARY={python3_import_library(target, log)}")
    build = target.directory / "build"
    run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DTAVRO_BUILD_MODULE=ON",
         f"-DTAVRO_BUILD_TESTS={'ON' if target.with_core_test else 'OFF'}", *options], log)
    run(["cmake", "--build", build, "--target", "tavro_net", *(["core_test"] if target.with_core_test else []),
         "-j", str(os.cpu_count() or 2)], log)
    built = build / target.extension
    if not built.is_file():
        raise Failed(f"{target.name}: CMake made no {target.extension}")
    if target.with_platform_check:
        libraries = ["-lws2_32", "-lbcrypt"] if target.system == "windows" else ["-pthread"]
        run([tools / "zig-c++", "-std=c++20", "-O2", "-Wall", "-Wextra", f"-I{ROOT / 'src'}",
             ROOT / "tools" / "platform_check.cpp", build / "libtavro_core.a", *libraries,
             "-o", target.directory / ("platform_check.exe" if target.system == "windows" else "platform_check")], log)
    if target.with_platform_check and target.system == "windows":
        build_load_check(target, tools, built, log)
    return built


def build_load_check(target: Target, tools: Path, extension: Path, log: Path) -> None:
    """load/: the .pyd, a stand-in python3.dll exporting the 3.8 stable ABI, and load_check.exe."""
    folder = target.directory / "load"
    folder.mkdir()
    stand_in = folder / "python3.c"
    stand_in.write_text("".join(
        f"__declspec(dllexport) char {name}[64];\n" if data else f"__declspec(dllexport) void {name}(void) {{}}\n"
        for name, data in sorted(check_abi.read_stable_abi().items())))
    compiler = tools / "zig-c++"
    run([compiler, "-x", "c", "-shared", "-O1", "-w", stand_in, "-o", folder / "python3.dll"], log)
    run([compiler, "-x", "c", "-O1", HERE / "load_check.c", "-o", folder / "load_check.exe"], log)
    shutil.copy(extension, folder / extension.name)


def build_native(out: Path) -> Path:
    """The sdist, and from it the wheel scikit-build-core makes on this machine."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    run([sys.executable, "-m", "build", "--outdir", out, ROOT], out / "build.log")
    return out


# ---- wheels ---------------------------------------------------------------------------------


def record_hash(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def is_extension(name: str) -> bool:
    return re.fullmatch(r"tavro_net\.[^/]*\.(so|pyd)|tavro_net\.pyd", name) is not None


def wheel_tool(*arguments: object, log: Path, environment: Optional[Dict[str, str]] = None) -> str:
    """PyPA's `wheel` command line (pinned in tools/wheels/requirements.txt)."""
    return run([sys.executable, "-m", "wheel", *arguments], log, env=environment)


def retag(native: Path, extension: Path, target: Target, out: Path) -> Path:
    """The native wheel with `extension` in place of its own and the target's tags.

    `wheel unpack` checks the native wheel against its RECORD; after the swap,
    `wheel pack` writes RECORD anew and `wheel tags` sets the platform tags."""
    name, version = native.name.split("-")[:2]
    work = out / f".retag-{target.name}"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    log = work.parent / f"retag-{target.name}.log"
    try:
        with zipfile.ZipFile(native) as source:
            stamp = source.getinfo(f"{name}-{version}.dist-info/METADATA").date_time
        # The native wheel's time on every file, so the same commit makes the same wheel.
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(calendar.timegm((*stamp, 0, 0, 0))))
        wheel_tool("unpack", "--dest", work, native, log=log)
        tree = work / f"{name}-{version}"
        for old in tree.iterdir():
            if is_extension(old.name):
                old.unlink()
        shutil.copyfile(extension, tree / target.extension)
        (tree / target.extension).chmod(0o755)
        wheel_tool("pack", "--dest-dir", work, tree, log=log, environment=environment)
        (packed,) = work.glob("*.whl")
        wheel_tool("tags", "--remove", "--platform-tag", target.platform_tag, packed, log=log, environment=environment)
        (tagged,) = work.glob("*.whl")
        # `wheel tags` sorts the platform tags in the file name; the name keeps
        # the target's order (auditwheel's: the newer policy name first).
        wheel = out / f"{name}-{version}-cp38-abi3-{target.platform_tag}.whl"
        os.replace(tagged, wheel)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log.unlink(missing_ok=True)
    return wheel


def record_problems(wheel: Path) -> List[str]:
    """What in the wheel's RECORD does not match its files."""
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        record = next((n for n in names if n.endswith(".dist-info/RECORD")), None)
        if record is None:
            return ["no RECORD"]
        problems, listed = [], set()
        for path, digest, size in csv.reader(io.StringIO(archive.read(record).decode())):
            listed.add(path)
            if path == record:
                continue
            if path not in names:
                problems.append(f"RECORD lists {path}, which the wheel lacks")
                continue
            data = archive.read(path)
            if digest != record_hash(data) or size != str(len(data)):
                problems.append(f"RECORD's hash or size of {path} is wrong")
        problems += [f"{path} is missing from RECORD" for path in sorted(names - listed)]
    return problems


def content_problems(wheel: Path, native: Path, target: Target) -> List[str]:
    """The files that differ from the native wheel's, its extension aside."""
    def files(path: Path) -> set:
        with zipfile.ZipFile(path) as archive:
            return {n for n in archive.namelist() if not is_extension(n)}

    with zipfile.ZipFile(wheel) as archive:
        extensions = [n for n in archive.namelist() if is_extension(n)]
    problems = [] if extensions == [target.extension] else [f"extensions {extensions}, expected {target.extension}"]
    missing, extra = files(native) - files(wheel), files(wheel) - files(native)
    problems += [f"lacks {n}, which the native wheel has" for n in sorted(missing)]
    problems += [f"has {n}, which the native wheel lacks" for n in sorted(extra)]
    return problems


def audit(wheel: Path, native: Path, target: Target, log: Path) -> List[str]:
    """Every check of one wheel; the problems found."""
    problems = [f"RECORD: {p}" for p in record_problems(wheel)]
    problems += [f"contents: {p}" for p in content_problems(wheel, native, target)]
    try:
        output = run([sys.executable, ROOT / "tools" / "check_abi.py", wheel], log)
        print(f"  {output.strip()}")
    except Failed as failure:
        problems.append(f"check_abi: {failure}")
    try:
        run(["abi3audit", "--strict", "--verbose", "--assume-minimum-abi3", "3.8", wheel], log)
        print(f"  {wheel.name}: abi3audit: no abi3 violation, abi3 version 3.8 or older")
    except Failed as failure:
        problems.append(f"abi3audit: {failure}")
    if target.system == "linux":
        problems += auditwheel_problems(wheel, target, log)
    return problems


def auditwheel_problems(wheel: Path, target: Target, log: Path) -> List[str]:
    try:
        output = run(["auditwheel", "show", "--json", wheel], log)
        report = json.loads(output[output.index("{"):])
    except (Failed, ValueError) as failure:
        return [f"auditwheel: {failure}"]
    # The most compatible policy the wheel keeps to, e.g. "manylinux_2_17_x86_64".
    tag = str(report.get("overall_tag"))
    print(f"  {wheel.name}: auditwheel: consistent with {tag}")
    found = re.fullmatch(r"manylinux_(\d+)_(\d+)_(\w+)", tag)
    problems = []
    if not found or (int(found[1]), int(found[2])) > (2, 17) or not target.platform_tag.endswith(found[3]):
        problems.append(f"auditwheel: the wheel is consistent only with {tag}")
    if report.get("external_libs"):
        problems.append(f"auditwheel: needs libraries outside the manylinux set: {sorted(report['external_libs'])}")
    if report.get("unsupported_isa"):
        problems.append("auditwheel: uses instructions beyond the architecture's baseline")
    return problems


# ---- the release ----------------------------------------------------------------------------


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "dist", help="where the sdist and wheels go (emptied first)")
    parser.add_argument("--only", nargs="+", metavar="PLATFORM_TAG", help="build only these targets")
    arguments = parser.parse_args(argv)
    targets = [t for t in TARGETS if not arguments.only or t.platform_tag in arguments.only
               or any(tag in t.platform_tag.split(".") for tag in arguments.only)]
    if not targets:
        parser.error(f"no target matches; the targets are {[t.platform_tag for t in TARGETS]}")

    WORK.mkdir(parents=True, exist_ok=True)
    # Zig builds each target's C and C++ libraries (libc, libc++, MinGW's runtime) once, into its global
    # cache. build_wheels.sh keeps it in the user's cache beside the tools, so that a fresh clone (CI's)
    # reuses them, which saves about 450 s of the release's 700 s here. This project's own objects stay
    # in build/.
    os.environ.setdefault("ZIG_GLOBAL_CACHE_DIR", str(WORK / "zig-cache"))
    os.environ.setdefault("ZIG_LOCAL_CACHE_DIR", str(WORK / "zig-cache"))

    built: Dict[Target, Path] = {}
    failures: List[str] = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        native_job = pool.submit(build_native, WORK / "native")
        # Windows first: it builds the most (MinGW's C runtime besides libc++), and must not start last.
        jobs = {pool.submit(build_target, target): target
                for target in sorted(targets, key=lambda target: target.system != "windows")}
        for job in concurrent.futures.as_completed(jobs):
            target = jobs[job]
            try:
                built[target] = job.result()
                print(f"built {target.name}: {built[target].relative_to(ROOT)} "
                      f"({time.monotonic() - started:.0f} s in)", flush=True)
            except Failed as failure:
                failures.append(f"{target.name}: {failure}")
                print(f"FAILED {target.name}", flush=True)
        try:
            native_dir = native_job.result()
        except Failed as failure:
            print(f"FAILED the sdist and native wheel: {failure}")
            return 1
    native = next(native_dir.glob("*.whl"))
    sdist = next(native_dir.glob("*.tar.gz"))
    print(f"built the sdist {sdist.name} and the native wheel {native.name} ({time.monotonic() - started:.0f} s in)")

    out: Path = arguments.out
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    shutil.copy(sdist, out / sdist.name)
    log = WORK / "audit.log"
    log.write_text("")
    for target in targets:
        if target not in built:
            continue
        wheel = retag(native, built[target], target, out)
        print(os.path.relpath(wheel), flush=True)
        failures += [f"{wheel.name}: {problem}" for problem in audit(wheel, native, target, log)]

    for failure in failures:
        print(f"FAILED {failure}")
    if failures:
        return 1
    print(f"{out}: {sdist.name} and {len(targets)} wheels, each audited ({time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
