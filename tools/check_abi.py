"""Check that the built extension loads on every CPython from 3.8 on, and on the
machines its wheel's platform tag promises.

    python tools/check_abi.py PATH...       PATH: the extension, or a wheel holding it
    python tools/check_abi.py --regenerate  rebuild tools/stable_abi_3_8.txt from this machine

What is checked, for ELF (Linux), PE (Windows) and Mach-O (macOS) alike, each
read with LIEF (pinned in tools/wheels/requirements.txt and the test extra):
  * the file name: ``tavro_net.abi3.so``, or ``tavro_net.pyd`` on Windows (a
    version-specific suffix would make every other interpreter ignore the file
    even inside an abi3 wheel);
  * the library exports ``PyInit_tavro_net`` and nothing else;
  * it does not link against a versioned libpython (the interpreter provides
    the symbols: on Windows through python3.dll, elsewhere from the process);
  * every interpreter symbol it imports is in tools/stable_abi_3_8.txt, and
    among private ``_Py*`` names only ``_Py_Dealloc`` and the None/True/False
    singletons, which the limited API's own macros refer to; it imports some,
    or the reader found nothing and the check would prove nothing.
Inside a wheel, its platform tag adds what that platform promises:
  * manylinux: the machine it names (x86_64 or aarch64), only the system
    libraries every glibc system has, no glibc symbol version newer than the
    tag's, no libstdc++ (the C++ library is linked in), and C++ unwinding
    through libgcc_s.so.1 (``_Unwind_Resume`` imported from it, at GCC 4.2's
    interface or older): glibc's pthread_exit, with which CPython ends threads
    while it finalizes, unwinds with libgcc_s, and a C++ runtime bound to an
    unwinder of its own crashes there;
  * win_amd64: an x86-64 PE importing only python3.dll, the system DLLs and
    the C runtime;
  * macosx_X_Y: the machine it names, a minimum macOS no newer than X.Y,
    only libSystem, and interpreter symbols left to the loader
    (``-undefined dynamic_lookup``), not bound to a libpython.

How the list is made (``--regenerate``). CPython 3.8 ships no machine-readable
list of its stable ABI, so the list is the intersection of three sets:
  1. the names the 3.8 headers declare when compiled with
     ``Py_LIMITED_API=0x03080000`` (the preprocessed ``Python.h``), which is
     what the limited API meant in 3.8;
  2. the dynamic symbols that 3.8's libpython exports, which drops types,
     macros and names the headers mention but no interpreter provides;
  3. the stable-ABI manifest of a newer CPython (the symbol table in its
     ``test/test_stable_abi_ctypes.py``), which drops what 3.8's headers leaked
     by mistake and what was later withdrawn, so each name on the list is
     still provided by the newest interpreters.
Names of data (exception and type objects, the singletons) carry ``DATA``, as
in a Windows module-definition file: the wheel build makes python3.dll's
import library from this list, and a variable must not be linked as code.
"""

from __future__ import annotations

import argparse
import ast
import glob
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Set, Tuple

ALLOWED_LIST = Path(__file__).with_name("stable_abi_3_8.txt")
ENTRY_POINT = "PyInit_tavro_net"
ALLOWED_PRIVATE = frozenset({"_Py_Dealloc", "_Py_NoneStruct", "_Py_TrueStruct", "_Py_FalseStruct"})
PYTHON_NAME = re.compile(r"\b_?Py[A-Za-z0-9_]*\b")
LIBPYTHON = re.compile(r"(lib)?python3\d*[^/]*$", re.IGNORECASE)


@dataclass
class Binary:
    """What a loader sees of a shared library, whatever its format."""

    format: str  # "ELF", "PE" or "Mach-O"
    machine: str  # "x86_64" or "aarch64"
    exported: Set[str]
    imported: Set[str]  # symbols the library needs from elsewhere, C names (no Mach-O underscore)
    needed: List[str]  # libraries the loader must find
    # ELF: symbol versions required ("GLIBC_2.14"); PE: each DLL's imported names;
    # Mach-O: the minimum OS version, and symbols bound to a named library rather
    # than looked up in the process.
    versions: Set[str] = field(default_factory=set)
    imports_by_library: Dict[str, Set[str]] = field(default_factory=dict)
    minimum_os: Optional[Tuple[int, int]] = None
    bound_to_library: Set[str] = field(default_factory=set)


# ---- reading the library: LIEF parses all three formats ----------------------------------------

# Which symbols a loader resolves, and from where, is LIEF's reading; what is
# allowed is this file's. LIEF is imported here, not at the top, so that the
# policy tables load without it (tools/wheels/build.py reads the stable-ABI list).


def read_elf(binary: "lief.ELF.Binary") -> Binary:
    import lief

    machines = {lief.ELF.ARCH.X86_64: "x86_64", lief.ELF.ARCH.AARCH64: "aarch64"}
    imported, exported, versions = set(), set(), set()
    for symbol in binary.dynamic_symbols:
        if not symbol.name:
            continue
        if symbol.shndx == 0:  # SHN_UNDEF: the loader finds it elsewhere
            # Weak undefined references are the toolchain's (nothing breaks when they are absent).
            if symbol.binding == lief.ELF.Symbol.BINDING.WEAK:
                continue
            imported.add(symbol.name)
            version = symbol.symbol_version if symbol.has_version else None
            if version is not None and version.has_auxiliary_version:
                versions.add(version.symbol_version_auxiliary.name)
        elif symbol.binding != lief.ELF.Symbol.BINDING.LOCAL:
            exported.add(symbol.name)
    return Binary(
        format="ELF",
        machine=machines.get(binary.header.machine_type, "unknown"),
        exported=exported,
        imported=imported,
        needed=list(binary.libraries),
        versions=versions,
    )


def read_pe(binary: "lief.PE.Binary") -> Binary:
    import lief

    machines = {lief.PE.Header.MACHINE_TYPES.AMD64: "x86_64", lief.PE.Header.MACHINE_TYPES.ARM64: "aarch64"}
    machine = machines.get(binary.header.machine, f"machine {int(binary.header.machine):#x}")
    if binary.optional_header.magic != lief.PE.PE_TYPE.PE32_PLUS:
        raise ValueError("not a 64-bit (PE32+) image")
    exported: Set[str] = set()
    if binary.has_exports:
        for entry in binary.get_export().entries:
            exported.add(entry.name if entry.name else f"#ordinal-only export {entry.ordinal}")
    imports: Dict[str, Set[str]] = {}
    for library in binary.imports:
        names = imports.setdefault(library.name.lower(), set())
        for entry in library.entries:
            names.add(f"#ordinal {entry.ordinal}" if entry.is_ordinal else entry.name)
    if binary.has_delay_imports:
        imports["(delay-loaded DLLs)"] = set()
    return Binary(
        format="PE",
        machine=machine,
        exported=exported,
        imported=set().union(*imports.values()) if imports else set(),
        needed=sorted(imports),
        imports_by_library=imports,
    )


N_STAB, N_PEXT, N_TYPE, N_EXT, N_UNDF = 0xE0, 0x10, 0x0E, 0x01, 0x0  # a Mach-O symbol's n_type bits
FLAT_LOOKUP = -2  # the "library" of a symbol dyld looks up in every loaded image
# What a Mach-O dylib made by Zig's linker exports besides the entry point: the
# linker's own two symbols, and the C++ allocation functions of the statically
# linked libc++ (weak definitions, malloc and free underneath). That linker
# has no -exported_symbol to hide them.
MACHO_EXTRA_EXPORTS = re.compile(r"_mh_dylib_header|__dso_handle|_Z(nw|na|dl|da)[mPv]\w*")


def c_name(symbol: str) -> str:
    return symbol[1:] if symbol.startswith("_") else symbol  # Mach-O C names carry a leading underscore


def read_macho(binary: "lief.MachO.Binary") -> Binary:
    import lief

    machines = {lief.MachO.Header.CPU_TYPE.X86_64: "x86_64", lief.MachO.Header.CPU_TYPE.ARM64: "aarch64"}
    # LIEF lists the library's own name (LC_ID_DYLIB) among its libraries: the loader needs only the others.
    needed = [library.name for library in binary.libraries if library.command != lief.MachO.LoadCommand.TYPE.ID_DYLIB]
    made = Binary("Mach-O", machines.get(binary.header.cpu_type, f"cpu {binary.header.cpu_type}"), set(), set(), needed)
    if binary.has_build_version:
        made.minimum_os = tuple(binary.build_version.minos[:2])  # type: ignore[assignment]
    elif binary.has_version_min:
        made.minimum_os = tuple(binary.version_min.version[:2])  # type: ignore[assignment]
    for symbol in binary.symbols:
        kind_bits = symbol.raw_type
        if kind_bits & N_STAB or not kind_bits & N_EXT:
            continue
        if kind_bits & N_TYPE == N_UNDF:
            made.imported.add(c_name(symbol.name))
        elif not kind_bits & N_PEXT:
            made.exported.add(c_name(symbol.name))
    # What dyld binds (bind opcodes or chained fixups), not the symbol table's
    # notes, says where a symbol is looked for.
    weak = lief.MachO.DyldBindingInfo.CLASS.WEAK
    for binding in binary.bindings:
        # A weak binding carries no library: dyld coalesces weak definitions by name across every image.
        if isinstance(binding, lief.MachO.DyldBindingInfo) and binding.binding_class == weak:
            continue
        if binding.has_symbol and binding.library_ordinal != FLAT_LOOKUP:
            made.bound_to_library.add(c_name(binding.symbol.name))
    return made


def parse(data: bytes) -> Binary:
    """The loader's view of a shared library in any of the three formats; ValueError if it is none of them."""
    import lief

    lief.logging.disable()  # its warnings about odd files would go to stderr, not into our message
    raw = list(data)
    if lief.is_elf(raw):
        return read_elf(lief.ELF.parse(raw))
    if lief.is_pe(raw):
        binary = lief.PE.parse(raw)
        if binary is None:
            raise ValueError("not a PE file LIEF can read")
        return read_pe(binary)
    if lief.is_macho(raw):
        fat = lief.MachO.parse(raw)
        if fat is None:
            raise ValueError("not a Mach-O file LIEF can read")
        if fat.size != 1 or data[:4] in (b"\xca\xfe\xba\xbe", b"\xbe\xba\xfe\xca"):
            raise ValueError("a universal (fat) Mach-O: each wheel holds one architecture")
        binary = fat.at(0)
        if binary.header.magic != lief.MachO.MACHO_TYPES.MAGIC_64:
            raise ValueError("not a 64-bit little-endian Mach-O file")
        return read_macho(binary)
    raise ValueError("neither ELF, PE nor Mach-O")


def read_binary(library: Path) -> Binary:
    return parse(library.read_bytes())


# ---- the stable-ABI list ----------------------------------------------------------------------


def read_stable_abi() -> Dict[str, bool]:
    """Each allowed interpreter symbol, and whether it is data rather than a function."""
    abi = {}
    for line in ALLOWED_LIST.read_text(encoding="ascii").splitlines():
        fields = line.split()
        if fields and not line.startswith("#"):
            abi[fields[0]] = fields[1:] == ["DATA"]
    return abi


def read_allowed() -> Set[str]:
    return set(read_stable_abi())


def import_violations(imported: Iterable[str], allowed: Set[str]) -> List[str]:
    """Why each interpreter symbol in `imported` is not allowed; empty when all are."""
    problems = []
    for name in sorted(imported):
        if not PYTHON_NAME.fullmatch(name):
            continue  # the C and C++ runtimes
        if name.startswith("_") and name not in ALLOWED_PRIVATE:
            problems.append(f"{name}: a private interpreter symbol")
        elif name not in allowed:
            problems.append(f"{name}: not in the stable ABI of CPython 3.8")
    return problems


# ---- what each platform tag promises ----------------------------------------------------------


@dataclass(frozen=True)
class Platform:
    """The promises of one wheel platform tag, checked against the library inside."""

    format: str
    machine: str
    libraries: Tuple[str, ...]  # regular expressions, each matching a whole library name
    glibc: Optional[Tuple[int, int]] = None  # the newest GLIBC_ symbol version allowed (and libgcc_s for unwinding)
    macos: Optional[Tuple[int, int]] = None  # the newest minimum macOS allowed


GLIBC_LIBRARIES = (r"libc\.so\.6", r"libm\.so\.6", r"libpthread\.so\.0", r"libdl\.so\.2", r"librt\.so\.1",
                   r"ld-linux-x86-64\.so\.2", r"ld-linux-aarch64\.so\.1", r"libgcc_s\.so\.1")
NEWEST_UNWINDER = (4, 2)  # libgcc_s's GCC_ symbol versions: every glibc 2.17 system has GCC 4.8's
WINDOWS_LIBRARIES = (r"python3\.dll", r"kernel32\.dll", r"ws2_32\.dll", r"bcrypt\.dll", r"ntdll\.dll",
                     r"advapi32\.dll", r"msvcrt\.dll", r"ucrtbase\.dll", r"api-ms-win-crt-[a-z0-9-]+\.dll")
MACOS_LIBRARIES = (r"/usr/lib/libSystem\.B\.dylib",)


def platform_of(tag: str) -> Optional[Platform]:
    """The promises of a platform tag; several dot-joined tags must agree. None for other tags."""
    found = []
    for single in tag.split("."):
        if m := re.fullmatch(r"manylinux(?:_(\d+)_(\d+)|2014)_(x86_64|aarch64)", single):
            glibc = (int(m[1]), int(m[2])) if m[1] else (2, 17)
            found.append(Platform("ELF", m[3], GLIBC_LIBRARIES, glibc=glibc))
        elif single == "win_amd64":
            found.append(Platform("PE", "x86_64", WINDOWS_LIBRARIES))
        elif m := re.fullmatch(r"macosx_(\d+)_(\d+)_(x86_64|arm64)", single):
            machine = "aarch64" if m[3] == "arm64" else m[3]
            found.append(Platform("Mach-O", machine, MACOS_LIBRARIES, macos=(int(m[1]), int(m[2]))))
        else:
            return None
    if len(set(found)) != 1:
        return None
    return found[0]


def version_number(version: str, library: str) -> Optional[Tuple[int, ...]]:
    """(2, 17) for version "GLIBC_2.17" of library "GLIBC"; None for another library's version."""
    m = re.fullmatch(library + r"_(\d+(?:\.\d+)*)", version)
    return tuple(int(part) for part in m[1].split(".")) if m else None


def platform_violations(binary: Binary, platform: Platform) -> List[str]:
    """How `binary` breaks the promises of `platform`; empty when it keeps them."""
    problems = []
    if binary.format != platform.format or binary.machine != platform.machine:
        problems.append(f"a {binary.machine} {binary.format} file, the tag names {platform.machine} {platform.format}")
    for library in binary.needed:
        if not any(re.fullmatch(allowed, library, re.IGNORECASE) for allowed in platform.libraries):
            problems.append(f"needs {library}, which the platform does not promise")
    if platform.glibc is not None:
        for version in sorted(binary.versions):
            number, unwinder = version_number(version, "GLIBC"), version_number(version, "GCC")
            if unwinder is not None:
                if unwinder[:2] > NEWEST_UNWINDER:
                    newest = ".".join(map(str, NEWEST_UNWINDER))
                    problems.append(f"needs {version}, newer than libgcc_s's GCC_{newest}")
            elif number is None:
                problems.append(f"needs symbol version {version}: only glibc's and libgcc_s's are allowed")
            elif number[:2] > platform.glibc:
                problems.append(f"needs {version}, newer than the tag's glibc {platform.glibc[0]}.{platform.glibc[1]}")
        if "_Unwind_Resume" not in binary.imported:
            problems.append("links a C++ unwinder in instead of importing libgcc_s's (_Unwind_Resume): "
                            "glibc's pthread_exit would crash in it")
    if platform.format == "PE":
        python = binary.imports_by_library.get("python3.dll", set())
        for library, names in sorted(binary.imports_by_library.items()):
            if library != "python3.dll" and any(PYTHON_NAME.fullmatch(name) for name in names):
                problems.append(f"imports interpreter symbols from {library}, not python3.dll")
        if not python:
            problems.append("imports nothing from python3.dll")
    if platform.macos is not None:
        if binary.minimum_os is None:
            problems.append("names no minimum macOS version")
        elif binary.minimum_os > platform.macos:
            problems.append(f"needs macOS {binary.minimum_os[0]}.{binary.minimum_os[1]}, "
                            f"newer than the tag's {platform.macos[0]}.{platform.macos[1]}")
        bound = sorted(name for name in binary.bound_to_library if PYTHON_NAME.fullmatch(name))
        if bound:
            problems.append(f"binds interpreter symbols to a library instead of the process: {bound[:5]}")
    return problems


def library_violations(library: Path, allowed: Set[str], platform: Optional[Platform] = None) -> List[str]:
    binary = read_binary(library)
    expected_name = "tavro_net.pyd" if binary.format == "PE" else "tavro_net.abi3.so"
    problems = []
    if library.name != expected_name:
        problems.append(f"{library.name}: the file name must be {expected_name}")
    exported = {name for name in binary.exported if not (binary.format == "Mach-O" and MACHO_EXTRA_EXPORTS.fullmatch(name))}
    if exported != {ENTRY_POINT}:
        problems.append(f"exports {sorted(exported)}, expected only {ENTRY_POINT}")
    problems += [f"links against {name}" for name in binary.needed if LIBPYTHON.match(Path(name).name)
                 and name.lower() != "python3.dll"]
    interpreter_imports = [name for name in binary.imported if PYTHON_NAME.fullmatch(name)]
    if not interpreter_imports:
        problems.append("imports no interpreter symbol: the reader found nothing, so nothing was checked")
    problems += import_violations(binary.imported, allowed)
    if platform is not None:
        problems += platform_violations(binary, platform)
    return problems


def wheel_platform(wheel: Path) -> Tuple[str, Optional[Platform]]:
    # name-version-python-abi-platform.whl
    tag = wheel.name[: -len(".whl")].split("-")[-1]
    return tag, platform_of(tag)


def check(path: Path) -> int:
    with tempfile.TemporaryDirectory() as unpacked:
        platform = None
        if path.suffix == ".whl":
            tag, platform = wheel_platform(path)
            with zipfile.ZipFile(path) as wheel:
                members = [name for name in wheel.namelist()
                           if re.fullmatch(r"tavro_net\.[^/]*(so|pyd)", name)]
                if len(members) != 1:
                    print(f"{path.name}: expected one tavro_net extension, found {members}")
                    return 1
                library = Path(wheel.extract(members[0], unpacked))
            if platform is None and not re.fullmatch(r"linux_[a-z0-9_]+", tag):
                print(f"{path.name}: the platform tag {tag} is not one this check knows")
                return 1
        else:
            library = path
        problems = library_violations(library, read_allowed(), platform)
    for problem in problems:
        print(f"{path.name}: {problem}")
    if not problems:
        promise = f"; keeps the promises of {path.name.split('-')[-1][:-4]}" if platform else ""
        print(f"{path.name}: stable ABI 3.8, exports {ENTRY_POINT} only{promise}")
    return 1 if problems else 0


# ---- regenerating the list --------------------------------------------------------------------


def pyenv_versions() -> List[Path]:
    root = subprocess.run(["pyenv", "root"], check=True, capture_output=True, text=True).stdout.strip()
    return [Path(p) for p in sorted(glob.glob(os.path.join(root, "versions", "3.*")))]


def limited_header_names(python38: Path) -> Set[str]:
    include = subprocess.run(
        [str(python38), "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
        check=True, capture_output=True, text=True,
    ).stdout.strip()
    preprocessed = subprocess.run(
        ["cc", "-E", "-P", "-DPy_LIMITED_API=0x03080000", f"-I{include}", "-x", "c", "-"],
        input="#include <Python.h>\n", check=True, capture_output=True, text=True,
    ).stdout
    return set(PYTHON_NAME.findall(preprocessed))


def libpython_exports(python38: Path) -> Dict[str, bool]:
    """Each symbol libpython exports, and whether it is data rather than code."""
    import lief

    libdir, library = subprocess.run(
        [str(python38), "-c", "import sysconfig as s; print(s.get_config_var('LIBDIR')); print(s.get_config_var('LDLIBRARY'))"],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    code = (lief.ELF.Symbol.TYPE.FUNC, lief.ELF.Symbol.TYPE.GNU_IFUNC)
    return {symbol.name: symbol.type not in code for symbol in lief.ELF.parse(str(Path(libdir) / library)).dynamic_symbols
            if symbol.name and symbol.shndx != 0}


def manifest_names(manifest: Path) -> Set[str]:
    # Every string in the assignments to SYMBOL_NAMES, the platform-specific additions included.
    names: Set[str] = set()
    for node in ast.walk(ast.parse(manifest.read_text(encoding="utf-8"))):
        target = node.targets[0] if isinstance(node, ast.Assign) else getattr(node, "target", None)
        if isinstance(node, (ast.Assign, ast.AugAssign)) and isinstance(target, ast.Name) and target.id == "SYMBOL_NAMES":
            names |= {c.value for c in ast.walk(node.value) if isinstance(c, ast.Constant) and isinstance(c.value, str)}
    return names


def regenerate() -> int:
    versions = pyenv_versions()
    pythons38 = [v / "bin" / "python3.8" for v in versions if v.name.startswith("3.8.")]
    manifests = [m for v in versions for m in v.glob("lib/python3.*/test/test_stable_abi_ctypes.py")]
    if not pythons38 or not manifests:
        print("needs a CPython 3.8 and a CPython >= 3.10 with its test package under pyenv")
        return 1
    newest = max(manifests, key=lambda m: tuple(int(p) for p in m.parts[-3][len("python"):].split(".")))
    exports = libpython_exports(pythons38[0])
    allowed = limited_header_names(pythons38[0]) & set(exports) & manifest_names(newest)
    header = (
        "# Interpreter symbols an extension built for the CPython 3.8 stable ABI may import.\n"
        f"# Made by tools/check_abi.py --regenerate from {pythons38[0].parents[1].name}'s limited headers\n"
        f"# and libpython, and the stable-ABI manifest of {newest.parents[3].name}. One name a line;\n"
        "# DATA marks a variable (python3.dll's import library must not link it as code).\n"
    )
    lines = "".join(f"{name} DATA\n" if exports[name] else f"{name}\n" for name in sorted(allowed))
    ALLOWED_LIST.write_text(header + lines, encoding="ascii")
    print(f"{ALLOWED_LIST}: {len(allowed)} names")
    return 0


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("paths", nargs="*", type=Path, default=[], help="the extension, or wheels holding it")
    group.add_argument("--regenerate", action="store_true", help="rebuild the list of allowed symbols")
    arguments = parser.parse_args(argv)
    if arguments.regenerate:
        return regenerate()
    if not arguments.paths:
        parser.error("give the extension or a wheel")
    return max(check(path) for path in arguments.paths)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
