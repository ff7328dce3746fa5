"""MkDocs hooks of the docs site: README.md, as it is in the repository, is the site's home page.

Its links into docs/ are written from the repository's root (docs/high_level.md); on the site, the home
page sits beside those pages, so they lose their docs/ prefix there.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

from mkdocs.structure.files import File, Files

ROOT = Path(__file__).resolve().parents[1]
HOME = "index.md"
DOCS_LINK = re.compile(r"\]\(docs/")


def on_files(files: Files, config: Any) -> Files:
    files.append(File.generated(config, HOME, abs_src_path=str(ROOT / "README.md")))
    return files


def on_page_markdown(markdown: str, page: Any, config: Any, files: Files) -> str:
    if page.file.src_uri == HOME:
        return DOCS_LINK.sub("](", markdown)
    return markdown
