"""The box's physical reports for ``asyncio``: see ``tavro.physical.aio``.

Imported only when asked for (``tavro.aio`` or ``import tavro.aio``), so that
``import tavro`` does not import ``asyncio``.
"""

from .physical.aio import Events

__all__ = ["Events"]
