"""The installed extension keeps to the stable ABI of CPython 3.8 (tools/check_abi.py)."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path
from typing import List, Optional, Set, Tuple

import pytest

import tavro_net

from support.tools import load_tool

check_abi = load_tool("check_abi.py")

def test_installed_extension_imports_only_the_stable_abi() -> None:
    assert check_abi.library_violations(Path(tavro_net.__file__), check_abi.read_allowed()) == []


@pytest.mark.parametrize(
    ("symbol", "problem"),
    [
        ("PyType_FromSpec", None),
        ("PyGILState_Ensure", None),
        ("PyErr_NewExceptionWithDoc", None),
        ("_Py_Dealloc", None),
        ("_Py_NoneStruct", None),
        ("memcpy", None),
        ("_ZdlPvm", None),
        ("_PyObject_New", "a private interpreter symbol"),
        ("_Py_NotImplementedStruct", "a private interpreter symbol"),
        ("_PyUnicode_Ready", "a private interpreter symbol"),
        ("PyUnicode_AsUTF8AndSize", "not in the stable ABI of CPython 3.8"),
        ("PyType_FromModuleAndSpec", "not in the stable ABI of CPython 3.8"),
        ("PyObject_GetBuffer", "not in the stable ABI of CPython 3.8"),
        ("PyModule_AddType", "not in the stable ABI of CPython 3.8"),
        ("PyUnicode_AsUTF8", "not in the stable ABI of CPython 3.8"),
        ("PyParser_SimpleParseStringFlags", "not in the stable ABI of CPython 3.8"),
    ],
)
def test_imported_symbol_is_judged_against_the_3_8_list(symbol: str, problem: Optional[str]) -> None:
    expected = [] if problem is None else [f"{symbol}: {problem}"]
    assert check_abi.import_violations([symbol], check_abi.read_allowed()) == expected


def test_the_list_marks_data_as_data() -> None:
    # Variables must reach python3.dll's import library as DATA, functions must not.
    abi = check_abi.read_stable_abi()
    assert [abi[name] for name in ("PyExc_TypeError", "PyLong_Type", "_Py_NoneStruct", "PyType_FromSpec", "_Py_Dealloc")] \
        == [True, True, True, False, False]


def binary(**fields: object) -> "check_abi.Binary":
    """A library that keeps every promise of manylinux2014 x86_64; `fields` spoil it."""
    made = check_abi.Binary(format="ELF", machine="x86_64", exported={"PyInit_tavro_net"},
                            imported={"PyType_FromSpec", "memcpy", "_Unwind_Resume"},
                            needed=["libc.so.6", "libpthread.so.0", "libgcc_s.so.1"],
                            versions={"GLIBC_2.2.5", "GLIBC_2.14", "GLIBC_2.17", "GCC_3.0"})
    for name, value in fields.items():
        setattr(made, name, value)
    return made


MACOS_ARM = dict(format="Mach-O", machine="aarch64", needed=["/usr/lib/libSystem.B.dylib"], versions=set(),
                 minimum_os=(11, 0))
WINDOWS = dict(format="PE", machine="x86_64", needed=["python3.dll", "kernel32.dll", "ws2_32.dll"], versions=set(),
               imports_by_library={"python3.dll": {"PyType_FromSpec"}, "kernel32.dll": {"Sleep"}})


@pytest.mark.parametrize(
    ("tag", "spoiled", "problem"),
    [
        ("manylinux_2_17_x86_64.manylinux2014_x86_64", {}, None),
        ("manylinux2014_x86_64", {"versions": {"GLIBC_2.18"}}, "needs GLIBC_2.18, newer than the tag's glibc 2.17"),
        ("manylinux2014_x86_64", {"versions": {"GLIBC_2.32", "GLIBC_2.2.5"}}, "needs GLIBC_2.32, newer"),
        ("manylinux2014_x86_64", {"versions": {"GLIBCXX_3.4.21"}}, "needs symbol version GLIBCXX_3.4.21"),
        ("manylinux2014_x86_64", {"needed": ["libc.so.6", "libstdc++.so.6"]}, "needs libstdc++.so.6"),
        ("manylinux2014_x86_64", {"imported": {"PyType_FromSpec", "memcpy"}}, "links a C++ unwinder in"),
        ("manylinux2014_x86_64", {"versions": {"GLIBC_2.17", "GCC_4.2.0"}}, None),
        ("manylinux2014_x86_64", {"versions": {"GLIBC_2.17", "GCC_7.0"}}, "needs GCC_7.0, newer than libgcc_s's"),
        ("manylinux2014_aarch64", {}, "a x86_64 ELF file, the tag names aarch64 ELF"),
        ("manylinux_2_28_x86_64", {"versions": {"GLIBC_2.28"}}, None),
        ("macosx_11_0_arm64", MACOS_ARM, None),
        ("macosx_10_12_x86_64", {**MACOS_ARM, "machine": "x86_64", "minimum_os": (10, 12)}, None),
        ("macosx_10_12_x86_64", {**MACOS_ARM, "machine": "x86_64", "minimum_os": (10, 13)}, "needs macOS 10.13"),
        ("macosx_11_0_arm64", {**MACOS_ARM, "minimum_os": None}, "names no minimum macOS version"),
        ("macosx_11_0_arm64", {**MACOS_ARM, "bound_to_library": {"PyType_FromSpec", "malloc"}},
         "binds interpreter symbols to a library instead of the process: ['PyType_FromSpec']"),
        ("macosx_11_0_arm64", {**MACOS_ARM, "needed": ["/usr/lib/libSystem.B.dylib", "/usr/lib/libc++.1.dylib"]},
         "needs /usr/lib/libc++.1.dylib"),
        ("win_amd64", WINDOWS, None),
        ("win_amd64", {**WINDOWS, "needed": ["python3.dll", "libc++.dll"]}, "needs libc++.dll"),
        ("win_amd64", {**WINDOWS, "imports_by_library": {"python3.dll": {"Py_IncRef"}, "python38.dll": {"PyType_FromSpec"}}},
         "imports interpreter symbols from python38.dll, not python3.dll"),
    ],
)
def test_a_wheel_keeps_the_promises_of_its_platform_tag(tag: str, spoiled: dict, problem: Optional[str]) -> None:
    platform = check_abi.platform_of(tag)
    assert platform is not None
    problems = check_abi.platform_violations(binary(**spoiled), platform)
    if problem is None:
        assert problems == []
    else:
        assert len(problems) == 1 and problems[0].startswith(problem), problems


@pytest.mark.parametrize("tag", ["linux_x86_64", "manylinux2014_i686", "macosx_11_0_universal2",
                                 "manylinux2014_x86_64.manylinux2014_aarch64", "win32"])
def test_a_tag_the_check_cannot_judge_is_not_passed(tag: str) -> None:
    assert check_abi.platform_of(tag) is None


def macho(bind_opcodes: bytes, symbols: List[Tuple[str, int]], minimum: int = 0x000B0000) -> bytes:
    """A minimal 64-bit arm64 Mach-O dylib: its own name, symbols ((name, n_type)), libSystem, a minimum macOS,
    bind opcodes that bind into a __DATA segment, a weak bind of the C++ allocator as Zig's linker writes one,
    and a __LINKEDIT segment holding them as dyld expects."""
    weak_opcodes = bind("__Znwm", 2) + DO_BIND  # no library: a weak definition is looked up by name everywhere
    strings = b"\0" + b"".join(name.encode() + b"\0" for name, _ in symbols)
    offsets = [1 + sum(len(n) + 1 for n, _ in symbols[:i]) for i in range(len(symbols))]

    def dylib(kind: int, name: bytes) -> bytes:
        path = (name + b"\0").ljust(32, b"\0")
        return struct.pack("<IIIIII", kind, 24 + len(path), 24, 2, 0x10000, 0x10000) + path

    libraries = dylib(0xD, b"tavro_net.abi3.so") + dylib(0xC, b"/usr/lib/libSystem.B.dylib")  # ID, LOAD
    commands_size = 2 * 72 + len(libraries) + 24 + 48 + 24
    data_at = 32 + commands_size
    weak_at = data_at + len(bind_opcodes)
    symbols_at = weak_at + len(weak_opcodes)
    strings_at = symbols_at + 16 * len(symbols)
    linkedit_size = strings_at + len(strings) - data_at
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, 0x0100000C, 0, 6, 7, commands_size, 0x85, 0)

    def segment(name: bytes, address: int, file_offset: int, file_size: int) -> bytes:
        return struct.pack("<II16sQQQQiiII", 0x19, 72, name, address, 0x4000, file_offset, file_size, 3, 3, 0, 0)

    segments = segment(b"__DATA", 0x4000, 0, 0) + segment(b"__LINKEDIT", 0x8000, data_at, linkedit_size)
    build_version = struct.pack("<IIIIII", 0x32, 24, 1, minimum, minimum, 0)
    dyld_info = struct.pack("<12I", 0x80000022, 48, 0, 0, data_at, len(bind_opcodes), weak_at, len(weak_opcodes),
                            0, 0, 0, 0)
    symtab = struct.pack("<IIIIII", 0x2, 24, symbols_at, len(symbols), strings_at, len(strings))
    table = b"".join(struct.pack("<IBBHQ", offsets[i], kind, 0, 0, 0) for i, (_, kind) in enumerate(symbols))
    return (header + segments + libraries + build_version + dyld_info + symtab + bind_opcodes + weak_opcodes
            + table + strings)


N_UNDEFINED_EXTERNAL, N_DEFINED_EXTERNAL = 0x01, 0x0F
FLAT, LIB_SYSTEM = bytes([0x30 | 0xE]), bytes([0x10 | 1])  # SET_DYLIB_SPECIAL_IMM(-2), SET_DYLIB_ORDINAL_IMM(1)


def bind(name: str, slot: int) -> bytes:
    # SET_SYMBOL_TRAILING_FLAGS_IMM, then SET_SEGMENT_AND_OFFSET_ULEB: __DATA (segment 0), a slot of its own
    return bytes([0x40]) + name.encode() + b"\0" + bytes([0x70, 8 * slot])


DO_BIND = bytes([0x90])


@pytest.mark.parametrize(
    ("opcodes", "bound"),
    [
        # ld64's order: the library, then the symbol, then the bind.
        (FLAT + bind("_PyType_FromSpec", 0) + DO_BIND + LIB_SYSTEM + bind("_malloc", 1) + DO_BIND, {"malloc"}),
        # Zig's order: the symbol first. The library in force at the bind is the one that counts.
        (bind("_malloc", 0) + LIB_SYSTEM + DO_BIND + bind("_PyType_FromSpec", 1) + FLAT + DO_BIND, {"malloc"}),
        (bind("_PyType_FromSpec", 0) + LIB_SYSTEM + DO_BIND + bind("_malloc", 1) + DO_BIND, {"malloc", "PyType_FromSpec"}),
    ],
)
def test_mach_o_reader_finds_where_dyld_looks_for_each_symbol(opcodes: bytes, bound: Set[str]) -> None:
    read = check_abi.parse(macho(opcodes, [("_PyType_FromSpec", N_UNDEFINED_EXTERNAL), ("_malloc", N_UNDEFINED_EXTERNAL),
                                           ("_PyInit_tavro_net", N_DEFINED_EXTERNAL), ("__Znwm", N_DEFINED_EXTERNAL)]))
    assert (read.format, read.machine, read.minimum_os, read.needed) == \
        ("Mach-O", "aarch64", (11, 0), ["/usr/lib/libSystem.B.dylib"])
    assert read.imported == {"PyType_FromSpec", "malloc"}
    assert read.exported == {"PyInit_tavro_net", "_Znwm"}
    assert read.bound_to_library == bound


def test_a_file_in_no_library_format_is_refused() -> None:
    with pytest.raises(ValueError, match="neither ELF, PE nor Mach-O"):
        check_abi.parse(b"#!/bin/sh\necho not a library\n")


# ---- real libraries, made here by the C compiler ----------------------------------------------

needs_gcc = pytest.mark.skipif(sys.platform != "linux" or shutil.which("gcc") is None, reason="needs gcc on Linux")


def shared_library(folder: Path, source: str, *options: str, name: str = "tavro_net.abi3.so") -> Path:
    (folder / "library.c").write_text(source)
    path = folder / name
    subprocess.run(["gcc", "-shared", "-fPIC", "-O1", str(folder / "library.c"), "-o", str(path), *options],
                   check=True, capture_output=True)
    return path


ENTRY = "void PyInit_tavro_net(void) { %s }\n"


@needs_gcc
@pytest.mark.parametrize(
    ("source", "problems"),
    [
        ("void PyType_FromSpec(void);\n" + ENTRY % "PyType_FromSpec();", []),
        ("void PyType_FromSpec(void);\nvoid extra(void) {}\n" + ENTRY % "PyType_FromSpec();",
         ["exports ['PyInit_tavro_net', 'extra'], expected only PyInit_tavro_net"]),
        ("void _PyObject_New(void);\n" + ENTRY % "_PyObject_New();",
         ["_PyObject_New: a private interpreter symbol"]),
        ("void PyUnicode_AsUTF8AndSize(void);\n" + ENTRY % "PyUnicode_AsUTF8AndSize();",
         ["PyUnicode_AsUTF8AndSize: not in the stable ABI of CPython 3.8"]),
        (ENTRY % "", ["imports no interpreter symbol: the reader found nothing, so nothing was checked"]),
    ],
    ids=["keeps-to-the-rules", "extra-export", "private-import", "newer-than-3.8", "no-interpreter-import"],
)
def test_a_compiled_library_is_judged_by_what_it_imports_and_exports(
        tmp_path: Path, source: str, problems: List[str]) -> None:
    library = shared_library(tmp_path, source)
    assert check_abi.library_violations(library, check_abi.read_allowed()) == problems


@needs_gcc
def test_a_compiled_library_linked_to_libpython_or_misnamed_is_refused(tmp_path: Path) -> None:
    (tmp_path / "stand-in").mkdir()
    libpython = shared_library(tmp_path / "stand-in", "void PyType_FromSpec(void) {}\n",
                               "-Wl,-soname,libpython3.11.so.1.0", name="libpython3.11.so")
    library = shared_library(tmp_path, "void PyType_FromSpec(void);\n" + ENTRY % "PyType_FromSpec();",
                             f"-L{libpython.parent}", "-lpython3.11", name="tavro_net.cpython-311-x86_64-linux-gnu.so")
    assert check_abi.library_violations(library, check_abi.read_allowed()) == [
        "tavro_net.cpython-311-x86_64-linux-gnu.so: the file name must be tavro_net.abi3.so",
        "links against libpython3.11.so.1.0"]


@needs_gcc
@pytest.mark.skipif(tuple(map(int, (os.confstr("CS_GNU_LIBC_VERSION") or "glibc 0.0").split()[1].split(".")[:2]))
                    < (2, 34), reason="pthread_create carries GLIBC_2.34 from glibc 2.34 on")
def test_a_compiled_library_needing_a_newer_glibc_breaks_the_manylinux2014_promise(tmp_path: Path) -> None:
    library = shared_library(tmp_path, "#include <pthread.h>\nvoid PyType_FromSpec(void);\n"
                             "void PyInit_tavro_net(void) { PyType_FromSpec(); pthread_create(0, 0, 0, 0); }\n")
    platform = check_abi.platform_of("manylinux2014_x86_64")
    assert platform is not None
    assert check_abi.platform_violations(check_abi.read_binary(library), platform) == [
        "needs GLIBC_2.34, newer than the tag's glibc 2.17",
        "links a C++ unwinder in instead of importing libgcc_s's (_Unwind_Resume): glibc's pthread_exit would crash in it"]
