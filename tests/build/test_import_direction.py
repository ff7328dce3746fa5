"""Imports point one way: tests use the product and the tools they check,
nothing outside tests/ uses the tests' helpers, and a test loads a tool
from its file (support.tools.load_tool) rather than putting tools/ on its path."""

from __future__ import annotations

import ast
import re
from pathlib import Path
from typing import Iterator, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
OUTSIDE = ["tools", "bench", "python", "examples", "fuzz"]
# Top-level names a program would import from tests/: its helper package and any module in a test folder.
TEST_MODULES = {"support", *(path.stem for path in TESTS.rglob("*.py") if "support" not in path.parts)}
PATH_INSERT = re.compile(r"sys\.path\.(?:insert|append)\((?P<args>[^\n]*)")


def python_files(folder: Path) -> Iterator[Path]:
    # the build tree at the top holds generated and downloaded code; tests/build/ is tests
    yield from (path for path in sorted(folder.rglob("*.py")) if path.relative_to(ROOT).parts[0] != "build")


def imported_names(path: Path) -> List[str]:
    """The top-level module of every import in the file, inside functions and strings' programs aside."""
    names = []
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            names += [alias.name.split(".")[0] for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.append(node.module.split(".")[0])
    return names


@pytest.mark.parametrize("folder", OUTSIDE)
def test_nothing_outside_the_tests_imports_their_helpers(folder: str) -> None:
    offenders = []
    for path in python_files(ROOT / folder):
        crossing = sorted(set(imported_names(path)) & TEST_MODULES)
        inserted = [match.group("args") for match in PATH_INSERT.finditer(path.read_text())]
        on_path = [args for args in inserted if "tests" in args.lower()]
        if crossing or on_path:
            offenders.append(f"{path.relative_to(ROOT)}: {crossing or on_path}")
    assert offenders == []


def test_tests_load_tools_from_their_files_only() -> None:
    offenders = [
        str(path.relative_to(ROOT))
        for path in python_files(TESTS)
        if any("tools" in match.group("args").lower() for match in PATH_INSERT.finditer(path.read_text()))
    ]
    assert offenders == []


def test_the_rule_sees_a_crossing(tmp_path: Path) -> None:
    program = tmp_path / "tool.py"
    program.write_text("import sys\nsys.path.insert(0, 'tests')\nfrom support.layout import MAC\n")
    assert imported_names(program) == ["sys", "support"]
    assert "support" in TEST_MODULES
    assert [match.group("args") for match in PATH_INSERT.finditer(program.read_text())] == ["0, 'tests')"]
