"""How every callable binds and converts its arguments, and what a refusal leaves behind."""

from __future__ import annotations

from typing import Any, Callable, Optional

import pytest

import tavro_net
from support.layout import CMD_MASK, CMD_MONITOR, CMD_MOUSE_LEFT, CMD_MOUSE_MOVE, CMD_MOUSE_MOVE_AUTO, CMD_SET_CONFIG
from support.layout import CMD_SET_VID_PID, CMD_UNMASK, header
from support.layout import mouse_datagram, rand_of

C = "TavroNetClient"
RANGE = "out of range integral type conversion attempted"
Client = Any
Call = Callable[[Client], object]


class Index:
    """An int stand-in that converts through __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class IndexRaising:
    def __init__(self, error: Exception) -> None:
        self.error = error

    def __index__(self) -> int:
        raise self.error


def numpy_like_bool(**namespace: object) -> object:
    """An instance of a type whose qualified name is numpy.bool_."""
    return type("bool_", (), {"__module__": "numpy", **namespace})()


def raise_value_error(self: object) -> bool:
    raise ValueError("boom")


class Text(str):
    pass


class Integer(int):
    pass


NUMPY_TRUE = numpy_like_bool(__bool__=lambda self: True)
NUMPY_FALSE = numpy_like_bool(__bool__=lambda self: False)


# (call, exception type, exact message or None when the interpreter words it)
REFUSALS: list[tuple[str, Call, type, Optional[str]]] = [
    # binding
    ("too many positionals", lambda c: c.mouse_move(1, 2, 3), TypeError,
     f"{C}.mouse_move() takes 2 positional arguments but 3 were given"),
    ("too many for one parameter", lambda c: c.keydown(4, 5), TypeError,
     f"{C}.keydown() takes 1 positional arguments but 2 were given"),
    ("constructor too many", lambda c: tavro_net.TavroNetClient("127.0.0.1", 1, "0", 4), TypeError,
     f"{C}.__new__() takes 3 positional arguments but 4 were given"),
    ("function too many", lambda c: tavro_net.xxtea_encrypt(bytearray(128), b"", 0), TypeError,
     "xxtea_encrypt() takes 2 positional arguments but 3 were given"),
    ("binding before conversion", lambda c: c.mouse_move("a", 1, 2), TypeError,
     f"{C}.mouse_move() takes 2 positional arguments but 3 were given"),
    ("unexpected keyword", lambda c: c.mouse_move(1, 2, z=3), TypeError,
     f"{C}.mouse_move() got an unexpected keyword argument 'z'"),
    ("function unexpected keyword", lambda c: tavro_net.xxtea_encrypt(data=bytearray(), key=b"", salt=b""),
     TypeError, "xxtea_encrypt() got an unexpected keyword argument 'salt'"),
    ("multiple values", lambda c: c.mouse_move(1, 2, x=3), TypeError,
     f"{C}.mouse_move() got multiple values for argument 'x'"),
    ("missing last", lambda c: c.mouse_move(1), TypeError,
     f"{C}.mouse_move() missing 1 required positional argument: 'y'"),
    ("missing first", lambda c: c.mouse_move(y=1), TypeError,
     f"{C}.mouse_move() missing 1 required positional argument: 'x'"),
    ("missing two", lambda c: c.mouse_move(), TypeError,
     f"{C}.mouse_move() missing 2 required positional arguments: 'x' and 'y'"),
    ("missing three", lambda c: c.mouse_move_beizer(1, 2, 3, 4), TypeError,
     f"{C}.mouse_move_beizer() missing 3 required positional arguments: 'y1', 'x2', and 'y2'"),
    ("missing four", lambda c: c.mouse_all(), TypeError,
     f"{C}.mouse_all() missing 4 required positional arguments: 'button', 'x', 'y', and 'wheel'"),
    ("constructor missing", lambda c: tavro_net.TavroNetClient(), TypeError,
     f"{C}.__new__() missing 3 required positional arguments: 'ip', 'port', and 'mac'"),
    ("function missing", lambda c: tavro_net.xxtea_encrypt(), TypeError,
     "xxtea_encrypt() missing 2 required positional arguments: 'data' and 'key'"),
    ("missing by keyword", lambda c: c.set_config(port=1), TypeError,
     f"{C}.set_config() missing 1 required positional argument: 'ip_str'"),
    # int32
    ("int32 str", lambda c: c.mouse_move("1", 2), TypeError,
     "argument 'x': 'str' object cannot be interpreted as an integer"),
    ("int32 float", lambda c: c.mouse_wheel(1.0), TypeError,
     "argument 'wheel': 'float' object cannot be interpreted as an integer"),
    ("int32 None", lambda c: c.keydown(None), TypeError,
     "argument 'vkey': 'NoneType' object cannot be interpreted as an integer"),
    ("int32 __index__ TypeError", lambda c: c.mouse_move(1, IndexRaising(TypeError("no index here"))), TypeError,
     "argument 'y': no index here"),
    ("int32 __index__ ValueError", lambda c: c.mouse_move(IndexRaising(ValueError("boom")), 1), ValueError, "boom"),
    ("int32 above", lambda c: c.mouse_move(2**31, 0), OverflowError, None),
    ("int32 below", lambda c: c.mouse_move(0, -(2**31) - 1), OverflowError, None),
    ("int32 huge", lambda c: c.trace_enable(0, 2**100), OverflowError, None),
    ("int32 via __index__", lambda c: c.mouse_wheel(Index(2**31)), OverflowError, None),
    ("conversion in order", lambda c: c.mouse_move("a", 2**40), TypeError,
     "argument 'x': 'str' object cannot be interpreted as an integer"),
    ("conversion in order, overflow first", lambda c: c.mouse_move(2**40, "a"), OverflowError, None),
    ("later argument refused", lambda c: c.mouse_all(5, 1, 2, 2**31), OverflowError, None),
    # uint16
    ("uint16 above", lambda c: c.lcd_color(65536), OverflowError, RANGE),
    ("uint16 negative", lambda c: c.lcd_color(-1), OverflowError, RANGE),
    ("uint16 monitor", lambda c: c.monitor(65536), OverflowError, RANGE),
    ("uint16 pid", lambda c: c.set_vid_pid(0, 65536), OverflowError, RANGE),
    ("uint16 vid", lambda c: c.set_vid_pid(-1, 0), OverflowError, RANGE),
    ("uint16 config port", lambda c: c.set_config("1.2.3.4", 70000), OverflowError, RANGE),
    ("uint16 beyond int32", lambda c: c.lcd_color(2**31), OverflowError, None),
    ("uint16 below int32", lambda c: c.lcd_color(-(2**31) - 1), OverflowError, None),
    ("constructor port", lambda c: tavro_net.TavroNetClient("127.0.0.1", 65536, "0"), OverflowError, RANGE),
    # uint32
    ("uint32 negative", lambda c: c.send_mask_command(-1), OverflowError, None),
    ("uint32 above", lambda c: c.send_mask_command(2**32), OverflowError, RANGE),
    ("uint32 ms negative", lambda c: c.mouse_move_auto(1, 1, -1), OverflowError, None),
    ("uint32 ms above", lambda c: c.mouse_move_beizer(0, 0, 2**32, 0, 0, 0, 0), OverflowError, RANGE),
    # uint64
    ("uint64 negative", lambda c: c.keypress(4, -1), OverflowError, None),
    ("uint64 above", lambda c: c.keypress(4, 2**64), OverflowError, None),
    ("uint64 enciphered", lambda c: c.enc_keypress(4, -1), OverflowError, None),
    # bool
    ("bool from 1", lambda c: c.mouse_left(1), TypeError,
     "argument 'is_down': 'int' object cannot be converted to 'PyBool'"),
    ("bool from 0", lambda c: c.mouse_right(0), TypeError,
     "argument 'is_down': 'int' object cannot be converted to 'PyBool'"),
    ("bool from None", lambda c: c.mouse_middle(None), TypeError,
     "argument 'is_down': 'NoneType' object cannot be converted to 'PyBool'"),
    ("bool mask", lambda c: c.mask_mouse_wheel(1), TypeError,
     "argument 'enable': 'int' object cannot be converted to 'PyBool'"),
    ("bool enciphered", lambda c: c.enc_mouse_side1("yes"), TypeError,
     "argument 'is_down': 'str' object cannot be converted to 'PyBool'"),
    ("numpy bool without __bool__", lambda c: c.mouse_left(numpy_like_bool()), TypeError,
     "argument 'is_down': object of type 'numpy.bool_' does not define a '__bool__' conversion"),
    ("numpy bool whose __bool__ is not bool", lambda c: c.mouse_left(numpy_like_bool(__bool__=lambda self: 1)),
     TypeError, None),
    ("numpy bool whose __bool__ raises", lambda c: c.mouse_left(numpy_like_bool(__bool__=raise_value_error)),
     ValueError, "boom"),
    # str
    ("str from bytes", lambda c: tavro_net.TavroNetClient(b"127.0.0.1", 1, "0"), TypeError,
     "argument 'ip': 'bytes' object cannot be converted to 'PyString'"),
    ("str mac from int", lambda c: tavro_net.TavroNetClient("127.0.0.1", 1, 0x1234), TypeError,
     "argument 'mac': 'int' object cannot be converted to 'PyString'"),
    ("str from None", lambda c: c.set_config(None, 1), TypeError,
     "argument 'ip_str': 'NoneType' object cannot be converted to 'PyString'"),
    ("str lone surrogate", lambda c: c.set_config("\ud800", 1), UnicodeEncodeError, None),
    ("constructor lone surrogate", lambda c: tavro_net.TavroNetClient("127.0.0.1", 1, "\udc00"),
     UnicodeEncodeError, None),
    # bytes
    ("bytes from bytearray", lambda c: c.lcd_picture(bytearray(40960)), TypeError,
     "argument 'buff': 'bytearray' object cannot be converted to 'PyBytes'"),
    ("bytes from memoryview", lambda c: c.lcd_picture_bottom(memoryview(bytes(20480))), TypeError,
     "argument 'buff': 'memoryview' object cannot be converted to 'PyBytes'"),
    ("bytes from str", lambda c: c.lcd_picture("x" * 40960), TypeError,
     "argument 'buff': 'str' object cannot be converted to 'PyBytes'"),
    ("bytes key from bytearray", lambda c: tavro_net.xxtea_encrypt(bytearray(128), bytearray(16)), TypeError,
     "argument 'key': 'bytearray' object cannot be converted to 'PyBytes'"),
    # bytearray
    ("bytearray from bytes", lambda c: tavro_net.xxtea_encrypt(bytes(128), b""), TypeError,
     "argument 'data': 'bytes' object cannot be converted to 'PyByteArray'"),
    ("bytearray named first", lambda c: tavro_net.xxtea_encrypt(bytes(128), bytearray(16)), TypeError,
     "argument 'data': 'bytes' object cannot be converted to 'PyByteArray'"),
    ("bytearray from memoryview", lambda c: tavro_net.xxtea_encrypt(memoryview(bytearray(128)), b""), TypeError,
     "argument 'data': 'memoryview' object cannot be converted to 'PyByteArray'"),
]


@pytest.mark.parametrize("call, error, message", [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_refused_call_raises_and_sends_nothing(
    client: Client, box: Any, call: Call, error: type, message: Optional[str]
) -> None:
    with pytest.raises(BaseException) as raised:
        call(client)
    assert type(raised.value) is error
    text = str(raised.value)
    if message is not None:
        assert text == message
    if error is TypeError and text.startswith("argument '"):
        # A refused conversion is re-raised with the parameter's name, caused by the original error.
        cause = raised.value.__cause__
        assert type(cause) is TypeError
        assert text == text[: text.index("': ") + 3] + str(cause)
    elif error is not TypeError:
        assert not text.startswith("argument '")
    # Nothing went out and the sequence did not move: the next command is number 1 and the only datagram.
    client.unmask_all()
    assert box.datagrams() == [header(0, 1, CMD_UNMASK)]


def test_conversion_error_keeps_the_original_exception_as_cause(client: Client) -> None:
    original = TypeError("no index here")
    with pytest.raises(TypeError) as raised:
        client.mouse_move(IndexRaising(original), 0)
    assert raised.value.args == ("argument 'x': no index here",)
    assert raised.value.__cause__ is original


def test_method_called_on_a_foreign_receiver_is_refused() -> None:
    with pytest.raises(TypeError):
        tavro_net.TavroNetClient.mouse_move(5, 1, 2)


ACCEPTED: list[tuple[str, Call, Callable[[bytes], bytes]]] = [
    ("int32 edges", lambda c: c.mouse_move(2**31 - 1, -(2**31)),
     lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_MOVE, x=2**31 - 1, y=-(2**31))),
    ("__index__ objects", lambda c: c.mouse_move(Index(7), Index(-7)),
     lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_MOVE, x=7, y=-7)),
    ("keywords", lambda c: c.mouse_move(y=2, x=1), lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_MOVE, x=1, y=2)),
    ("positional and keyword", lambda c: c.mouse_move(1, y=2),
     lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_MOVE, x=1, y=2)),
    ("uint16 top", lambda c: c.set_vid_pid(0, 65535), lambda d: header(0xFFFF0000, 1, CMD_SET_VID_PID)),
    ("uint16 bottom", lambda c: c.set_vid_pid(vid=65535, pid=0), lambda d: header(0x0000FFFF, 1, CMD_SET_VID_PID)),
    ("uint32 top", lambda c: c.send_mask_command(2**32 - 1), lambda d: header(0xFFFFFFFF, 1, CMD_MASK)),
    ("uint32 ms top", lambda c: c.mouse_move_auto(1, 1, 2**32 - 1),
     lambda d: mouse_datagram(0xFFFFFFFF, 1, CMD_MOUSE_MOVE_AUTO, x=1, y=1)),
    ("str subclass", lambda c: c.set_config(Text("1.2.3.4"), 5),
     lambda d: header(0x04030201, 1, CMD_SET_CONFIG) + b"\x00\x05"),
    ("int subclass", lambda c: c.monitor(Integer(7)), lambda d: header(0xAA550007, 1, CMD_MONITOR)),
    ("numpy-like True", lambda c: c.mouse_left(NUMPY_TRUE),
     lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_LEFT, buttons=1)),
    ("numpy-like False", lambda c: c.mouse_left(NUMPY_FALSE),
     lambda d: mouse_datagram(rand_of(d), 1, CMD_MOUSE_LEFT, buttons=0)),
]


@pytest.mark.parametrize("call, expected", [case[1:] for case in ACCEPTED], ids=[case[0] for case in ACCEPTED])
def test_accepted_call_sends_converted_values(
    client: Client, box: Any, call: Call, expected: Callable[[bytes], bytes]
) -> None:
    assert call(client) is None
    [sent] = box.datagrams()
    assert sent == expected(sent)


def test_real_numpy_bool_is_accepted(client: Client, box: Any) -> None:
    # numpy 2 calls the type numpy.bool and keeps numpy.bool_ as its alias; either way it is numpy's boolean.
    numpy = pytest.importorskip("numpy", reason="numpy comes with the test extra")
    client.mouse_left(numpy.bool_(True))
    client.mask_mouse_x(numpy.bool_(True))
    pressed, masked = box.datagrams()
    assert pressed == mouse_datagram(rand_of(pressed), 1, CMD_MOUSE_LEFT, buttons=1)
    assert masked == header(0x20, 2, CMD_MASK)


def test_reentrant_call_on_the_same_client_is_refused(client: Client, box: Any) -> None:
    seen: list[BaseException] = []

    class Reentering:
        def __init__(self, propagate: bool) -> None:
            self.propagate = propagate

        def __index__(self) -> int:
            try:
                client.mouse_move(0, 0)
            except RuntimeError as error:
                seen.append(error)
                if self.propagate:
                    raise
            return 5

    client.mouse_move(Reentering(propagate=False), 1)
    with pytest.raises(RuntimeError) as raised:
        client.mouse_move(Reentering(propagate=True), 1)
    assert raised.value is seen[1]
    assert [type(e) for e in seen] == [RuntimeError, RuntimeError]
    assert [e.args for e in seen] == [("Already borrowed",)] * 2
    # Only the outer calls that got through sent anything; the claim was released on both exits.
    client.mouse_move(3, 3)
    first, second = box.datagrams()
    assert first == mouse_datagram(rand_of(first), 1, CMD_MOUSE_MOVE, x=5, y=1)
    assert second == mouse_datagram(rand_of(second), 2, CMD_MOUSE_MOVE, x=3, y=3)
