"""A tool under tools/, loaded from its file for the test that checks it.

Only the tool comes in: the test puts no folder of tools/ on sys.path, and
no helper crosses between tests/ and tools/.
"""

from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType

TOOLS_DIR = Path(__file__).resolve().parents[2] / "tools"


def load_tool(relative_path: str) -> ModuleType:
    """The module in tools/relative_path, run once and kept under its own name."""
    path = TOOLS_DIR / relative_path
    name = path.stem
    if name in sys.modules and getattr(sys.modules[name], "__file__", None) == str(path):
        return sys.modules[name]
    found = importlib.util.spec_from_file_location(name, path)
    assert found is not None and found.loader is not None, path
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module  # dataclasses look their module up by name while the file runs
    found.loader.exec_module(module)
    return module
