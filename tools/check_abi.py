"""Check that the built extension loads on every CPython from 3.8 on.

    python tools/check_abi.py PATH          PATH: tavro_net.abi3.so, or a wheel holding it
    python tools/check_abi.py --regenerate  rebuild tools/stable_abi_3_8.txt from this machine

What is checked:
  * the file name ends in ``.abi3.so`` (a version-specific suffix would make
    every other interpreter ignore the file even inside an abi3 wheel);
  * the library exports ``PyInit_tavro_net`` and nothing else;
  * it does not link against libpython (the interpreter provides the symbols);
  * every interpreter symbol it imports is in tools/stable_abi_3_8.txt, and
    among private ``_Py*`` names only ``_Py_Dealloc`` and the None/True/False
    singletons, which the limited API's own macros refer to.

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
from pathlib import Path
from typing import Iterable, List, Set

ALLOWED_LIST = Path(__file__).with_name("stable_abi_3_8.txt")
ENTRY_POINT = "PyInit_tavro_net"
ALLOWED_PRIVATE = frozenset({"_Py_Dealloc", "_Py_NoneStruct", "_Py_TrueStruct", "_Py_FalseStruct"})
PYTHON_NAME = re.compile(r"\b_?Py[A-Za-z0-9_]*\b")


def dynamic_symbols(library: Path, *, defined: bool) -> Set[str]:
    which = "--defined-only" if defined else "--undefined-only"
    listing = subprocess.run(["nm", "-D", which, str(library)], check=True, capture_output=True, text=True).stdout
    # Lines are "[address] TYPE name[@version]"; weak undefined references ("w") are the toolchain's.
    names = set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-2] != "w":
            names.add(fields[-1].split("@")[0])
    return names


def needed_libraries(library: Path) -> List[str]:
    dynamic = subprocess.run(["readelf", "-d", str(library)], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def read_allowed() -> Set[str]:
    lines = ALLOWED_LIST.read_text(encoding="ascii").splitlines()
    return {line.strip() for line in lines if line.strip() and not line.startswith("#")}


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


def library_violations(library: Path, allowed: Set[str]) -> List[str]:
    problems = []
    if not library.name.endswith(".abi3.so"):
        problems.append(f"{library.name}: the file name must end in .abi3.so")
    exported = dynamic_symbols(library, defined=True)
    if exported != {ENTRY_POINT}:
        problems.append(f"exports {sorted(exported)}, expected only {ENTRY_POINT}")
    problems += [f"links against {name}" for name in needed_libraries(library) if name.startswith("libpython")]
    problems += import_violations(dynamic_symbols(library, defined=False), allowed)
    return problems


def check(path: Path) -> int:
    with tempfile.TemporaryDirectory() as unpacked:
        if path.suffix == ".whl":
            with zipfile.ZipFile(path) as wheel:
                members = [name for name in wheel.namelist() if name.startswith("tavro_net.") and name.endswith(".so")]
                if len(members) != 1:
                    print(f"{path.name}: expected one tavro_net extension, found {members}")
                    return 1
                library = Path(wheel.extract(members[0], unpacked))
        else:
            library = path
        problems = library_violations(library, read_allowed())
    for problem in problems:
        print(f"{path.name}: {problem}")
    if not problems:
        print(f"{path.name}: stable ABI 3.8, exports {ENTRY_POINT} only")
    return 1 if problems else 0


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


def libpython_exports(python38: Path) -> Set[str]:
    libdir, library = subprocess.run(
        [str(python38), "-c", "import sysconfig as s; print(s.get_config_var('LIBDIR')); print(s.get_config_var('LDLIBRARY'))"],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    return dynamic_symbols(Path(libdir) / library, defined=True)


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
    allowed = limited_header_names(pythons38[0]) & libpython_exports(pythons38[0]) & manifest_names(newest)
    header = (
        "# Interpreter symbols an extension built for the CPython 3.8 stable ABI may import.\n"
        f"# Made by tools/check_abi.py --regenerate from {pythons38[0].parents[1].name}'s limited headers\n"
        f"# and libpython, and the stable-ABI manifest of {newest.parents[3].name}. One name a line.\n"
    )
    ALLOWED_LIST.write_text(header + "".join(f"{name}\n" for name in sorted(allowed)), encoding="ascii")
    print(f"{ALLOWED_LIST}: {len(allowed)} names")
    return 0


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("path", nargs="?", type=Path, help="the extension or a wheel holding it")
    group.add_argument("--regenerate", action="store_true", help="rebuild the list of allowed symbols")
    arguments = parser.parse_args(argv)
    return regenerate() if arguments.regenerate else check(arguments.path)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
