"""TAVRO_BOX=IP:PORT:MAC: the box a subcommand talks to when its command line leaves IP PORT MAC out."""

from __future__ import annotations

import os
from typing import List, Mapping, Optional

from .._mac import check_mac
from ._subcommand import UsageError, parse_host, parse_port

VARIABLE = "TAVRO_BOX"
EXAMPLE = "192.168.2.188:8808:12345678"


def box_from_environment(environment: Mapping[str, str] = os.environ) -> Optional[List[str]]:
    """``[IP, PORT, MAC]`` from ``TAVRO_BOX``, each checked; ``None`` when it is not set."""
    text = environment.get(VARIABLE)
    if text is None:
        return None
    parts = text.split(":", 2)  # the mac may be split by ':' itself (12:34:56:78)
    if len(parts) != 3 or not all(parts):
        raise UsageError(f"{VARIABLE} is IP:PORT:MAC, such as {EXAMPLE}, not {text!r}")
    ip, port, mac = parts
    try:
        parse_host(ip)
        parse_port(port)
        check_mac(mac)
    except ValueError as error:
        raise UsageError(f"{VARIABLE}={text}: {error}") from None
    return [ip, port, mac]


def with_box(argv: List[str], box: List[str]) -> List[str]:
    """``argv`` with ``box`` right after the subcommand's name (the first word that is not an option)."""
    for index, word in enumerate(argv):
        if not word.startswith("-"):
            return argv[: index + 1] + box + argv[index + 1:]
    return argv
