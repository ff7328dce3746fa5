"""The 'fleet' extra installs Ray only where Ray has a wheel, so that it never breaks an install."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover
    import tomli as tomllib

packaging_markers = pytest.importorskip("packaging.markers", reason="packaging reads the requirement's markers")
packaging_requirements = pytest.importorskip("packaging.requirements")

ROOT = Path(__file__).resolve().parents[2]
LINUX = {"sys_platform": "linux", "platform_machine": "x86_64", "platform_system": "Linux"}


def fleet_requirement():  # type: ignore[no-untyped-def]
    extras = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["optional-dependencies"]
    (line,) = extras["fleet"]
    return packaging_requirements.Requirement(line)


@pytest.mark.parametrize(
    "python, machine, installs",
    [
        ("3.8", LINUX, False),  # no Ray wheel: the extra installs nothing
        ("3.9", LINUX, True),
        ("3.13", LINUX, True),
        ("3.14", LINUX, False),
        ("3.11", dict(LINUX, platform_machine="i686"), False),
        ("3.11", {"sys_platform": "darwin", "platform_machine": "arm64", "platform_system": "Darwin"}, True),
        ("3.11", {"sys_platform": "darwin", "platform_machine": "x86_64", "platform_system": "Darwin"}, False),
        ("3.11", {"sys_platform": "win32", "platform_machine": "AMD64", "platform_system": "Windows"}, True),
    ],
)
def test_ray_is_asked_for_only_where_it_has_a_wheel(python: str, machine: dict, installs: bool) -> None:
    requirement = fleet_requirement()
    assert requirement.name == "ray" and str(requirement.specifier).startswith("==")
    environment = dict(machine, python_version=python, python_full_version=f"{python}.0")
    assert requirement.marker.evaluate(environment) is installs
