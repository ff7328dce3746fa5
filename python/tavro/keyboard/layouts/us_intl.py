"""US English, international: Windows' "United States-International".

The US keys, with dead keys on ``'`` (acute; ``"`` with shift, diaeresis),
`` ` `` (grave; ``~`` with shift, tilde) and shift+6 (``^``), and accented letters
and symbols on AltGr. ``'``, ``"``, `` ` ``, ``~`` and ``^`` themselves are typed as
their dead key then space. Where X11's "English (US, intl., with dead keys)"
differs (AltGr+``'`` is ``'`` there, ``´`` here; ``'`` then ``c`` is ``ć`` there,
``ç`` here), this is the Windows one.
"""

from __future__ import annotations

from .._us_legends import US_LEGENDS
from ..layout import Layout
from ._accents import ACUTE, CIRCUMFLEX, DIAERESIS, GRAVE, TILDE
from ._legend import build, grid

#      alone shift AltGr shift+AltGr
ROWS = grid(r"""
0x35  `*  ~*
0x1E  1   !   ¡   ¹
0x1F  2   @   ²
0x20  3   #   ³
0x21  4   $   ¤   £
0x22  5   %   €
0x23  6   ^*  ¼
0x24  7   &   ½
0x25  8   *   ¾
0x26  9   (   ‘
0x27  0   )   ’
0x2D  -   _   ¥
0x2E  =   +   ×   ÷
0x14  q   Q   ä   Ä
0x1A  w   W   å   Å
0x08  e   E   é   É
0x15  r   R   ®
0x17  t   T   þ   Þ
0x1C  y   Y   ü   Ü
0x18  u   U   ú   Ú
0x0C  i   I   í   Í
0x12  o   O   ó   Ó
0x13  p   P   ö   Ö
0x2F  [   {   «
0x30  ]   }   »
0x31  \   |   ¬   ¦
0x64  \   |
0x04  a   A   á   Á
0x16  s   S   ß   §
0x07  d   D   ð   Ð
0x0F  l   L   ø   Ø
0x33  ;   :   ¶   °
0x34  '*  "*  ´   ¨
0x1D  z   Z   æ   Æ
0x06  c   C   ©   ¢
0x11  n   N   ñ   Ñ
0x10  m   M   µ
0x36  ,   <   ç   Ç
0x38  /   ?   ¿
""")

COMPOSITIONS = {
    "'": ACUTE + " cç CÇ",
    '"': DIAERESIS,
    "`": GRAVE,
    "~": TILDE,
    "^": CIRCUMFLEX,
}


def layout(name: str) -> Layout:
    return build(name, ROWS, COMPOSITIONS, base=[(key, (plain, shifted)) for key, plain, shifted in US_LEGENDS])
