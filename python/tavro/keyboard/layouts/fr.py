"""French (France), AZERTY: Windows' "French".

A and Q, Z and W swapped, M right of L; the digits are on shift, with
``&é"'(-è_çà`` alone; dead ``^`` (``¨`` with shift) right of P; dead ``~`` and
`` ` `` on AltGr+2 and AltGr+7; ``#{[|\\^@]}`` on AltGr across the top row and
``€`` on AltGr+E. Capitals with accents come from the dead keys (``Ê``, ``È``,
``À``); É and Ç cannot be typed, as on the Windows layout. X11's "French" has
more on AltGr (and ``É`` nowhere either); this is the Windows one.
"""

from __future__ import annotations

from ..layout import Layout
from ._accents import CIRCUMFLEX, DIAERESIS, GRAVE, TILDE
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  ²
0x1E  &   1
0x1F  é   2   ~*
0x20  "   3   #
0x21  '   4   {
0x22  (   5   [
0x23  -   6   |
0x24  è   7   `*
0x25  _   8   \
0x26  ç   9   ^
0x27  à   0   @
0x2D  )   °   ]
0x2E  =   +   }
0x14  a   A
0x1A  z   Z
0x08  e   E   €
0x2F  ^*  ¨*
0x30  $   £   ¤
0x04  q   Q
0x33  m   M
0x34  ù   %
0x32  *   µ
0x64  <   >
0x1D  w   W
0x10  ,   ?
0x36  ;   .
0x37  :   /
0x38  !   §
""")

COMPOSITIONS = {"^": CIRCUMFLEX, "¨": DIAERESIS, "~": TILDE, "`": GRAVE}


def layout(name: str) -> Layout:
    return build(name, ROWS, COMPOSITIONS)
