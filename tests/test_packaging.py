"""The installed extension keeps to the stable ABI of CPython 3.8 (tools/check_abi.py)."""

from __future__ import annotations

import shutil
import sys
from pathlib import Path
from typing import Optional

import pytest

import tavro_net

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import check_abi  # noqa: E402

needs_binutils = pytest.mark.skipif(
    shutil.which("nm") is None or shutil.which("readelf") is None, reason="binutils are not installed"
)


@needs_binutils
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
