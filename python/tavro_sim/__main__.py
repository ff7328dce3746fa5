"""python -m tavro_sim: run a software box and print every command it decodes."""

from __future__ import annotations

import argparse
import sys
import time
from typing import List, Optional

from .box_mac import parse_box_mac
from .describe import describe
from .host_text import host_keyboard
from .player import Schedule
from .recording_schedule import schedule_from_recording
from .display_file import DisplayFile
from .emulator import Emulator
from .output import say
from .state_and_log import LoggedCommand
from .screen import parse_screen
from .server import BoxServer
from .us_keys import typed_character

_HIGHEST_PORT = 0xFFFF
_MOVES = {"mouse_move", "mouse_left", "mouse_right", "mouse_middle", "mouse_wheel", "mouse_move_auto", "mouse_move_beizer"}


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m tavro_sim",
        description="Run a software box that answers tavro_net clients over UDP and print one line per "
        "decoded command (time, sequence number, what it does, fields; keys with the character they type on a "
        "US layout, or on --layout) until interrupted with Ctrl+C.",
        epilog="Connect a client with tavro.Session(HOST, PORT, MAC) from another process or computer.",
    )
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default: %(default)s)")
    parser.add_argument(
        "--port", type=int, default=8808, help="UDP port to listen on, 0 for any (default: %(default)s)"
    )
    parser.add_argument(
        "--mac",
        help="answer only clients that use this mac (1 to 8 hexadecimal digits, as a box shows it); "
        "others are logged as ignored and time out, as with a real box (default: answer any mac)",
    )
    parser.add_argument(
        "--png", metavar="PATH", help="keep the display in this PNG file, rewritten whole after every change"
    )
    parser.add_argument(
        "--play",
        metavar="FILE",
        help="play this recording (from tavro record) as the physical mouse and keyboard, once, on the box's own "
        "clock: as soon as a client switches streaming on with monitor(PORT), or at once with --play-port",
    )
    parser.add_argument(
        "--play-port", metavar="PORT", type=int, help="send the played reports to 127.0.0.1:PORT from the start"
    )
    parser.add_argument(
        "--layout",
        metavar="NAME",
        help="show the character each key types on a host set to this tavro layout (us, us-intl, uk, de, fr, es, "
        "it, se, no, dk) instead of on a US host; needs tavro, which ships beside tavro_sim (default: US)",
    )
    parser.add_argument(
        "--screen",
        metavar="WxH",
        help="model the host's pointer on a screen of this size, e.g. 1920x1080: it starts in the middle, "
        "stops at the edges, and each mouse line ends with where it is (default: no screen)",
    )
    return parser


def _timestamp() -> str:
    now = time.time()
    return time.strftime("%H:%M:%S", time.localtime(now)) + f".{int(now % 1 * 1000):03d}"


class _PlayOnce:
    """--play: the recording, played once, when streaming is first switched on or at once to --play-port."""

    def __init__(self, name: str, schedule: Schedule) -> None:
        self._name = name
        self._schedule = schedule
        self._started = False

    def start(self, server: BoxServer, port: Optional[int]) -> None:
        if self._started:
            return
        self._started = True
        length = server.play(self._schedule, port, self._finished)
        where = f"port {port}" if port is not None else "the monitor port"
        reports = len(self._schedule.times)
        say(_timestamp(), f"tavro_sim: playing {self._name} ({reports} reports, {length:.1f} s) to {where}")

    def _finished(self) -> None:
        say(_timestamp(), f"tavro_sim: played {self._name}")


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    options = parser.parse_args(argv)
    try:
        box_mac = parse_box_mac(options.mac)
        screen = parse_screen(options.screen)
        if options.play_port is not None and not 0 < options.play_port <= _HIGHEST_PORT:
            raise ValueError(f"--play-port must be 1 to {_HIGHEST_PORT}, not {options.play_port}")
        if options.play_port is not None and options.play is None:
            raise ValueError("--play-port goes with --play FILE")
        schedule = schedule_from_recording(options.play) if options.play is not None else None
        typed = typed_character if options.layout is None else host_keyboard(options.layout).character
    except ValueError as error:
        parser.error(str(error))
    except OSError as error:
        parser.error(f"cannot read {options.play}: {error.strerror or error}")
    except ImportError as error:  # tavro_sim alone, without the tavro beside it
        parser.error(f"--layout needs tavro, which ships beside tavro_sim: {error}")
    display: Optional[DisplayFile] = None
    player = None if schedule is None else _PlayOnce(options.play, schedule)

    def on_command(entry: LoggedCommand) -> None:
        line = describe(entry, typed)
        pointer = server.pointer() if entry.name in _MOVES and entry.ignored is None else None
        if pointer is not None:
            line += f" pointer={pointer[0]},{pointer[1]}"
        say(_timestamp(), line)
        if display is not None and entry.name == "lcd" and entry.ignored is None:
            display.changed()
        if player is not None and entry.name == "monitor" and entry.ignored is None and entry.fields["port"]:
            player.start(server, None)

    address = f"{options.host}:{options.port}"
    try:
        if not 0 <= options.port <= _HIGHEST_PORT:
            raise OverflowError(f"port must be 0 to {_HIGHEST_PORT}")
        server = BoxServer(
            options.host, options.port, Emulator(keep_log=False, box_mac=box_mac, screen=screen), on_command
        )
    except (OSError, OverflowError, UnicodeError, TypeError) as error:  # taken, out of range, a host it cannot use
        print(f"tavro_sim: cannot listen on {address}: {error}", file=sys.stderr)
        return 1
    try:
        if options.png is not None:
            display = DisplayFile(options.png, lambda: server.state().framebuffer)
            try:
                display.start()
            except OSError as error:
                print(f"tavro_sim: cannot write {options.png}: {error}", file=sys.stderr)
                return 1
        host, port = server.address
        answers = "any mac" if box_mac is None else f"mac 0x{box_mac:08X} only"
        say(f"tavro_sim: box listening on {host}:{port}, answering {answers} (Ctrl+C stops it)")
        if player is not None and options.play_port is not None:
            player.start(server, options.play_port)
        server.run()
    except KeyboardInterrupt:
        pass
    finally:
        if display is not None:
            display.stop()
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
