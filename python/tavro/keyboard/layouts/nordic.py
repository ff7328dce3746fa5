"""Swedish, Norwegian and Danish: Windows' "Swedish", "Norwegian" and "Danish".

The three share most keys: ``å`` right of P, then a key with dead ``¨``, ``^``
(shift) and ``~`` (AltGr); ``' *`` left of Enter; ``" # ¤`` over 2 to 4 with ``@ £ $``
on AltGr, ``€`` on AltGr+5 and AltGr+E, ``{[]}`` on AltGr+7 to 0. They differ in
the two letters right of L (``ö ä``, ``ø æ``, ``æ ø``), the keys left of 1, right
of 0 and left of Backspace (where ``\\``, ``|`` and the dead ``´`` and `` ` `` are)
and what AltGr types on the key left of Z. Finnish uses the Swedish layout.
X11's versions have more on AltGr; these are the Windows ones.
"""

from __future__ import annotations

from typing import Dict, List

from ..layout import Layout
from ._accents import ACUTE, CIRCUMFLEX, DIAERESIS, GRAVE, TILDE
from ._legend import Row, build, grid

#      alone shift AltGr shift+AltGr
SHARED = grid(r"""
0x1E  1   !
0x1F  2   "   @
0x20  3   #   £
0x21  4   ¤   $
0x22  5   %   €
0x23  6   &
0x24  7   /   {
0x25  8   (   [
0x26  9   )   ]
0x27  0   =   }
0x08  e   E   €
0x2F  å   Å
0x30  ¨*  ^*  ~*
0x32  '   *
0x10  m   M   µ
0x36  ,   ;
0x37  .   :
0x38  -   _
""")

OWN: Dict[str, List[Row]] = {
    "se": grid(r"""
0x35  §   ½
0x2D  +   ?   \
0x2E  ´*  `*
0x33  ö   Ö
0x34  ä   Ä
0x64  <   >   |
"""),
    "no": grid(r"""
0x35  |   §
0x2D  +   ?
0x2E  \   `*  ´*
0x33  ø   Ø
0x34  æ   Æ
0x64  <   >
"""),
    "dk": grid(r"""
0x35  ½   §
0x2D  +   ?
0x2E  ´*  `*  |
0x33  æ   Æ
0x34  ø   Ø
0x64  <   >   \
"""),
}

COMPOSITIONS = {"´": ACUTE, "`": GRAVE, "¨": DIAERESIS, "^": CIRCUMFLEX, "~": TILDE}


def layout(name: str) -> Layout:
    return build(name, [*OWN[name], *SHARED], COMPOSITIONS)
