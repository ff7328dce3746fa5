"""The box's physical reports for ``asyncio``: see ``tavro.physical.aio``.

Imported only when asked for (``tavro.aio`` or ``import tavro.aio``), so that
``import tavro`` does not import ``asyncio``.
"""

from .physical.aio import DEFAULT_MAXSIZE, Events

__all__ = ["Events", "DEFAULT_MAXSIZE"]

Events.__module__ = __name__  # tavro.aio.Events in reprs and pickles, as programs spell it
