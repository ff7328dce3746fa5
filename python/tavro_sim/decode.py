"""Reading one received datagram into a command, deciphering it when needed."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from .commands import COMMAND_BY_CODE, ENCIPHERED_SIZE, HEADER, HEADER_SIZE, LAYOUT_BY_FAMILY, Command, Fields
from .xxtea import decipher_block

NO_SEQUENCE = -1  # for datagrams whose header cannot be read


@dataclass(frozen=True)
class Decoded:
    command: Optional[Command]  # None when the datagram is not a command the box knows
    mac: int
    rand: int
    seq: int
    fields: Fields
    payload: bytes  # what follows the header, deciphered when the datagram was enciphered
    enciphered: bool

    @property
    def name(self) -> str:
        return self.command.name if self.command is not None else "unknown"


def _unknown(reason: str, **fields: object) -> Decoded:
    return Decoded(None, 0, 0, NO_SEQUENCE, dict(fields, reason=reason), b"", False)


def decode_datagram(datagram: bytes, key: Optional[bytes], mac: Optional[int]) -> Decoded:
    """Decode one command datagram.

    A 128-byte datagram is an enciphered block (no plain command has that
    length); it can be read only with the key of the client that connected,
    and the mac word inside must then match that client's.
    """
    enciphered = len(datagram) == ENCIPHERED_SIZE
    if enciphered:
        if key is None or mac is None:
            return _unknown("enciphered before any connect")
        datagram = decipher_block(datagram, key)
    if len(datagram) < HEADER_SIZE:
        return _unknown("shorter than a header")
    header_mac, rand, seq, code = HEADER.unpack_from(datagram)
    if enciphered and header_mac != mac:
        return _unknown("enciphered with another key")
    payload = datagram[HEADER_SIZE:]

    def unreadable(reason: str) -> Decoded:
        return Decoded(None, header_mac, rand, seq, {"cmd": code, "reason": reason}, payload, enciphered)

    command = COMMAND_BY_CODE.get(code)
    if command is None:
        return unreadable("unknown command code")
    layout = LAYOUT_BY_FAMILY[command.family]
    if len(datagram) < layout.size:
        return unreadable(f"{command.name} needs {layout.size} bytes")
    return Decoded(command, header_mac, rand, seq, layout.read(header_mac, rand, payload), payload, enciphered)
