"""Box errors: each protocol failure becomes its class, naming the box and what to check, cause chained."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Callable, Iterator, List, Type

import pytest
import tavro
from tavro._connection import Connection
from tavro.errors import READ_TIMEOUT_S, BoxErrors
from tavro_sim import SimulatedBox
from support.own_sockets import free_udp_port
from support.sessions import LOOPBACK, MAC_TEXT

ADDRESS = "10.0.0.7:8808"
TRANSPORT_HEADER = Path(__file__).resolve().parents[2] / "src" / "protocol" / "transport.hpp"

# The module's messages, written out here, and the class each must become.
TRANSLATED = [
    ("Network receive timeout", tavro.BoxTimeout, ["box is on", "command port", "'12345678' is the mac", "firewall"]),
    ("Network transmission error", tavro.BoxUnreachable, ["IPv4 address", "a name with one", "IPv6 address cannot be used", "port is not 0"]),
    ("Failed to create socket", tavro.SocketError, ["resolves"]),
    ("Network command error", tavro.CommandRefused, ["set_config", "40960"]),
    ("Network reply too long (over 1024 bytes)", tavro.ReplyTooLong, ["command port", "another service"]),
]


def raised_through(translator: BoxErrors, error: BaseException) -> BaseException:
    with pytest.raises(BaseException) as raised:
        with translator:
            raise error
    return raised.value


def check_box_error(error: BaseException, kind: Type[tavro.BoxError], address: str, message: str) -> None:
    assert type(error) is kind
    assert isinstance(error, RuntimeError)  # code that catches RuntimeError keeps working
    assert isinstance(error, TimeoutError) == (kind is tavro.BoxTimeout)
    assert address in str(error) and f"({message})" in str(error)
    assert isinstance(error, tavro.BoxError) and error.address == address
    assert type(error.__cause__) is RuntimeError and error.__cause__.args == (message,)


@pytest.mark.parametrize("message, kind, hints", TRANSLATED, ids=[kind.__name__ for _, kind, _ in TRANSLATED])
def test_each_protocol_message_becomes_its_class(message: str, kind: Type[tavro.BoxError], hints: List[str]) -> None:
    original = RuntimeError(message)
    error = raised_through(BoxErrors("10.0.0.7", 8808, MAC_TEXT), original)
    check_box_error(error, kind, ADDRESS, message)
    assert error.__cause__ is original
    for hint in hints:
        assert hint in str(error)


@pytest.mark.parametrize(
    "error",
    [
        RuntimeError("Already borrowed"),
        RuntimeError("Network receive timeout", "second argument"),
        tavro.BoxTimeout("already translated", "1.2.3.4:5"),
        ValueError("Network receive timeout"),
        TypeError("argument 'x': an int is required"),
        KeyboardInterrupt(),
    ],
    ids=["other_message", "two_arguments", "box_error", "value_error", "type_error", "interrupt"],
)
def test_everything_else_passes_through_untouched(error: BaseException) -> None:
    assert raised_through(BoxErrors("10.0.0.7", 8808, MAC_TEXT), error) is error


def test_an_ipv6_address_is_written_in_brackets() -> None:
    error = raised_through(BoxErrors("::1", 8808, MAC_TEXT), RuntimeError("Network transmission error"))
    assert isinstance(error, tavro.BoxError) and error.address == "[::1]:8808"


class FailingClient:
    """A client whose every exchange fails as the module's does when the box is silent."""

    def __init__(self) -> None:
        self.calls: List[str] = []

    def __getattr__(self, name: str) -> Callable[..., None]:
        def fail(*args: object) -> None:
            self.calls.append(name)
            if not name.startswith("update_"):  # these only change the stored report
                raise RuntimeError("Network receive timeout")
        return fail


OPERATIONS = {
    "type_text": lambda target: tavro.type_text(target, "a"),
    "hotkey": lambda target: tavro.hotkey(target, "ctrl+a"),
    "hold": lambda target: tavro.hold(target, "shift").__enter__(),
    "hold_buttons": lambda target: tavro.hold_buttons(target, "left").__enter__(),
    "release_all": tavro.release_all,
    "show": lambda target: tavro.show(target, bytes(40960)),
}


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_the_functions_given_a_session_raise_box_errors(operation: Callable[[object], object]) -> None:
    client = FailingClient()
    with pytest.raises(tavro.BoxTimeout) as raised:
        operation(Connection(client, BoxErrors("10.0.0.7", 8808, MAC_TEXT)))  # type: ignore[arg-type]
    check_box_error(raised.value, tavro.BoxTimeout, ADDRESS, "Network receive timeout")
    assert client.calls  # the failure came from an exchange, not from a check before it
    with pytest.raises(RuntimeError) as plain:  # the same function given the client itself: untranslated
        operation(FailingClient())
    assert type(plain.value) is RuntimeError


def test_the_body_of_a_hold_is_not_the_session_s_to_translate() -> None:
    class Quiet(FailingClient):
        def __getattr__(self, name: str) -> Callable[..., None]:
            return lambda *args: None

    session = Connection(Quiet(), BoxErrors("10.0.0.7", 8808, MAC_TEXT))  # type: ignore[arg-type]
    own = RuntimeError("Network receive timeout")
    with pytest.raises(RuntimeError) as raised:
        with tavro.hold(session, "shift"):
            raise own
    assert raised.value is own


# Against the software box. Each time-out waits the client's 3 s: three in all.


@pytest.fixture(scope="module")
def own_mac_box() -> Iterator[SimulatedBox]:
    with SimulatedBox(LOOPBACK, 0, mac=MAC_TEXT) as box:
        yield box


def test_a_wrong_mac_times_out_naming_the_box_and_the_mac(own_mac_box: SimulatedBox) -> None:
    own_mac_box.clear_log()
    with pytest.raises(tavro.BoxTimeout) as raised:
        tavro.Session(own_mac_box.host, own_mac_box.port, "87654321")
    address = f"{LOOPBACK}:{own_mac_box.port}"
    check_box_error(raised.value, tavro.BoxTimeout, address, "Network receive timeout")
    assert "'87654321' is the mac the box shows" in str(raised.value)
    assert own_mac_box.log()[0].ignored is not None  # the box heard it and kept quiet, as hardware does


def test_a_closed_port_times_out_naming_the_box() -> None:
    port = free_udp_port()
    with pytest.raises(tavro.BoxTimeout) as raised:
        tavro.Session(LOOPBACK, port, MAC_TEXT)
    check_box_error(raised.value, tavro.BoxTimeout, f"{LOOPBACK}:{port}", "Network receive timeout")


def test_a_box_that_falls_silent_makes_session_methods_time_out(own_mac_box: SimulatedBox) -> None:
    session = tavro.Session(own_mac_box.host, own_mac_box.port, MAC_TEXT)
    own_mac_box.set_fault("silent")
    try:
        with pytest.raises(tavro.BoxTimeout) as raised:
            session.show(bytes(40960))
    finally:
        own_mac_box.set_fault("none")
    check_box_error(raised.value, tavro.BoxTimeout, f"{LOOPBACK}:{own_mac_box.port}", "Network receive timeout")
    session.close()  # the session is still usable: the box answers again


@pytest.mark.parametrize(
    "ip, port, kind, message",
    [
        ("", 8808, tavro.SocketError, "Failed to create socket"),  # fails without a name lookup
        (LOOPBACK, 0, tavro.BoxUnreachable, "Network transmission error"),
    ],
    ids=["no_address", "port_0"],
)
def test_immediate_failures_of_the_handshake(ip: str, port: int, kind: Type[tavro.BoxError], message: str) -> None:
    with pytest.raises(kind) as raised:
        tavro.Session(ip, port, MAC_TEXT)
    check_box_error(raised.value, kind, f"{ip}:{port}", message)


def test_box_errors_translate_the_low_level_client_s_calls(own_mac_box: SimulatedBox) -> None:
    with tavro.Session(own_mac_box.host, own_mac_box.port, MAC_TEXT) as session:
        with pytest.raises(tavro.CommandRefused) as raised:
            with session.box_errors():
                session.client.set_config("192.168.02.1", 8808)
        with pytest.raises(RuntimeError) as untranslated:
            session.client.set_config("192.168.02.1", 8808)
    check_box_error(raised.value, tavro.CommandRefused, f"{LOOPBACK}:{own_mac_box.port}", "Network command error")
    assert type(untranslated.value) is RuntimeError


def test_the_time_out_the_messages_name_is_the_one_the_extension_waits() -> None:
    [milliseconds] = re.findall(r"\bread_timeout_ms = (\d+);", TRANSPORT_HEADER.read_text(encoding="utf-8"))
    assert READ_TIMEOUT_S * 1000 == int(milliseconds)
    message = str(raised_through(BoxErrors("10.0.0.7", 8808, "12345678"), RuntimeError("Network receive timeout")))
    assert f"within {READ_TIMEOUT_S} s" in message


@pytest.mark.parametrize(
    "ip, address",
    [("10.0.0.7", "10.0.0.7:8808"), ("::1", "[::1]:8808"), ("box.local", "box.local:8808"),
     ("127.0.0.1:18820", "127.0.0.1:18820:8808")],  # only an IPv6 address is bracketed
)
def test_an_error_names_the_box_as_people_write_its_address(ip: str, address: str) -> None:
    error = raised_through(BoxErrors(ip, 8808, MAC_TEXT), RuntimeError("Network receive timeout"))
    assert isinstance(error, tavro.BoxError) and error.address == address and f"box at {address} " in str(error)


def test_a_name_that_does_not_resolve_is_called_so(monkeypatch: pytest.MonkeyPatch) -> None:
    import socket

    asked: List[str] = []

    def no_such_name(host: str, *rest: object) -> object:
        asked.append(host)
        raise socket.gaierror(socket.EAI_NONAME, "Name or service not known")

    monkeypatch.setattr(socket, "getaddrinfo", no_such_name)
    unresolved = raised_through(BoxErrors("nosuch.invalid", 8808, MAC_TEXT), RuntimeError("Failed to create socket"))
    assert str(unresolved).startswith("could not resolve 'nosuch.invalid' to an IPv4 address for the box at ")
    literal = raised_through(BoxErrors("10.0.0.7", 8808, MAC_TEXT), RuntimeError("Failed to create socket"))
    assert str(literal).startswith("could not open a UDP socket") and asked == ["nosuch.invalid"]
