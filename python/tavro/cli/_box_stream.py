"""--box IP BOXPORT MAC: asking a box to stream its physical reports to a port, and to stop again."""

from __future__ import annotations

import argparse
from contextlib import contextmanager
from typing import Iterator, List, Optional, Tuple

from .._connection import connect
from .._mac import check_mac
from ._subcommand import parse_host, parse_port
from ._usage_errors import checked


def add_box_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--box",
        nargs=3,
        metavar=("IP", "BOXPORT", "MAC"),
        help="first ask this box to stream to PORT (and to stop again at the end); without it, switch the "
        "stream on yourself with the client's monitor(PORT)",
    )


BoxAddress = Tuple[str, int, str]


def checked_box(box: Optional[List[str]]) -> Optional[BoxAddress]:
    """``--box``'s values, each checked (a ``UsageError`` before anything is bound or sent)."""
    if box is None:
        return None
    ip, box_port, mac = box
    checked(lambda: check_mac(mac))
    return checked(lambda: parse_host(ip)), checked(lambda: parse_port(box_port)), mac


@contextmanager
def box_streaming(box: Optional[BoxAddress], port: int) -> Iterator[None]:
    """With a box: connects, switches its stream to ``port`` on for the body and off after it
    (when it was switched on); without one, does nothing."""
    if box is None:
        yield
        return
    client, box_errors = connect(*box)
    with box_errors:
        client.monitor(port)
    try:
        yield
    finally:
        with box_errors:
            client.monitor(0)
