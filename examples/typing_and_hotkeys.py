"""Typing and hotkeys with tavro, against the software box: no hardware needed.

Types a paragraph, presses a few chords, holds shift around a key, shows
what a text the layout cannot type does (nothing is sent), then types it for
a German host, dead key included. Prints what the box received.

    python examples/typing_and_hotkeys.py

With a box on your network, connect to it instead of the software box:
tavro.Session("192.168.2.188", 8808, "12345678") with the address, command
port and mac the box shows on its display when it starts.
"""

from __future__ import annotations

import tavro
from tavro_sim import SimulatedBox, describe

MAC = "12345678"

PARAGRAPH = (
    "Dear team,\n"
    "\tthis paragraph was typed by the box: letters, digits (0-9) and punctuation; all of it!\n"
)


def main() -> int:
    with SimulatedBox() as sim:  # a software box on a free loopback port
        with tavro.Session(sim.host, sim.port, MAC) as box:
            sim.clear_log()
            box.type_text(PARAGRAPH)
            reports = len(sim.log())
            print(f"typed {len(PARAGRAPH)} characters in {reports} keyboard reports: keys down, then all up, for each")

            sim.clear_log()
            box.hotkey("ctrl+a")  # modifiers first, the key last; released in reverse order
            box.hotkey("ctrl+shift+esc")
            with box.hold("shift"):  # held for the body of the block, released however it ends
                box.client.keypress(tavro.Key.TAB, 20)  # shift+tab with the low-level client
            print("chords, as the box saw them:")
            for entry in sim.log():
                print("   ", describe(entry))

            try:
                box.type_text("Grüße")  # 'ü' is not on the US layout: refused before anything is sent
            except ValueError as error:
                print(f"refused: {error}")
            sim.clear_log()
            box.type_text("Grüße à Köln", layout="de")  # the host's layout; 'à' is dead ` then a
            print(f"a host set to German shows: {sim.typed_text('de')!r}")
        # leaving the session released every key and button, whatever happened inside it
        state = sim.state()
        print(f"held at the end: modifiers 0x{state.modifiers:02X}, keys {list(state.keys)}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
