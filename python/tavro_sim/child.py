"""The box process behind a SimulatedBox: main(HOST, PORT[, MAC[, SCREEN]]), started by the handle.

It serves UDP on its main thread and answers its parent on a second thread,
reading requests from standard input and writing answers to standard output.
When standard input ends (the parent stopped it, exited or died) it stops.
"""

from __future__ import annotations

import os
import sys
import threading
from typing import IO, Callable, Dict, Tuple

from .control import read_message, write_message
from .emulator import Emulator
from .screen import parse_screen
from .server import BoxServer

Operation = Callable[..., object]


def _operations(server: BoxServer) -> Dict[str, Operation]:
    return {
        "state": server.state,
        "log": server.log,
        "raw_log": server.raw_log,
        "host_log": server.host_log,
        "clear_log": server.clear_log,
        "wait_for": server.wait_for,
        "set_fault": server.set_fault,
        "physical": server.send_report,
        "play": server.play,
        "wait_played": server.wait_played,
        "stop": server.stop,
    }


def _answer_parent(server: BoxServer, requests: IO[bytes], answers: IO[bytes]) -> None:
    operations = _operations(server)
    try:
        while True:
            request_id, name, args = _request(read_message(requests))
            try:
                answer: Tuple[object, ...] = (request_id, "ok", operations[name](*args))
            except Exception as error:  # the parent re-raises it in the caller
                answer = (request_id, "error", type(error).__name__, str(error))
            write_message(answers, answer)
            if name == "stop":
                return
    except (EOFError, OSError):
        pass  # the parent is gone
    finally:
        server.stop()


def _request(message: object) -> Tuple[int, str, Tuple[object, ...]]:
    if not (isinstance(message, tuple) and len(message) == 3):
        raise EOFError(f"not a request: {message!r}")
    request_id, name, args = message
    return int(request_id), str(name), tuple(args)


def main(argv: Tuple[str, ...]) -> int:
    host, port = argv[0], int(argv[1])
    box_mac = int(argv[2]) if len(argv) > 2 and argv[2] else None
    screen = parse_screen(argv[3]) if len(argv) > 3 and argv[3] else None
    # messages go out on a private copy of standard output; anything else written there lands on stderr
    answers = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    sys.stdout = sys.stderr
    try:
        server = BoxServer(host, port, Emulator(box_mac=box_mac, screen=screen))
    except (OSError, OverflowError, UnicodeError) as error:  # a taken port, one out of range, a bad host
        write_message(answers, ("failed", f"cannot listen on {host}:{port}: {error}"))
        return 1
    write_message(answers, ("ready", server.address))
    parent = threading.Thread(target=_answer_parent, args=(server, sys.stdin.buffer, answers), daemon=True)
    parent.start()
    try:
        server.run()
    finally:
        server.close()
    return 0
