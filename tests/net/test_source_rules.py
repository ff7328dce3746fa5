"""Rules of the C++ sources that no compiler checks.

A monitor's delivery thread may be ended by the interpreter inside any call
into Python while it finalizes; the unwinding runs the destructors of every
frame on the thread's stack, without the interpreter lock. Code that runs on
that thread therefore holds Python objects in plain pointers (a Ref would
release its object during the unwinding) and has no noexcept frame (the
unwinding would end the process there)."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

SOURCES = Path(__file__).resolve().parents[2] / "src"


def code_of(text: str) -> str:
    """The text without its comments and string literals."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    return re.sub(r"//[^\n]*", " ", text)


def function_body(text: str, name: str) -> str:
    start = text.index("{", re.search(rf"\b{name}\(", text).start())  # type: ignore[union-attr]
    depth = 0
    for end in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[end], 0)
        if depth == 0:
            return text[start : end + 1]
    raise AssertionError(f"{name} has no end")


DELIVERY_THREAD_CODE = [
    pytest.param(lambda: code_of((SOURCES / "module/monitor_delivery.cpp").read_text()), id="monitor_delivery.cpp"),
    pytest.param(lambda: code_of((SOURCES / "module/exit_forwarding.cpp").read_text()), id="exit_forwarding.cpp"),
    *(
        pytest.param(lambda name=name: function_body(code_of((SOURCES / "module/records.cpp").read_text()), name), id=name)
        for name in ("make_report_arguments", "reuse_report_arguments")
    ),
]


@pytest.mark.parametrize("code", DELIVERY_THREAD_CODE)
def test_delivery_thread_code_holds_no_ref_and_no_noexcept(code: object) -> None:
    text = code()  # type: ignore[operator]
    assert "Py_" in text  # the right code was found
    assert re.findall(r"\bRef\b|\bnoexcept\b|\bguarded\b", text) == []
