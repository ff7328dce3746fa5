"""Type aliases the rooms share."""

from __future__ import annotations

import os
from typing import Union

__all__ = ["PathLike"]

PathLike = Union[str, "os.PathLike[str]"]  # a file's name: what open() takes, less bytes
