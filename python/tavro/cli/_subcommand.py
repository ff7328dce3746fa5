"""What each subcommand provides: its name, its help, its arguments and its run."""

from __future__ import annotations

import argparse
import ipaddress
import math
from dataclasses import dataclass
from typing import Callable, TextIO, TypeVar

from .exit_codes import USAGE

T = TypeVar("T")


class CommandFailed(Exception):
    """Ends a subcommand with a one-line message and an exit code."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


class UsageError(CommandFailed):
    """A value the command line carried was refused before anything was sent."""

    def __init__(self, message: str) -> None:
        super().__init__(message, USAGE)


@dataclass(frozen=True)
class Subcommand:
    name: str
    summary: str  # one line, for the list of subcommands
    description: str  # for the subcommand's --help
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace, TextIO], int]  # returns the exit code


BOX_FIRST = "box_first"  # set on the parser of every subcommand whose command line starts with IP PORT MAC


def add_box_arguments(parser: argparse.ArgumentParser) -> None:
    """IP PORT MAC: where the box is and the mac it answers to (or TAVRO_BOX when left out)."""
    parser.set_defaults(**{BOX_FIRST: True})
    parser.add_argument(
        "ip", metavar="IP", type=host,
        help="the box's IPv4 address, e.g. 192.168.2.188; IP PORT MAC may be left out when TAVRO_BOX=IP:PORT:MAC "
        "is set (an address on the command line wins)",
    )
    parser.add_argument("port", metavar="PORT", type=port_number, help="the box's UDP command port, e.g. 8808")
    parser.add_argument("mac", metavar="MAC", help="the box's mac: 1 to 8 hexadecimal digits, e.g. 12345678")


def parse_host(text: str) -> str:
    """An address or host name the module can take; ``ValueError`` for text it cannot encode."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{text!r} is not an address or a host name") from None
    if ":" in text and not _is_ipv6_address(text):  # 192.168.2.188:8808, with the port glued on
        raise ValueError(f"{text!r} is not an address or a host name: give the port as an argument of its own")
    return text


def _is_ipv6_address(text: str) -> bool:
    try:
        ipaddress.IPv6Address(text)
    except ValueError:
        return False
    return True


def parse_port(text: str) -> int:
    """A UDP port, 1 to 65535; ``ValueError`` for anything else."""
    try:
        port = int(text)
    except ValueError:
        raise ValueError(f"{text!r} is not a port number") from None
    if not 1 <= port <= 0xFFFF:
        raise ValueError(f"port {port} is outside 1 to 65535")
    return port


def argparse_type(parse: Callable[[str], T]) -> Callable[[str], T]:
    """``parse`` for argparse: its ``ValueError`` becomes argparse's message for the argument."""

    def convert(text: str) -> T:
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None

    return convert


host = argparse_type(parse_host)
port_number = argparse_type(parse_port)


def _whole_number(text: str, lowest: int) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < lowest:
        raise argparse.ArgumentTypeError(f"{value} is not at least {lowest}")
    return value


def _real_number(text: str, kind: str, wanted: str, fits: Callable[[float], bool]) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not {kind}") from None
    if not (math.isfinite(value) and fits(value)):
        raise argparse.ArgumentTypeError(f"{text!r} is not {wanted}")
    return value


def count(text: str) -> int:
    """A count of at least 1 (an argparse type)."""
    return _whole_number(text, 1)


def milliseconds(text: str) -> int:
    """A pause of 0 ms or more (an argparse type)."""
    return _whole_number(text, 0)


def seconds(text: str) -> float:
    """A duration of 0 seconds or more (an argparse type)."""
    return _real_number(text, "a number of seconds", "0 seconds or more", lambda value: value >= 0)


def speed(text: str) -> float:
    """A speed above 0 (an argparse type)."""
    return _real_number(text, "a number", "a speed above 0", lambda value: value > 0)
