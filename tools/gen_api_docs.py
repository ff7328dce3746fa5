"""Write the files that restate the installed module, from the module itself:
docs/api.md (the API reference), the type stubs python/tavro_net-stubs/__init__.pyi,
and the key-name listing for type checkers in python/tavro/keyboard/keys.py.

    python tools/gen_api_docs.py           rewrite them
    python tools/gen_api_docs.py --check   exit 1 if any is not current

Names, order and signatures come from the module (``__all__``, each class's
methods in registration order, ``__text_signature__``). A method's summary is
the first English line of its docstring; members whose docstring has none take
theirs from SUMMARIES below, and an enciphered twin takes its plain command's.
A member with no summary, or an unused entry in SUMMARIES, stops the generator,
so the reference cannot silently fall behind the module.

The same summaries, with the NOTES of the members they name, are the
docstrings of the stubs (``stub_docstrings``). The stubs' parameters and
their types come from ``tavro_net._signatures``, each callable's parameters
and kinds as the call frame binds them; the key constants from ``__all__``.
"""

from __future__ import annotations

import argparse
import re
import sys
import textwrap
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional, Set, Tuple

import tavro_net

ROOT = Path(__file__).resolve().parents[1]
OUTPUT = ROOT / "docs" / "api.md"
STUBS = ROOT / "python" / "tavro_net-stubs" / "__init__.pyi"
KEYS = ROOT / "python" / "tavro" / "keyboard" / "keys.py"

# Members whose docstring carries no English line.
SUMMARIES: Dict[str, str] = {
    "TavroNetClient": "Connect to the box at `ip`:`port` as the client whose hexadecimal identifier is `mac`.",
    "update_keyboard_state_down": "Add a key to the held-key report without sending it.",
    "update_keyboard_state_up": "Remove a key from the held-key report without sending it.",
    "send_mask_command": "Send `rand_val` as the raw mask word; the stored mouse mask stays as it was.",
    "mask_mouse_left": "Hold back (or release) the physical left button.",
    "mask_mouse_right": "Hold back (or release) the physical right button.",
    "mask_mouse_middle": "Hold back (or release) the physical middle button.",
    "mask_mouse_side1": "Hold back (or release) the physical side button 1.",
    "mask_mouse_side2": "Hold back (or release) the physical side button 2.",
    "mask_mouse_x": "Hold back (or release) physical movement along x.",
    "mask_mouse_y": "Hold back (or release) physical movement along y.",
    "mask_mouse_wheel": "Hold back (or release) the physical wheel.",
    "mask_keyboard": "Hold back one physical key.",
    "unmask_keyboard": "Release one held-back physical key.",
    "unmask_all": "Release every held-back physical input.",
    "shutdown": "Stop receiving and free the port, then wait for a callback under way (not from inside a "
    "callback); a second call does nothing.",
    "HardMouse": "One physical mouse report, as delivered to a monitor's callback; read-only.",
    "HardMouse.buttons": "The report's button byte as the box sent it, 0 to 255.",
    "HardMouse.x": "Relative movement along x, -32768 to 32767.",
    "HardMouse.y": "Relative movement along y, -32768 to 32767.",
    "HardMouse.wheel": "Wheel movement, -32768 to 32767.",
    "HardKeyboard": "One physical keyboard report, as delivered to a monitor's callback; read-only.",
    "HardKeyboard.buttons": "The report's button byte as the box sent it, 0 to 255.",
    "HardKeyboard.data": "The ten key bytes, as a new list of ints on every read.",
}

MAC_NOTE = (
    "`mac` is the box's identifier in hexadecimal: 1 to 8 digits, which may be split into groups by `-` or `:` "
    "(`12345678`, `1234-5678`, `12:34:56:78`). A box usually shows it on its display when it starts, with its "
    "address and command port. Text in any other form is not refused: it is read as identifier 0, which a box "
    "with another identifier does not answer, so the handshake usually times out. `tavro.Session` refuses such "
    "text before it opens a socket."
)

DISPLAY_NOTE = (
    "The display is 128 pixels wide and 160 tall. `lcd_picture` takes its pixels row by row from the top row "
    "down, each row from left to right, two bytes per pixel: an RGB565 word (red in bits 15 to 11, green in bits "
    "10 to 5, blue in bits 4 to 0) with its low byte first, the order `lcd_color` sends its colour in. That is "
    "256 bytes a row, 40960 in all; `lcd_picture_bottom` takes rows 80 to 159 the same way, 20480 bytes. A "
    "shorter buffer raises `RuntimeError` \"Network command error\" and sends nothing; bytes past the end are "
    "ignored. Bytes in another order are sent as they are and show the wrong colours: `tavro.to_rgb565` makes "
    "the right bytes from a picture file or a Pillow image."
)

# capability -> (a paragraph shown under its table, the members whose stub docstrings carry it too)
NOTES: Dict[str, Tuple[str, Tuple[str, ...]]] = {
    "Connection": (MAC_NOTE, ("TavroNetClient",)),
    "Settings and display": (
        DISPLAY_NOTE,
        ("TavroNetClient.lcd_color", "TavroNetClient.lcd_picture", "TavroNetClient.lcd_picture_bottom"),
    ),
}

# The monitor's bounds, each read from the one place in the sources that sets it.
MONITOR_BOUNDS = {
    "queue": ("src/monitor/listener.hpp", r"queue_capacity = (\d+);"),
    "exit_wait_s": ("src/module/monitor_type.cpp", r"exit_wait = std::chrono::seconds\((\d+)\)"),
    "main_thread_s": ("src/module/exit_forwarding.cpp", r"main_thread_bound = std::chrono::seconds\((\d+)\)"),
    "silence_s": ("src/monitor/drops.hpp", r"longest_silence = std::chrono::seconds\((\d+)\)"),
}


# The line a monitor writes after dropping reports, as its printf format.
DROP_LINE = ("src/monitor/drops.cpp", r'"(tavro_net: the monitor on port %u dropped %llu reports[^"]*)\\n"')


def from_source(path: str, pattern: str) -> str:
    found = re.search(pattern, (ROOT / path).read_text(encoding="utf-8"))
    if found is None:
        raise SystemExit(f"{path} no longer matches {pattern}: update the generator")
    return found.group(1)


def monitor_facts() -> Dict[str, object]:
    facts: Dict[str, object] = {name: int(from_source(*where)) for name, where in MONITOR_BOUNDS.items()}
    example = from_source(*DROP_LINE).replace("%u", "9000").replace("%llu", "1234")
    facts["drop_line"] = example.replace("%zu", str(facts["queue"]))
    return facts


MONITOR_GUARANTEES = """\
What a monitor guarantees:

- Receiving never waits for the interpreter lock. One thread receives the datagrams (in batches) and queues the \
decoded reports; another takes the lock once per batch and calls the callback for each, one at a time, in arrival \
order. A client call that keeps the lock (its wait for a silent box's reply, the pauses of `keypress`) delays \
callbacks but loses no report.
- The queue holds {queue:,} reports. While it is full, newer reports are dropped (on Linux the receiver then stops \
reading until the queue is half empty, and the system drops them, and counts them). Once the monitor has caught up \
again, or stops, one line on stderr says how many, for example `{drop_line}`; while drops go on for long, such a \
line comes every {silence_s} s.
- `shutdown()` stops receiving at once and closes the socket before it returns, so the port is free, also when \
it is called from inside a callback. From another thread it then waits for a callback under way to return \
(Ctrl+C ends that wait, and the monitor stays stopped); from inside any monitor's callback it never waits. \
Dropping the last reference does the same. A monitor that only its own callback refers to is collected by the \
garbage collector, which stops it and frees its port without waiting.
- An exception raised by the callback is printed with its traceback, and the monitor carries on. The first \
`SystemExit` raised by any callback is raised again in the main thread, as `sys.exit()` there would be: \
`finally` blocks run, files are flushed, non-daemon threads are joined. If the main thread has not taken it within \
{main_thread_s} s (a long `time.sleep`, a long call into C), the exit hooks run once, the standard streams are \
flushed and the process ends with its status. Later `SystemExit`s are ignored.
- When the interpreter exits, every monitor stops; the exit waits at most about {exit_wait_s} s in all for \
callbacks under way, and leaves one still running to the interpreter.
- In a child of `os.fork()`, the monitors inherited from the parent are stopped: no callback runs, `shutdown()` \
returns at once, and their sockets are closed in the child (the parent's listen on).
"""

CAPABILITIES = [
    "Connection",
    "Mouse",
    "Motion",
    "Keyboard",
    "Masking",
    "Settings and display",
    "Enciphered twins",
    "Monitor and records",
    "Cipher",
    "Key codes",
]

INTRODUCTION = """\
# tavro_net API reference

Generated by `tools/gen_api_docs.py` from the module's own docstrings and signatures: do not edit by hand.

Every parameter is required and may be passed by position or by keyword. A client command returns `None`;
when its exchange with the box fails it raises `RuntimeError` with the result's message, and an argument of
the wrong type or range raises `TypeError` or `OverflowError` before anything is sent. The reply to a
command is the first datagram from the box's IP address (from any port) that comes after the command is
sent, within one 3-second time-out ("Network receive timeout"); datagrams already waiting before the send,
and datagrams from other senders, are dropped, and a reply longer than 1024 bytes fails the call at once
("Network reply too long (over 1024 bytes)"). `tavro.Session` raises
the same failures as `tavro.BoxError` subclasses that name the box and what to check. Types are in the stub
package `tavro_net-stubs`, installed with the module; its docstrings are the summaries below.
"""


def client_capability(name: str) -> str:
    if name.startswith("enc_"):
        return "Enciphered twins"
    if name in ("mouse_move_auto", "mouse_move_beizer"):
        return "Motion"
    if name.startswith("mouse_"):
        return "Mouse"
    if name.startswith(("key", "update_keyboard_state")):
        return "Keyboard"
    if "mask" in name:
        return "Masking"
    return "Settings and display"


def english_line(doc: Optional[str]) -> Optional[str]:
    for line in (doc or "").splitlines():
        if line.isascii() and line[:1].isupper():
            return line
    return None


class Summaries:
    """Looks summaries up and remembers which SUMMARIES entries were used."""

    def __init__(self) -> None:
        self.used: Set[str] = set()

    def __call__(self, key: str, doc: Optional[str]) -> str:
        line = english_line(doc)
        if line is not None:
            return line
        if key not in SUMMARIES:
            raise SystemExit(f"{key} has no English docstring line: add its summary to SUMMARIES")
        self.used.add(key)
        return SUMMARIES[key]

    def check_all_used(self) -> None:
        unused = sorted(set(SUMMARIES) - self.used)
        if unused:
            raise SystemExit(f"SUMMARIES has entries for members that need none or do not exist: {unused}")


def signature(name: str, callable_: object) -> str:
    text: Optional[str] = getattr(callable_, "__text_signature__", None)
    if text is None:
        # CPython 3.8 and 3.9 drop the signature from a class made by PyType_FromSpec.
        raise SystemExit(f"{name} has no text signature: run the generator on CPython 3.10 or later")
    return name + text.replace("$self, ", "").replace("$self", "")


def methods(cls: type) -> Iterator[Tuple[str, object]]:
    for name, member in vars(cls).items():  # in registration order
        if not name.startswith("_") and callable(member):
            yield name, member


def attributes(cls: type) -> List[str]:
    return [name for name, member in vars(cls).items() if not name.startswith("_") and not callable(member)]


def table(rows: List[Tuple[str, str]], header: Tuple[str, str] = ("Call", "Summary")) -> List[str]:
    lines = [f"| {header[0]} | {header[1]} |", "|---|---|"]
    lines += [f"| {left} | {right} |" for left, right in rows]
    return lines + [""]


def summaries() -> Dict[str, str]:
    """Every member's summary, keyed ``Class``, ``Class.member`` or ``function``, in the module's order."""
    summary = Summaries()
    found: Dict[str, str] = {}
    client = tavro_net.TavroNetClient
    found["TavroNetClient"] = summary("TavroNetClient", client.__doc__)
    for name, method in methods(client):
        if name.startswith("enc_"):
            twin = name[len("enc_"):]
            found[f"TavroNetClient.{name}"] = (
                f"{found[f'TavroNetClient.{twin}']} Sent as an enciphered block (twin of `{twin}`)."
            )
        else:
            found[f"TavroNetClient.{name}"] = summary(name, method.__doc__)
    monitor = tavro_net.TavroNetMonitor
    found["TavroNetMonitor"] = summary("TavroNetMonitor", monitor.__doc__)
    for name, method in methods(monitor):
        found[f"TavroNetMonitor.{name}"] = summary(name, method.__doc__)
    for record in (tavro_net.HardMouse, tavro_net.HardKeyboard):
        found[record.__name__] = summary(record.__name__, record.__doc__)
        for attribute in attributes(record):
            key = f"{record.__name__}.{attribute}"
            found[key] = summary(key, None)
    found["xxtea_encrypt"] = summary("xxtea_encrypt", tavro_net.xxtea_encrypt.__doc__)
    summary.check_all_used()
    return found


def stub_docstrings() -> Dict[str, str]:
    """The docstring each member carries in the stubs: its summary, then the notes that name it."""
    docstrings = summaries()
    for note, members in NOTES.values():
        for member in members:
            docstrings[member] += "\n\n" + note
    return docstrings


def render() -> str:
    found = summaries()
    sections: Dict[str, List[str]] = {capability: [] for capability in CAPABILITIES}
    client_rows: Dict[str, List[Tuple[str, str]]] = {capability: [] for capability in CAPABILITIES}

    client = tavro_net.TavroNetClient
    client_rows["Connection"].append((f"`{signature('TavroNetClient', client)}`", found["TavroNetClient"]))
    for name, method in methods(client):
        client_rows[client_capability(name)].append((f"`{signature(name, method)}`", found[f"TavroNetClient.{name}"]))
    for capability, rows in client_rows.items():
        if rows:
            sections[capability] += table(rows)

    monitor = tavro_net.TavroNetMonitor
    monitor_rows = [(f"`{signature('TavroNetMonitor', monitor)}`", found["TavroNetMonitor"])]
    monitor_rows += [(f"`{signature(n, m)}`", found[f"TavroNetMonitor.{n}"]) for n, m in methods(monitor)]
    sections["Monitor and records"] += table(monitor_rows)
    sections["Monitor and records"] += [
        "The callback is called as `callback(mouse, keyboard)` on the monitor's delivery thread, "
        "with the two records below.",
        "",
        MONITOR_GUARANTEES.format(**monitor_facts()),
    ]
    for record in (tavro_net.HardMouse, tavro_net.HardKeyboard):
        name = record.__name__
        sections["Monitor and records"] += [f"`{name}`: {found[name]}", ""]
        rows = [(f"`{attribute}`", found[f"{name}.{attribute}"]) for attribute in attributes(record)]
        sections["Monitor and records"] += table(rows, ("Attribute", "Meaning"))

    xxtea = tavro_net.xxtea_encrypt
    sections["Cipher"] += table([(f"`{signature('xxtea_encrypt', xxtea)}`", found["xxtea_encrypt"])])

    keys = [name for name in tavro_net.__all__ if name.startswith("KEY_")]
    sections["Key codes"] += [
        f"{len(keys)} integer constants, the USB HID usage IDs of the Keyboard/Keypad page, "
        "for the `vkey` parameters. In registration order:",
        "",
    ]
    sections["Key codes"] += table([(f"`{key}`", f"0x{getattr(tavro_net, key):02X}") for key in keys], ("Name", "Value"))

    for capability, (note, _) in NOTES.items():
        sections[capability] += [note, ""]
    lines = [INTRODUCTION]
    lines += [f"- [{capability}](#{capability.lower().replace(' ', '-')})" for capability in CAPABILITIES]
    lines.append("")
    for capability in CAPABILITIES:
        lines += [f"## {capability}", ""] + sections[capability]
    return "\n".join(lines).rstrip("\n") + "\n"


# The stubs -----------------------------------------------------------------

STUB_HEADER = '''\
# Generated by tools/gen_api_docs.py from the installed tavro_net: do not edit by hand.
"""Types of the tavro_net extension: a client for a network-attached USB
input-emulation box, a monitor of its physical-input stream, the records that
monitor delivers, the XXTEA routine and the USB HID key codes."""

from typing import Callable, Final, SupportsIndex, final
'''

STUB_INTEGERS = """\
# Integer parameters take an int or anything with __index__ (a numpy integer,
# for instance); the extension narrows them to their C width and raises
# OverflowError outside it. Every command returns None and raises RuntimeError
# with the box's result message when its exchange fails.
"""

STUB_RECORDS = """\
# The two records are made only by a monitor's listener: calling either class
# raises TypeError.
"""

# The annotation for each kind the call frame converts to.
KIND_TYPES = {
    "int32": "SupportsIndex",
    "uint16": "SupportsIndex",
    "uint32": "SupportsIndex",
    "uint64": "SupportsIndex",
    "bool": "bool",
    "str": "str",
    "bytes": "bytes",
    "bytearray": "bytearray",
    "object": "object",
}
# Where "any object" is narrower in what the module does with it.
OBJECT_TYPES = {"TavroNetMonitor.__new__.callback": "Callable[[HardMouse, HardKeyboard], object]"}
# The records' attributes are getters the module does not describe.
ATTRIBUTE_TYPES = {
    "HardMouse.buttons": "int",
    "HardMouse.x": "int",
    "HardMouse.y": "int",
    "HardMouse.wheel": "int",
    "HardKeyboard.buttons": "int",
    "HardKeyboard.data": "list[int]",
}
# The comment over each group of client methods.
CLIENT_GROUPS = {
    "Mouse": "mouse",
    "Motion": "motion carried out by the box",
    "Keyboard": "keyboard",
    "Masking": "masking of physical input",
    "Settings and display": "settings and display",
    "Enciphered twins": "enciphered twins",
}
LINE = 120


def parameters_of(key: str, member: object) -> List[Tuple[str, str]]:
    """(name, annotation) for each parameter of the callable named ``key``."""
    described: Dict[str, Tuple[Tuple[str, str], ...]] = tavro_net._signatures
    if key not in described:
        # Methods that take no arguments are registered as such, outside the call frame.
        if getattr(member, "__text_signature__", None) != "($self)":
            raise SystemExit(f"{key} is in neither tavro_net._signatures nor registered without arguments")
        return []
    found = []
    for name, kind in described[key]:
        annotation = OBJECT_TYPES.get(f"{key}.{name}", KIND_TYPES.get(kind))
        if annotation is None:
            raise SystemExit(f"{key}: no annotation for kind {kind!r}: add it to KIND_TYPES")
        found.append((name, annotation))
    return found


def definition(indent: str, name: str, first: str, parameters: List[Tuple[str, str]], result: str) -> List[str]:
    listed = [first] + [f"{name_}: {annotation}" for name_, annotation in parameters]
    line = f"{indent}def {name}({', '.join(listed)}) -> {result}:"
    if len(line) <= LINE:
        return [line]
    inner = indent + "    "
    return [f"{indent}def {name}(", *(f"{inner}{item}," for item in listed), f"{indent}) -> {result}:"]


def docstring(indent: str, text: str) -> List[str]:
    if "\n" not in text and len(indent) + len(text) + 6 <= LINE:
        return [f'{indent}"""{text}"""']
    lines: List[str] = []
    for number, paragraph in enumerate(text.split("\n\n")):
        if number:
            lines.append("")
        lines += textwrap.wrap(
            " ".join(paragraph.split()),
            width=LINE - 8,
            initial_indent=indent + ('"""' if number == 0 else ""),
            subsequent_indent=indent,
            break_on_hyphens=False,
        )
    return lines + [f'{indent}"""']


def stub_class(cls: type, docs: Dict[str, str], grouped: bool) -> List[str]:
    name = cls.__name__
    lines = ["@final", f"class {name}:", *docstring("    ", docs[name]), ""]
    if f"{name}.__new__" in tavro_net._signatures:
        parameters = parameters_of(f"{name}.__new__", None)
        lines += [line + " ..." for line in definition("    ", "__new__", "cls", parameters, name)]
    group = None
    for method_name, method in methods(cls):
        if grouped and CLIENT_GROUPS[client_capability(method_name)] != group:
            group = CLIENT_GROUPS[client_capability(method_name)]
            lines.append(f"    # {group}")
        key = f"{name}.{method_name}"
        lines += definition("    ", method_name, "self", parameters_of(key, method), "None")
        lines += docstring("        ", docs[key])
    for attribute in attributes(cls):
        key = f"{name}.{attribute}"
        if key not in ATTRIBUTE_TYPES:
            raise SystemExit(f"{key} has no type: add it to ATTRIBUTE_TYPES")
        lines += ["    @property", f"    def {attribute}(self) -> {ATTRIBUTE_TYPES[key]}:"]
        lines += docstring("        ", docs[key])
    return lines + [""]


def render_stubs() -> str:
    docs = stub_docstrings()
    lines = [STUB_HEADER, "__all__ = ["]
    lines += [f'    "{name}",' for name in tavro_net.__all__]
    lines += ["]", "", STUB_INTEGERS]
    lines += stub_class(tavro_net.TavroNetClient, docs, grouped=True)
    lines += stub_class(tavro_net.TavroNetMonitor, docs, grouped=False)
    lines += [STUB_RECORDS]
    lines += stub_class(tavro_net.HardMouse, docs, grouped=False)
    lines += stub_class(tavro_net.HardKeyboard, docs, grouped=False)
    xxtea = tavro_net.xxtea_encrypt
    lines += definition("", "xxtea_encrypt", "", parameters_of("xxtea_encrypt", xxtea), "None")
    lines[-1] = lines[-1].replace("(, ", "(")
    lines += docstring("    ", docs["xxtea_encrypt"])
    lines += ["", "# Each callable's parameters and their kinds, as the call frame binds them; for tools."]
    lines += ["_signatures: Final[dict[str, tuple[tuple[str, str], ...]]]"]
    lines += ["", "# USB HID usage IDs of the Keyboard/Keypad page."]
    lines += [f"{name}: Final = 0x{getattr(tavro_net, name):02X}" for name in tavro_net.__all__ if name.startswith("KEY_")]
    return "\n".join(lines) + "\n"


# The key names for type checkers in tavro/keys.py ---------------------------

KEY_LISTING = re.compile(r"(?ms)^(    class Key\(IntEnum\):\n).*?(?=^\nelse:)")


# The docstring Key gets at run time, which the listing repeats for tools that read the source (the docs site).
KEY_DOC = (str(KEYS.relative_to(ROOT)), r'\n    Key\.__doc__ = "([^"\\]*)"\n')


def render_keys() -> str:
    current = KEYS.read_text(encoding="utf-8")
    names = [name[len("KEY_"):] for name in tavro_net.__all__ if name.startswith("KEY_")]
    body = ["        # Generated by tools/gen_api_docs.py from tavro_net's KEY_* constants: do not edit by hand."]
    body += [f'        """{from_source(*KEY_DOC)}"""', ""]
    body += [f"        {name} = auto()" for name in names if name.isidentifier()]
    listing, found = KEY_LISTING.subn(lambda match: match.group(1) + "\n".join(body) + "\n", current)
    if found != 1:
        raise SystemExit(f"{KEYS} has no `class Key(IntEnum):` listing under TYPE_CHECKING: update the generator")
    return listing


def generated() -> Dict[Path, Callable[[], str]]:
    """Every file this generator writes, with how to make what it should hold now."""
    return {OUTPUT: render, STUBS: render_stubs, KEYS: render_keys}


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    arguments = parser.parse_args(argv)
    stale = 0
    for path, make in generated().items():
        text = make()
        current = path.read_text(encoding="utf-8") if path.exists() else ""
        if current == text:
            continue
        if arguments.check:
            print(f"{path} is stale: run python tools/gen_api_docs.py")
            stale += 1
        else:
            path.write_text(text, encoding="utf-8")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
