"""The docs site (mkdocs.yml) builds with warnings as errors, its home page is the README, and its `tavro`
reference has every public name."""

from __future__ import annotations

import importlib
import re
import subprocess
import sys
from pathlib import Path
from typing import Iterator, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
REFERENCED = ["tavro", "tavro.aio", "tavro.remap", "tavro.fleet"]  # the modules docs/reference.md renders

try:
    import mkdocs  # noqa: F401
    import mkdocstrings  # noqa: F401
except ImportError:
    pytestmark = pytest.mark.skip(reason="mkdocs and mkdocstrings are not installed: pip install '.[docs]'")


@pytest.fixture(scope="module")
def site(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    folder = tmp_path_factory.mktemp("site")
    done = subprocess.run(
        [sys.executable, "-m", "mkdocs", "build", "--strict", "--config-file", str(ROOT / "mkdocs.yml"),
         "--site-dir", str(folder)],
        capture_output=True, text=True, timeout=110, cwd=ROOT,
    )
    assert done.returncode == 0, done.stderr
    assert "WARNING" not in done.stderr, done.stderr
    yield folder


def anchors(page: Path) -> List[str]:
    return re.findall(r'id="([\w.]+)"', page.read_text(encoding="utf-8"))


def test_every_page_of_docs_is_on_the_site(site: Path) -> None:
    pages = sorted(path.stem for path in (ROOT / "docs").glob("*.md"))
    assert [name for name in pages if not (site / name / "index.html").is_file()] == []


def test_the_home_page_is_the_readme_with_its_links_to_the_pages_beside_it(site: Path) -> None:
    home = (site / "index.html").read_text(encoding="utf-8")
    first_paragraph = (ROOT / "README.md").read_text(encoding="utf-8").split("\n\n")[1].split("\n")[0]
    assert first_paragraph.split("`")[0] in home
    assert 'href="high_level/"' in home and 'href="docs/' not in home


def test_the_tavro_reference_has_every_public_name_and_nothing_private(site: Path) -> None:
    found = set(anchors(site / "reference" / "index.html"))
    for name in REFERENCED:
        module = importlib.import_module(name)
        missing = [public for public in module.__all__ if f"{name}.{public}" not in found]
        assert missing == [], name
    session_methods = [name for name in vars(importlib.import_module("tavro").Session) if not name.startswith("_")]
    assert [name for name in session_methods if f"tavro.Session.{name}" not in found] == []
    assert [anchor for anchor in found if re.search(r"\._[a-z]", anchor)] == []
