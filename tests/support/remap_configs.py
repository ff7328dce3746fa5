"""Remapping configs the tests share: the example every user starts from, and a small home-row one."""

# The config the remapping guide starts from, written as a user writes it.
EXAMPLE = '''\
[settings]
tap_hold_ms = 200                 # default decision time for tap-hold
combo_ms = 40                     # keys pressed within this window form a combo
panic = "lctrl+space+esc"         # physical chord that stops remapping at once (default as here)
layout = "us"                     # the host's layout, for text actions

[main]                            # the base layer
capslock = "esc"                  # a key: the host sees esc instead
rightalt = "none"                 # swallowed
a = { tap = "a", hold = "lwin" }                         # tap-hold
f = { tap = "f", hold = "leftshift", mode = "permissive", tap_hold_ms = 180 }
space = { tap = "space", hold = "layer:nav" }            # momentary layer while held
scrolllock = "toggle:nav"                                # toggle a layer
rightshift = "oneshot:leftshift"                          # the next key gets shift
f13 = "text:Best regards,\\nAda"                           # types through the layout
f14 = "macro:ctrl+a ctrl+c"                               # chords in order

[layer.nav]                       # keys not listed fall through to [main]
h = "left"
j = "down"
k = "up"
l = "right"

[combo]
"j+k" = "esc"

[leader]                          # after the leader key, a sequence
key = "rctrl"
sequences = { "g m" = "text:Good morning" }

[mouse]
scale = 0.5                       # pointer speed; or curve = [[0, 0.5], [20, 1.0], [60, 2.0]] (speed in counts per report -> gain)
invert_y = false
side1 = "ctrl+c"                  # a button gives a key or chord
scroll_hold = "rightalt"          # while held, pointer motion scrolls instead
'''


def home_row(mode: str, **settings: int) -> str:
    """``f`` is f tapped and shift held, decided as ``mode`` says, with ``settings`` for it."""
    extra = "".join(f", {name} = {value}" for name, value in settings.items())
    return f'[main]\nf = {{ tap = "f", hold = "lshift", mode = "{mode}", tap_hold_ms = 200{extra} }}\n'


def tap(time_ms: int, key: str, held_ms: int = 10):
    """A key pressed at ``time_ms`` and released ``held_ms`` later, as two events."""
    return [(time_ms, key, True), (time_ms + held_ms, key, False)]
