"""The layout tables against the ones X11 ships, where this machine has them.

X11's keyboard data (``/usr/share/X11/xkb/symbols``, and ``keysymdef.h`` for
what each key symbol types) is an independent record of the same layouts.
The tables follow Windows where the two differ; those places are listed
below, each with its reason, and every other key must type on each level
what X11 says it types.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import pytest
import tavro
from tavro import Key

SYMBOLS = Path("/usr/share/X11/xkb/symbols")
KEYSYMDEF = Path("/usr/include/X11/keysymdef.h")
pytestmark = pytest.mark.skipif(
    not (SYMBOLS.is_dir() and KEYSYMDEF.is_file()), reason="X11's keyboard data is not installed"
)

# X11's names for the keys, as HID usages (the ISO key left of Enter is 0x32, except on us-intl's ANSI board).
USAGES = {
    "TLDE": 0x35, "AE11": 0x2D, "AE12": 0x2E, "AD11": 0x2F, "AD12": 0x30, "AC10": 0x33, "AC11": 0x34,
    "BKSL": 0x32, "AB08": 0x36, "AB09": 0x37, "AB10": 0x38, "LSGT": 0x64,
    **{f"AE{n:02d}": 0x1E + n - 1 for n in range(1, 11)},
    **{f"AD{n:02d}": usage for n, usage in enumerate([0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13], 1)},
    **{f"AC{n:02d}": usage for n, usage in enumerate([0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F], 1)},
    **{f"AB{n:02d}": usage for n, usage in enumerate([0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10], 1)},
}
DEAD = {"dead_circumflex": "^", "dead_acute": "´", "dead_grave": "`", "dead_diaeresis": "¨", "dead_tilde": "~"}
SOURCES = {
    "uk": ("gb", "basic"), "de": ("de", "basic"), "fr": ("fr", "basic"), "es": ("es", "basic"),
    "it": ("it", "basic"), "se": ("se", "basic"), "no": ("no", "basic"), "dk": ("dk", "basic"),
    "us-intl": ("us", "intl"),
}
LEVELS = ((), (Key.LEFTSHIFT,), (Key.RIGHTALT,), (Key.LEFTSHIFT, Key.RIGHTALT))

# (layout, X11 key, level): why the table differs from X11 there.
WINDOWS_DIFFERS = {
    ("uk", "TLDE", 2): "Windows has a broken bar on AltGr+`, X11 a bar",
    **{("uk", key, level): "Windows has acute vowels on AltGr" for key in ("AD03", "AD07", "AD08", "AD09", "AC01")
       for level in (2, 3)},
    ("fr", "TLDE", 1): "Windows types nothing with shift on the ² key",
    ("fr", "AE02", 2): "Windows' tilde on AltGr+2 is a dead key",
    ("fr", "AE07", 2): "Windows' grave on AltGr+7 is a dead key",
    ("no", "AE05", 2): "Windows has the euro sign on AltGr+5",
    ("dk", "AE05", 2): "Windows has the euro sign on AltGr+5",
    ("us-intl", "AC11", 2): "Windows types a spacing acute on AltGr+', X11 an apostrophe",
    ("us-intl", "AC11", 3): "Windows types a diaeresis on shift+AltGr+', X11 a double quote",
}


def _keysyms() -> Dict[str, str]:
    found: Dict[str, str] = {}
    for line in KEYSYMDEF.read_text(encoding="latin-1").splitlines():
        match = re.match(r"#define XK_(\w+)\s+0x[0-9a-fA-F]+\s*/\*\s*U\+([0-9A-Fa-f]+)", line)
        if match:
            found[match.group(1)] = chr(int(match.group(2), 16))
    return found


def _sections(name: str) -> Dict[str, str]:
    text = re.sub(r"//.*", "", (SYMBOLS / name).read_text(encoding="utf-8"))
    return {match.group(1): match.group(2) for match in re.finditer(r'xkb_symbols\s+"([^"]+)"\s*\{(.*?)\n\};', text, re.S)}


def x11_keys(name: str, section: str) -> Dict[str, List[str]]:
    """Each key's symbols, level by level, following includes (levels 3 and up switches and keypads aside)."""
    keys: Dict[str, List[str]] = {}
    for item in re.finditer(r'include\s+"([^"(]+)(?:\(([^)]+)\))?"|key\s+<(\w+)>\s*\{([^}]*)\}', _sections(name)[section]):
        if item.group(1):
            if item.group(1) not in ("level3", "nbsp", "keypad", "kpdl"):
                keys.update(x11_keys(item.group(1), item.group(2) or next(iter(_sections(item.group(1))))))
        else:
            symbols = re.search(r"\[([^\]]*,[^\]]*)\]", item.group(4))  # the list of symbols, not "[Group1]"
            if symbols:
                keys[item.group(3)] = [part.strip() for part in symbols.group(1).split(",")]
    return keys


def typed(symbol: str, keysyms: Dict[str, str]) -> Optional[str]:
    """What a key symbol types: a character, ``"^*"`` for a dead circumflex, ``None`` for anything else."""
    if symbol in DEAD:
        return DEAD[symbol] + "*"
    if len(symbol) == 1:
        return symbol
    if re.fullmatch(r"U[0-9A-Fa-f]{4,5}", symbol):
        return chr(int(symbol[1:], 16))
    return keysyms.get(symbol)


def table_levels(layout: tavro.Layout) -> Dict[Tuple[int, Tuple[Key, ...]], str]:
    levels = {(int(stroke.key), stroke.modifiers): char for stroke, char in layout.legend.items()}
    for stroke, dead in layout.dead_keys.items():
        levels[(int(stroke.key), stroke.modifiers)] = dead.accent + "*"
    return levels


@pytest.mark.parametrize("layout", sorted(SOURCES))
def test_each_key_types_what_x11_says_except_where_windows_differs(layout: str) -> None:
    keysyms = _keysyms()
    mine = table_levels(tavro.get_layout(layout))
    compared, differences = 0, []
    for x11_name, symbols in x11_keys(*SOURCES[layout]).items():
        usage = USAGES.get(x11_name)
        if usage is None:
            continue
        usage = 0x31 if (layout, usage) == ("us-intl", 0x32) else usage
        for level, (modifiers, symbol) in enumerate(zip(LEVELS, symbols)):
            theirs, ours = typed(symbol, keysyms), mine.get((usage, modifiers))
            if theirs is None or (ours is None and level >= 2):
                continue  # X11 alone has the key's third or fourth level
            if (layout, x11_name, level) in WINDOWS_DIFFERS:
                continue
            if layout == "us-intl" and theirs in ("´*", "¨*"):
                theirs = {"´*": "'*", "¨*": '"*'}[theirs]  # the same dead keys, named by what they show alone
            compared += 1
            if theirs != ours:
                differences.append(f"{x11_name} level {level}: X11 {theirs!r}, table {ours!r}")
    assert differences == []
    assert compared >= 90  # the letters, digits and punctuation on at least two levels
