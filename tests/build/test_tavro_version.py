"""tavro and tavro_sim report the version of the distribution that installed them."""

from __future__ import annotations

import re
from importlib.metadata import version
from pathlib import Path

import tavro
import tavro_sim

PYPROJECT = Path(__file__).resolve().parents[2] / "pyproject.toml"


def test_both_companions_carry_the_installed_distribution_s_version() -> None:
    match = re.search(r'(?m)^version = "([^"]+)"$', PYPROJECT.read_text(encoding="utf-8"))
    assert match is not None
    assert tavro.__version__ == tavro_sim.__version__ == version("tavro_net") == match.group(1)


def test_the_changelog_has_the_version_and_the_license_file_the_license() -> None:
    root = PYPROJECT.parent
    declared = re.search(r'(?m)^version = "([^"]+)"$', PYPROJECT.read_text(encoding="utf-8"))
    license = re.search(r'(?m)^license = \{ text = "([^"]+)" \}$', PYPROJECT.read_text(encoding="utf-8"))
    assert declared is not None and license is not None
    headings = re.findall(r"(?m)^## (\S+)", (root / "CHANGELOG.md").read_text(encoding="utf-8"))
    assert headings[:2] == ["Unreleased", declared.group(1)]  # the newest release is the one declared
    assert (root / "LICENSE").read_text(encoding="utf-8").startswith(f"{license.group(1)} License\n")
