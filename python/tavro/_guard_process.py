"""The guard process: waits for its program to end, then lets go of every box it was told of.

Run as ``python -I -S _guard_process.py DIR``, where DIR holds ``tavro_net``.
Standard input is a pipe whose write end only the program holds. Each line
restates one box: ``[ip, port, mac, session_open, masked_keys, mouse_masked]``
in JSON. The end of the input means the program is gone, however it ended.
Then, for each box with something to undo: an all-released keyboard report
and mouse report (a dead program holds nothing, whichever call pressed it),
an unmask of every key the program masked, and, if it masked mouse inputs,
a mask command restating an empty mouse mask. The first time-out on a box
ends the work on it: one wait per silent box, not one per key.

Kept to the standard library and ``tavro_net``, so that it is ready soon
after it starts.
"""

from __future__ import annotations

import json
import signal
import sys

TYPE_CHECKING = False  # typing itself is not imported: it would only slow the start
if TYPE_CHECKING:
    from types import ModuleType

    import tavro_net
    from typing import Callable, Dict, Iterable, List, Optional, Tuple

    BoxKey = Tuple[str, int, str]
    State = Tuple[bool, List[int], bool]

_TIMEOUT = "Network receive timeout"


def _read_boxes(lines: Iterable[bytes]) -> Dict[BoxKey, State]:
    boxes: Dict[BoxKey, State] = {}
    for line in lines:
        try:
            ip, port, mac, session_open, keys, mouse = json.loads(line)
        except ValueError:
            continue  # a line cut short by the program's death
        boxes[(ip, int(port), mac)] = (bool(session_open), [int(key) for key in keys], bool(mouse))
    return {box: state for box, state in boxes.items() if state[0] or state[1] or state[2]}


def _clean(tavro_net: ModuleType, box: BoxKey, state: State) -> Optional[str]:
    """Undoes what the program left on one box; returns what could not be undone, or None."""
    ip, port, mac = box
    _, keys, mouse = state
    try:
        client = tavro_net.TavroNetClient(ip, port, mac)
    except RuntimeError as error:
        return f"could not connect ({error})"
    steps: List[Tuple[str, Callable[[], None]]] = [
        ("keys", lambda: client.keyup(0)),
        ("buttons", lambda: client.mouse_all(0, 0, 0, 0)),
    ]
    steps += [(f"key 0x{key:02X}", _unmasker(client, key)) for key in keys]
    if mouse:
        steps.append(("mouse mask", lambda: client.mask_mouse_left(False)))  # restates an empty mouse mask
    for index, (what, step) in enumerate(steps):
        try:
            step()
        except RuntimeError as error:
            if error.args == (_TIMEOUT,):
                left = ", ".join(name for name, _ in steps[index:])
                return f"no reply; not undone: {left}"
    return None


def _unmasker(client: tavro_net.TavroNetClient, key: int) -> Callable[[], None]:
    return lambda: client.unmask_keyboard(key)


def main(argv: List[str]) -> int:
    # A hang-up or Ctrl+C meant for the program must not end its guard first, nor a SIGTERM sent to
    # every process of a service as it stops: the guard ends by itself as soon as the program has.
    for name in ("SIGINT", "SIGHUP", "SIGTERM"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal.SIG_IGN)
    sys.path.insert(0, argv[1])
    import tavro_net

    boxes = _read_boxes(sys.stdin.buffer)  # until the program is gone
    for box, state in boxes.items():
        failed = _clean(tavro_net, box, state)
        if failed is not None:
            host = f"[{box[0]}]" if ":" in box[0] else box[0]
            try:
                print(f"tavro guard: the box at {host}:{box[1]}: {failed}", file=sys.stderr, flush=True)
            except (OSError, ValueError):
                pass  # no one to tell (stderr closed or gone): the other boxes still come first
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
