"""Spanish (Spain): Windows' "Spanish".

``ñ`` right of L, ``ç`` left of Enter, dead `` ` `` (``^`` with shift) right of P and
dead ``´`` (``¨`` with shift) right of Ñ; ``º ª`` left of 1, ``' ?`` and ``¡ ¿`` right
of 0; ``\\|@#~€¬[]{}`` on AltGr. X11's "Spanish" puts a dead ``~`` on AltGr+Ñ and
more on AltGr; this is the Windows one.
"""

from __future__ import annotations

from ..layout import Layout
from ._accents import ACUTE, CIRCUMFLEX, DIAERESIS, GRAVE
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  º   ª   \
0x1E  1   !   |
0x1F  2   "   @
0x20  3   ·   #
0x21  4   $   ~
0x22  5   %
0x23  6   &   ¬
0x24  7   /
0x25  8   (
0x26  9   )
0x27  0   =
0x2D  '   ?
0x2E  ¡   ¿
0x08  e   E   €
0x2F  `*  ^*  [
0x30  +   *   ]
0x33  ñ   Ñ
0x34  ´*  ¨*  {
0x32  ç   Ç   }
0x64  <   >
0x36  ,   ;
0x37  .   :
0x38  -   _
""")

COMPOSITIONS = {"`": GRAVE, "^": CIRCUMFLEX, "´": ACUTE, "¨": DIAERESIS}


def layout(name: str) -> Layout:
    return build(name, ROWS, COMPOSITIONS)
