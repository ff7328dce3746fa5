"""docs/remap.md runs as written: each Python block on its own, each TOML block loads, and the page names
every setting, action and decision mode the config reader knows."""

from __future__ import annotations

import re
from pathlib import Path
from typing import List

import pytest

from support.remap_configs import EXAMPLE
from tavro.remap import load
from tavro.remap import _actions, _config

PAGE = Path(__file__).resolve().parents[2] / "docs" / "remap.md"


def blocks(language: str) -> List[str]:
    return re.findall(rf"(?ms)^```{language}\n(.*?)^```", PAGE.read_text(encoding="utf-8"))


DOCUMENTED_BOX = '"192.168.2.188", 8808'


@pytest.mark.parametrize("index", range(len(blocks("python"))))
def test_each_python_block_runs(index: int) -> None:
    code = blocks("python")[index]
    if DOCUMENTED_BOX in code:
        # tests/docs/test_doc_blocks.py runs it with the software box put in for the documented one
        pytest.skip("a block for the documented box")
    exec(compile(code, f"{PAGE.name} python block {index}", "exec"), {"__name__": "__remap_page__"})


def test_the_page_has_python_blocks_and_its_config_is_the_example() -> None:
    assert len(blocks("python")) >= 3
    configs = blocks("toml")
    assert configs == [EXAMPLE]
    for config in configs:
        load(config)


def test_the_page_names_every_setting_action_and_mode() -> None:
    text = PAGE.read_text(encoding="utf-8")
    for name in (*_config._SETTINGS, *_config._MOUSE, *_config._LEADER, *_actions.MODES, _config.FALLTHROUGH):
        assert f"`{name}" in text, name
    for prefix in ("layer:", "toggle:", "oneshot:", "text:", "macro:", "none"):
        assert f'`"{prefix}' in text, prefix
    limits = (_config.MAX_CONFIG_BYTES, _config.MAX_DEPTH, _config.MAX_LAYERS, _config.MAX_COMBOS,
              _config.MAX_SEQUENCES, _config.MAX_SEQUENCE_KEYS, _actions.MAX_CHORD_KEYS, _actions.MAX_MACRO_CHORDS,
              _actions.MAX_TEXT_CHARACTERS, _config.MAX_CURVE_POINTS)
    for number in limits:
        assert f"{number:,}" in text, number
