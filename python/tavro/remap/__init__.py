"""Remapping on the box: a TOML config of layers, tap-hold keys, combos, one-shot modifiers,
leader sequences, text and macros, read by ``load``, run over timed key events by
``simulate`` or an ``Engine``, and run on a box by a ``Remapper``. See docs/remap.md.
"""

from ._config import Config, load
from ._engine import Engine, HostReport
from ._errors import ConfigError
from ._runtime import Remapper
from ._simulate import Simulation, simulate

__all__ = ["load", "simulate", "Remapper", "ConfigError", "Config", "Engine", "HostReport", "Simulation"]

for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
