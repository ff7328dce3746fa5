"""docs/api.md is what tools/gen_api_docs.py makes from the installed module, and covers all of it;
the stubs' docstrings are its summaries."""

from __future__ import annotations

import ast
import sys
from pathlib import Path
from typing import Dict, Optional

import pytest

import tavro_net

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import gen_api_docs  # noqa: E402

# CPython 3.8 and 3.9 drop a class's text signature (PyType_FromSpec strips it from the docstring).
needs_class_signatures = pytest.mark.skipif(
    sys.version_info < (3, 10), reason="this interpreter drops the constructors' text signatures"
)


@pytest.fixture(scope="module")
def reference() -> str:
    return gen_api_docs.render()


@needs_class_signatures
def test_committed_reference_is_current(reference: str) -> None:
    committed = gen_api_docs.OUTPUT.read_text(encoding="utf-8")
    assert committed == reference, "docs/api.md is stale: run python tools/gen_api_docs.py"


@needs_class_signatures
def test_reference_lists_every_member_once(reference: str) -> None:
    for cls in (tavro_net.TavroNetClient, tavro_net.TavroNetMonitor):
        for name in (n for n in vars(cls) if not n.startswith("_")):
            assert reference.count(f"| `{name}(") == 1, name
    for name in ("TavroNetClient(ip, port, mac)", "TavroNetMonitor(port, callback)", "xxtea_encrypt(data, key)"):
        assert reference.count(f"| `{name}` |") == 1, name
    for record in (tavro_net.HardMouse, tavro_net.HardKeyboard):
        assert f"`{record.__name__}`: " in reference
    keys = [name for name in tavro_net.__all__ if name.startswith("KEY_")]
    assert len(keys) == 229
    for name in keys:
        assert reference.count(f"| `{name}` | 0x{getattr(tavro_net, name):02X} |") == 1, name


@pytest.mark.parametrize(
    ("doc", "line"),
    [
        ("鼠标左键控制\nisdown :0松开 ，1按下\n返回值：0正常执行，其他值异常。\nSet mouse left button state.",
         "Set mouse left button state."),
        ("鼠标移动\nx, y: relative movement\nMove the mouse.\nNote: later.", "Move the mouse."),
        ("鼠标滚轮控制 (加密)", None),
        ("", None),
        (None, None),
    ],
)
def test_summary_is_the_first_english_sentence_line(doc: Optional[str], line: Optional[str]) -> None:
    assert gen_api_docs.english_line(doc) == line


def test_member_without_any_summary_stops_the_generator() -> None:
    with pytest.raises(SystemExit, match="brand_new has no English docstring line"):
        gen_api_docs.Summaries()("brand_new", "只有中文")


STUBS = Path(__file__).resolve().parents[1] / "python" / "tavro_net-stubs" / "__init__.pyi"


def paragraphs(text: str) -> str:
    """The text with each paragraph's line breaks and runs of spaces made single spaces."""
    return "\n\n".join(" ".join(paragraph.split()) for paragraph in text.split("\n\n"))


def docstrings_in_stubs() -> Dict[str, str]:
    found: Dict[str, str] = {}
    for node in ast.parse(STUBS.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef):
            members = [(node.name, node)] + [
                (f"{node.name}.{item.name}", item) for item in node.body if isinstance(item, ast.FunctionDef)
            ]
        elif isinstance(node, ast.FunctionDef):
            members = [(node.name, node)]
        else:
            continue
        for key, member in members:
            doc = ast.get_docstring(member)
            if doc is not None:
                found[key] = paragraphs(doc)
    return found


def test_stub_docstrings_are_the_reference_s_summaries_and_notes() -> None:
    expected = {key: paragraphs(text) for key, text in gen_api_docs.stub_docstrings().items()}
    assert docstrings_in_stubs() == expected


def test_the_display_format_is_in_the_reference_and_the_stubs() -> None:
    for fact in ("low byte first", "row by row from the top row", "40960", "20480", "red in bits 15 to 11"):
        assert fact in gen_api_docs.DISPLAY_NOTE
    assert gen_api_docs.DISPLAY_NOTE in gen_api_docs.OUTPUT.read_text(encoding="utf-8")
    assert paragraphs(gen_api_docs.DISPLAY_NOTE) in docstrings_in_stubs()["TavroNetClient.lcd_picture"]
def test_readme_quotes_the_monitor_bounds_the_sources_set() -> None:
    facts = gen_api_docs.monitor_facts()
    things_worth_knowing = (gen_api_docs.ROOT / "README.md").read_text(encoding="utf-8").split("Things worth knowing")[1]
    for text in (f"{facts['queue']:,} reports", f"within {facts['main_thread_s']} s", f"about {facts['exit_wait_s']} s"):
        assert text in things_worth_knowing.replace("\n  ", " "), text
