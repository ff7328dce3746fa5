"""Typing on every built-in layout: what a host set to that layout shows is the text typed.

The software box's host model reads the reports through the same tables it
checks, so the keys of a few tell-tale characters per layout are written out
here by hand, as HID usages from the USB usage tables, not through tavro.
"""

from __future__ import annotations

import unicodedata
from typing import List, Sequence, Tuple

import pytest
import tavro
from tavro import Key, Stroke, type_text
from support.sessions import client, keyboard_reports, sim  # noqa: F401 (fixtures)

SHIFT, ALTGR, CTRL, ALT = 0x02, 0x40, 0x01, 0x04
ENTER, TAB, SPACE = 0x28, 0x2B, 0x2C

# A sentence per layout with its letters, AltGr symbols and dead keys.
SAMPLES = {
    "us": "Hello, World! (1+1=2) @home ~/x_y; \"quoted\" <tag> {a|b} [c\\d] 100% & $5 #1 ^2 `cmd`?",
    "us-intl": "Café déjà vu, naïve señor: l'été \"ok\" ^_^ ~tilde `grave` Ça ß ÿ ñ Õ 5€ ¿qué? ¡sí!",
    "uk": "Price: £5, \"quoted\" @ home #1 ~ \\ | € café ÁÉÍÓÚ ¬ ¦",
    "de": "Grüße aus Köln: 5€ @ [x] {y} \\ | ~ ^ ´ ` â é è Ý µ ² ³ ° § ÄÖÜ ß?",
    "fr": "Où est la bibliothèque ? À côté, 5€ @ # { } [ ] | \\ ~ ` ^ ê ë Ê Ë ñ ù % µ § £ ¤ ²",
    "es": "El niño comió piñata, ¿qué? ¡Sí! ç Ç 5€ @ # ~ [ ] { } ^ ` ´ ¨ ü º ª · ¬ | \\ Ñ",
    "it": "Perché è così? Là, più, 5€ @ # [ ] { } § ° ç £ ^ \\ |",
    "se": "Räksmörgås åt Öberg, 5€ @ £ $ { } [ ] \\ | ~ ^ ´ ` ¨ ê ñ ü ½ § ¤",
    "no": "Blåbærsyltetøy på Ærø, 5€ @ \\ | ´ ` ~ ^ ¨ ê ñ é § ¤ £ $",
    "dk": "Rødgrød med fløde på Ærø, 5€ @ \\ | ´ ` ~ ^ ¨ ê ñ é ½ § ¤",
}


def test_every_listed_layout_has_a_sample_and_layouts_lists_them() -> None:
    assert set(tavro.layouts()) >= set(SAMPLES)
    assert set(SAMPLES) == {"us", "us-intl", "uk", "de", "fr", "es", "it", "se", "no", "dk"}


@pytest.mark.parametrize("altgr", ["altgr", "ctrl+alt"])
@pytest.mark.parametrize("layout", sorted(SAMPLES))
def test_a_sample_sentence_reads_back_through_its_layout(sim, client, layout: str, altgr: str) -> None:
    type_text(client, SAMPLES[layout], layout=layout, altgr=altgr)
    assert sim.typed_text(layout) == SAMPLES[layout]
    state = sim.state()
    assert state.modifiers == 0 and state.keys == ()
    held_for_altgr = ALTGR if altgr == "altgr" else CTRL | ALT
    used = {modifiers for modifiers, _ in keyboard_reports(sim.log())}
    assert held_for_altgr in used or layout == "us"  # every sample but US needs AltGr somewhere


def reports_for(*strokes: Tuple[int, int]) -> List[Tuple[int, Tuple[int, ...]]]:
    """Each stroke (modifier bits, HID usage) as the two reports it is typed with."""
    reports: List[Tuple[int, Tuple[int, ...]]] = []
    for modifiers, usage in strokes:
        reports += [(modifiers, (usage,)), (0, ())]
    return reports


# Written out from the USB HID usage tables: 0x04 is A, 0x1D is Z, 0x1E..0x27 are 1..0, 0x2F/0x30 the keys
# right of P, 0x32 the key left of Enter on ISO keyboards, 0x33/0x34 the keys right of L, 0x35 the key left
# of 1, 0x64 the key left of Z; a dead key is typed first, then the base character (or space).
TELL_TALE = [
    ("de", "z", [(0, 0x1C)]),
    ("de", "y", [(0, 0x1D)]),
    ("de", "@", [(ALTGR, 0x14)]),
    ("de", "€", [(ALTGR, 0x08)]),
    ("de", "ß", [(0, 0x2D)]),
    ("de", "â", [(0, 0x35), (0, 0x04)]),
    ("de", "^", [(0, 0x35), (0, SPACE)]),
    ("de", "`", [(SHIFT, 0x2E), (0, SPACE)]),
    ("de", "|", [(ALTGR, 0x64)]),
    ("fr", "a", [(0, 0x14)]),
    ("fr", "q", [(0, 0x04)]),
    ("fr", "1", [(SHIFT, 0x1E)]),
    ("fr", "m", [(0, 0x33)]),
    ("fr", "ê", [(0, 0x2F), (0, 0x08)]),
    ("fr", "@", [(ALTGR, 0x27)]),
    ("fr", "È", [(ALTGR, 0x24), (SHIFT, 0x08)]),
    ("uk", "@", [(SHIFT, 0x34)]),
    ("uk", '"', [(SHIFT, 0x1F)]),
    ("uk", "#", [(0, 0x32)]),
    ("uk", "£", [(SHIFT, 0x20)]),
    ("uk", "~", [(SHIFT, 0x32)]),
    ("uk", "\\", [(0, 0x64)]),
    ("uk", "€", [(ALTGR, 0x21)]),
    ("us-intl", "'", [(0, 0x34), (0, SPACE)]),
    ("us-intl", '"', [(SHIFT, 0x34), (0, SPACE)]),
    ("us-intl", "é", [(ALTGR, 0x08)]),
    ("us-intl", "ã", [(SHIFT, 0x35), (0, 0x04)]),
    ("us-intl", "^", [(SHIFT, 0x23), (0, SPACE)]),
    ("es", "ñ", [(0, 0x33)]),
    ("es", "ç", [(0, 0x32)]),
    ("es", "@", [(ALTGR, 0x1F)]),
    ("es", "á", [(0, 0x34), (0, 0x04)]),
    ("es", "ü", [(SHIFT, 0x34), (0, 0x18)]),
    ("it", "[", [(ALTGR, 0x2F)]),
    ("it", "{", [(SHIFT | ALTGR, 0x2F)]),
    ("it", "@", [(ALTGR, 0x33)]),
    ("it", "é", [(SHIFT, 0x2F)]),
    ("se", "ö", [(0, 0x33)]),
    ("se", "ä", [(0, 0x34)]),
    ("se", "å", [(0, 0x2F)]),
    ("se", "@", [(ALTGR, 0x1F)]),
    ("se", "€", [(ALTGR, 0x22)]),
    ("se", "ü", [(0, 0x30), (0, 0x18)]),
    ("no", "ø", [(0, 0x33)]),
    ("no", "æ", [(0, 0x34)]),
    ("no", "\\", [(0, 0x2E)]),
    ("dk", "ø", [(0, 0x34)]),
    ("dk", "æ", [(0, 0x33)]),
    ("dk", "\\", [(ALTGR, 0x64)]),
    ("us", "@", [(SHIFT, 0x1F)]),
]


@pytest.mark.parametrize("layout, char, strokes", TELL_TALE, ids=[f"{l}-{c!r}" for l, c, _ in TELL_TALE])
def test_a_tell_tale_character_is_typed_with_the_keys_of_the_layout(
    sim, client, layout: str, char: str, strokes: List[Tuple[int, int]]
) -> None:
    type_text(client, char, layout=layout)
    assert keyboard_reports(sim.log()) == reports_for(*strokes)
    assert sim.typed_text(layout) == char


@pytest.mark.parametrize("layout", sorted(SAMPLES))
def test_line_ends_type_one_enter_and_tab_a_tab_on_every_layout(sim, client, layout: str) -> None:
    type_text(client, "a\nb\r\nc\rd\te", layout=layout)
    usages = [keys[0] for _, keys in keyboard_reports(sim.log()) if keys]
    assert [usage for usage in usages if usage in (ENTER, TAB)] == [ENTER, ENTER, ENTER, TAB]
    assert len(usages) == 9  # a, Enter, b, Enter, c, Enter, d, Tab, e
    assert sim.typed_text(layout) == "a\nb\nc\nd\te"


@pytest.mark.parametrize(
    "layout, text, char, position, elsewhere",
    [
        ("se", "Hej ø", "ø", 4, "(it is in 'dk', 'no', 'us-intl')"),
        ("it", "a~b", "~", 1, "(it is in "),
        ("fr", "École", "É", 0, "(it is in "),
        ("de", "señor", "ñ", 2, "(it is in "),
        ("us", "naïve", "ï", 2, "(it is in "),
        ("dk", "a\bb", "\b", 1, ""),
        ("uk", "1\r\n2☃", "☃", 4, ""),
    ],
)
def test_untypeable_text_names_the_character_its_position_and_the_layout_and_sends_nothing(
    sim, client, layout: str, text: str, char: str, position: int, elsewhere: str
) -> None:
    with pytest.raises(ValueError) as raised:
        type_text(client, text, layout=layout)
    message = str(raised.value)
    assert message.startswith(
        f"cannot type {char!r} (U+{ord(char):04X}) at position {position}: it is not in {layout!r}"
    )
    assert elsewhere in message and ("(it is in" in message) == bool(elsewhere)
    client.mouse_move(1, 1)  # a marker: the box has seen everything sent before it
    assert [entry.name for entry in sim.log()] == ["mouse_move"]


# The host model, fed keys by hand: what a German (Windows) host shows.
@pytest.mark.parametrize(
    "strokes, shown",
    [
        ([(0, 0x35), (0, 0x08)], "ê"),  # dead ^ then e
        ([(0, 0x35), (0, 0x1B)], "^x"),  # x does not take a circumflex: both show
        ([(0, 0x35), (0, SPACE)], "^"),
        ([(0, 0x35), (0, 0x35)], "^^"),  # a dead key after a dead key: both accents
        ([(0, 0x2E), (SHIFT, 0x04)], "Á"),
        ([(0, 0x35)], ""),  # a dead key still waiting shows nothing yet
        ([(CTRL, 0x06), (0, 0x04)], "a"),  # ctrl+c is a shortcut: it types nothing
        ([(CTRL | ALT, 0x14)], "@"),  # ctrl+alt is AltGr, as on Windows
        ([(0x08, 0x04), (0, 0x3E)], ""),  # GUI+a, then F5: nothing typed
    ],
)
def test_the_host_model_reads_keys_as_a_german_host_does(sim, client, strokes, shown: str) -> None:
    for modifiers, usage in strokes:
        for bit in range(8):
            if modifiers & (1 << bit):
                client.update_keyboard_state_down(0xE0 + bit)
        client.keydown(usage)
        for bit in range(8):
            if modifiers & (1 << bit):
                client.update_keyboard_state_up(0xE0 + bit)
        client.keyup(usage)
    assert sim.typed_text("de") == shown


def test_the_host_reads_a_second_key_for_a_character_too(sim, client) -> None:
    client.update_keyboard_state_down(Key.RIGHTALT)
    client.keydown(Key.E)  # AltGr+E: the euro sign on Swedish keyboards, beside AltGr+5 which typing uses
    client.update_keyboard_state_up(Key.RIGHTALT)
    client.keyup(Key.E)
    type_text(client, "€", layout="se")
    assert sim.typed_text("se") == "€€"
    assert keyboard_reports(sim.log())[-2:] == reports_for((ALTGR, 0x22))


def test_keys_held_together_are_read_in_the_order_they_went_down(sim, client) -> None:
    client.keydown(Key.A)
    client.keydown(Key.B)  # a, then b, while a is still held
    client.keyup(Key.A)
    client.keydown(Key.A)  # a again
    client.keyup(0)
    client.keyup(Key.A)
    client.keyup(Key.B)
    assert sim.typed_text("us") == "aba"


COMBINING = {"^": "\u0302", "´": "\u0301", "'": "\u0301", "`": "\u0300", "~": "\u0303", "¨": "\u0308", '"': "\u0308"}


@pytest.mark.parametrize("layout", sorted(SAMPLES))
def test_the_tables_hold_together(layout: str) -> None:
    table = tavro.get_layout(layout)
    direct = [(stroke.key, stroke.modifiers) for stroke in table.values() if stroke.dead is None]
    assert len(direct) == len(set(direct)), "two characters on one key and level"
    assert {" ", "\n", "\t"} <= set(table) and set("abcdefghijklmnopqrstuvwxyz0123456789") <= set(table)
    for dead in table.dead_keys.values():
        for base, composed in dead.compose.items():
            if (layout, dead.accent, base) in {("us-intl", "'", "c"), ("us-intl", "'", "C")}:
                assert composed in "çÇ"  # Windows' US-International makes a cedilla of ' c
                continue
            assert unicodedata.normalize("NFD", composed) == base + COMBINING[dead.accent], (dead.accent, composed)


def test_a_user_layout_can_use_dead_keys(sim, client) -> None:
    us = tavro.get_layout("us")
    table = {**{char: stroke for char, stroke in us.items() if char not in "[^"}, "ê": "lbracket e"}
    with pytest.raises(ValueError, match="needs its accent"):
        tavro.register_layout("test-dead", table)
    with pytest.raises(ValueError, match="the dead key '\\^' is the key that types '\\['"):
        tavro.register_layout("test-dead", {**us, "ê": "lbracket e"}, dead_keys={"^": "lbracket"})
    mine = tavro.register_layout("test-dead", table, dead_keys={"^": "lbracket"})
    assert mine["ê"] == Stroke(Key.E, (), Stroke(Key.OBRACKET_AND_OBRACE))
    assert mine["^"] == Stroke(Key.SPACEBAR, (), Stroke(Key.OBRACKET_AND_OBRACE))
    type_text(client, "ê^e", layout="test-dead")
    assert keyboard_reports(sim.log()) == reports_for((0, 0x2F), (0, 0x08), (0, 0x2F), (0, SPACE), (0, 0x08))
    assert sim.typed_text(mine) == "ê^e"
    assert "test-dead" in tavro.layouts()


@pytest.mark.parametrize(
    "altgr, message",
    [("shift+a", "modifier keys"), ("", "empty key name|unknown key name|modifier keys"), ("ctlr+alt", "did you mean")],
)
def test_a_wrong_altgr_is_refused_before_anything_is_sent(sim, client, altgr: str, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        type_text(client, "@", layout="de", altgr=altgr)
    assert sim.log() == []


@pytest.mark.parametrize(
    "given, stroke",
    [
        ("shift+6 a", Stroke(Key.A, (), Stroke(Key["6"], (Key.LEFTSHIFT,)))),
        ("shift + a", Stroke(Key.A, (Key.LEFTSHIFT,))),  # spaces inside a chord do not make two chords
        ("shift+ a", Stroke(Key.A, (Key.LEFTSHIFT,))),
        (" ", Stroke(Key.SPACEBAR)),
        (("altgr", "q"), Stroke(Key.Q, (Key.RIGHTALT,))),
    ],
)
def test_a_stroke_is_read_from_one_chord_or_a_dead_key_chord_and_one(given: object, stroke: Stroke) -> None:
    table = {"a": "a", "x": given}
    assert tavro.register_layout("test-one", table, dead_keys={"^": "shift+6"})["x"] == stroke


def test_strokes_for_gives_the_dead_key_inside_the_stroke() -> None:
    strokes: Sequence[Stroke] = tavro.strokes_for("ê\r\n", "fr")
    assert strokes == [Stroke(Key.E, (), Stroke(Key.OBRACKET_AND_OBRACE)), Stroke(Key.ENTER)]
