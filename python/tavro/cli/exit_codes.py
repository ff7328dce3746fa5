"""The command line's exit codes, one per way it can end."""

from __future__ import annotations

from typing import Dict, Tuple, Type

from ..errors import BoxError, BoxTimeout, BoxUnreachable, CommandRefused, ReplyTooLong, SocketError

OK = 0
USAGE = 2  # the command line, a mac, a key name, a text, a picture or recording file was refused; nothing was sent
TIMEOUT = 3  # BoxTimeout: no reply from the box (ping: no exchange answered)
UNREACHABLE = 4  # BoxUnreachable: nothing could be sent to the box
SOCKET = 5  # SocketError: no socket for the box, or the monitor's port cannot be bound
REFUSED = 6  # CommandRefused
FILE = 7  # a recording could not be written (a full disk)
MEMORY = 8  # the machine ran out of memory once the box may have been sent something
REPLY_TOO_LONG = 9  # ReplyTooLong: something at the box's address answered with more than a reply
# Ctrl+C that cuts a subcommand short, as shells report a process ended by SIGINT. Where Ctrl+C is
# how a subcommand is meant to end (monitor without --count, record without --duration, awake) it is OK.
INTERRUPTED = 130

BY_ERROR: Dict[Type[BoxError], int] = {
    BoxTimeout: TIMEOUT,
    BoxUnreachable: UNREACHABLE,
    SocketError: SOCKET,
    CommandRefused: REFUSED,
    ReplyTooLong: REPLY_TOO_LONG,
}

# For --help, in the order above.
TABLE: Tuple[Tuple[int, str], ...] = (
    (OK, "done"),
    (USAGE, "refused before anything was sent: arguments, mac, key names, text, picture or recording file"),
    (TIMEOUT, "no reply from the box (off, wrong address, port or mac, or a firewall)"),
    (UNREACHABLE, "nothing could be sent to the box (no route, IPv6 address, port 0)"),
    (SOCKET, "no socket: the address does not resolve, or the monitor's port is taken"),
    (REFUSED, "the module refused the command before sending it"),
    (FILE, "the recording file could not be written"),
    (MEMORY, "out of memory"),
    (REPLY_TOO_LONG, "the reply was longer than 1024 bytes: is another service at that port?"),
    (INTERRUPTED, "interrupted by Ctrl+C before it was done (for monitor, record and awake that run until Ctrl+C, it is 0)"),
)

