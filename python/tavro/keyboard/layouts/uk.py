"""English (UK): Windows' "United Kingdom".

Against US: ``"`` on shift+2, ``£`` on shift+3, ``@`` on shift+``'``, ``#`` and ``~``
on the key left of Enter (HID 0x32), ``\\`` and ``|`` on the key left of Z (0x64),
``¬`` on shift+`` ` ``, ``€`` on AltGr+4 and acute vowels on AltGr. No dead keys.
X11's layout puts ``|`` on AltGr+`` ` `` where Windows has ``¦``, and dead keys on
AltGr; this is the Windows one.
"""

from __future__ import annotations

from ..layout import Layout
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  `   ¬   ¦
0x1E  1   !
0x1F  2   "
0x20  3   £
0x21  4   $   €
0x22  5   %
0x23  6   ^
0x24  7   &
0x25  8   *
0x26  9   (
0x27  0   )
0x2D  -   _
0x2E  =   +
0x2F  [   {
0x30  ]   }
0x32  #   ~
0x33  ;   :
0x34  '   @
0x64  \   |
0x36  ,   <
0x37  .   >
0x38  /   ?
0x04  a   A   á   Á
0x08  e   E   é   É
0x0C  i   I   í   Í
0x12  o   O   ó   Ó
0x18  u   U   ú   Ú
""")


def layout(name: str) -> Layout:
    return build(name, ROWS)
