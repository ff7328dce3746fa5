"""German (Germany), QWERTZ: Windows' "German".

Z and Y swapped, ``ß`` right of 0, umlauts right of P and L, dead ``^`` left of 1
and dead ``´`` (`` ` `` with shift) left of Backspace; ``@``, ``€``, ``µ``, ``{[]}\\~|``
and ``²³`` on AltGr. ``^``, ``´`` and `` ` `` themselves are typed as their dead key
then space. X11's "German" has the same keys with many more AltGr symbols
(and more dead keys on AltGr); this is the Windows one.
"""

from __future__ import annotations

from ..layout import Layout
from ._accents import ACUTE, CIRCUMFLEX, GRAVE
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  ^*  °
0x1E  1   !
0x1F  2   "   ²
0x20  3   §   ³
0x21  4   $
0x22  5   %
0x23  6   &
0x24  7   /   {
0x25  8   (   [
0x26  9   )   ]
0x27  0   =   }
0x2D  ß   ?   \
0x2E  ´*  `*
0x14  q   Q   @
0x08  e   E   €
0x1C  z   Z
0x2F  ü   Ü
0x30  +   *   ~
0x33  ö   Ö
0x34  ä   Ä
0x32  #   '
0x64  <   >   |
0x1D  y   Y
0x10  m   M   µ
0x36  ,   ;
0x37  .   :
0x38  -   _
""")

COMPOSITIONS = {"^": CIRCUMFLEX, "´": ACUTE, "`": GRAVE}


def layout(name: str) -> Layout:
    return build(name, ROWS, COMPOSITIONS)
