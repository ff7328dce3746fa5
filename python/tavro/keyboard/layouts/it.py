"""Italian (Italy): Windows' "Italian".

``è é`` right of P, ``ò ç``, ``à °`` and ``ù §`` right of L, ``ì ^`` right of 0 and
``\\ |`` left of 1; ``[ ]`` on AltGr+è and AltGr++, ``{ }`` with shift too, ``@`` and
``#`` on AltGr+ò and AltGr+à, ``€`` on AltGr+E. There are no dead keys: ``~``,
`` ` `` and capitals with accents cannot be typed, as on the Windows layout.
X11's "Italian" has them on AltGr; this is the Windows one.
"""

from __future__ import annotations

from ..layout import Layout
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  \   |
0x1E  1   !
0x1F  2   "
0x20  3   £
0x21  4   $
0x22  5   %
0x23  6   &
0x24  7   /
0x25  8   (
0x26  9   )
0x27  0   =
0x2D  '   ?
0x2E  ì   ^
0x08  e   E   €
0x2F  è   é   [   {
0x30  +   *   ]   }
0x33  ò   ç   @
0x34  à   °   #
0x32  ù   §
0x64  <   >
0x36  ,   ;
0x37  .   :
0x38  -   _
""")


def layout(name: str) -> Layout:
    return build(name, ROWS)
