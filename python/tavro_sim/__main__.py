"""python -m tavro_sim: run a software box and print every command it decodes."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from .describe import describe
from .emulator import Emulator
from .records import LoggedCommand
from .server import BoxServer


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m tavro_sim",
        description="Run a software box that answers tavro_net clients over UDP and print one line per "
        "decoded command (sequence number, command, fields) until interrupted with Ctrl+C.",
        epilog="Connect a client with tavro_net.TavroNetClient(HOST, PORT, mac) from another process.",
    )
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default: %(default)s)")
    parser.add_argument(
        "--port", type=int, default=8808, help="UDP port to listen on, 0 for any (default: %(default)s)"
    )
    return parser


def _print_entry(entry: LoggedCommand) -> None:
    print(describe(entry), flush=True)


def main(argv: Optional[List[str]] = None) -> int:
    options = _parser().parse_args(argv)
    try:
        server = BoxServer(options.host, options.port, Emulator(keep_log=False), on_command=_print_entry)
    except OSError as error:
        print(f"tavro_sim: cannot listen on {options.host}:{options.port}: {error}", file=sys.stderr)
        return 1
    try:
        host, port = server.address
        print(f"tavro_sim: box listening on {host}:{port} (Ctrl+C stops it)", flush=True)
        server.run()
    except KeyboardInterrupt:
        pass
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
