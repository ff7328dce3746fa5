"""What the common dead keys make of the letters they combine with, as Windows composes them.

Each layout picks the dead keys it has; a layout whose dead key composes
differently spells its own pairs out instead.
"""

ACUTE = "aá eé ií oó uú yý AÁ EÉ IÍ OÓ UÚ YÝ"
GRAVE = "aà eè iì oò uù AÀ EÈ IÌ OÒ UÙ"
CIRCUMFLEX = "aâ eê iî oô uû AÂ EÊ IÎ OÔ UÛ"
DIAERESIS = "aä eë iï oö uü yÿ AÄ EË IÏ OÖ UÜ"
TILDE = "aã nñ oõ AÃ NÑ OÕ"
