"""Remapping on the box: a TOML config of layers, tap-hold keys, combos, one-shot modifiers,
leader sequences, text and macros, read by ``load`` and run over timed key events by
``simulate`` or an ``Engine``. See docs/remap.md.
"""

from ._config import Config, load
from ._engine import Engine, HostReport
from ._errors import ConfigError
from ._simulate import Simulation, simulate

__all__ = ["load", "simulate", "ConfigError", "Config", "Engine", "HostReport", "Simulation"]

for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
