"""One fuzz input: a call to one of tavro_net's callables with arguments
drawn from the object zoo, checked against the argument rules, the box's log
and a model of the client's state.

Allowed outcomes: the call succeeds and sends exactly its datagrams, or it
raises what the rules give and sends nothing. Anything else raises Finding.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple

import tavro_net
from tavro_sim import SimulatedBox
from tavro_sim.xxtea import decipher_block

from callables import (BOOL, BYTEARRAY, BYTES, CLIENT_METHODS, CLIENT_NEW, INTEGER_KINDS, MONITOR_NEW,
                       NO_ARGUMENT_METHODS, STR, UINT64, XXTEA_ENCRYPT, Callable)
from expected import Accepted, expect, matches
from model import ClientModel
from objects import Reentrant, Refusal, any_object, integer
from source import Source

CLIENT, MONITOR = "TavroNetClient", "TavroNetMonitor"
MAC = "12345678"
LONGEST_PRESS_MS = 20  # keypress sleeps for real: accepted hold times are kept short
CHECK_LOG_EVERY = 200
# Calls made from inside __index__ while the client is claimed: each must be refused.
REENTRY_CALLS = [("mouse_move", (1, 2)), ("reboot", ()), ("keydown", (4,)), ("update_keyboard_state_down", (5,)),
                 ("lcd_color", (0xF800,))]


class Finding(AssertionError):
    """The module did something the rules do not allow."""


@dataclass
class Call:
    """A call as it will be made: where each parameter's value went."""

    callable: Callable
    args: List[object]
    kwargs: Dict[str, object]

    def replace(self, parameter: str, value: object) -> None:
        names = self.callable.names
        if parameter in self.kwargs:
            self.kwargs[parameter] = value
        elif parameter in names and names.index(parameter) < len(self.args):
            self.args[names.index(parameter)] = value

    def __repr__(self) -> str:
        shown = [_short(a) for a in self.args] + [f"{k}={_short(v)}" for k, v in self.kwargs.items()]
        return f"{self.callable.name}({', '.join(shown)})"


def _short(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 60 else f"{text[:40]}...<{len(text)} chars>"


def _fitting(kind: str, source: Source) -> object:
    """A value of roughly the right kind (so that calls get past conversion often)."""
    if kind in INTEGER_KINDS:
        return integer(source) if source.chance(200) else source.below(300)
    if kind == BOOL:
        return source.pick((True, False))
    if kind == STR:
        return source.pick(("12345678", "1.2.3.4", "192.168.2.188", "", "+ab:cd-ef", "256.1.1.1"))
    if kind == BYTES:
        return bytes(source.pick((0, 16, 20480, 40959, 40960)))
    if kind == BYTEARRAY:
        return bytearray(os.urandom(source.pick((0, 127, 128, 200))))
    return source.pick((print, None, lambda *a: None))


def _arrange(callable_: Callable, values: List[object], source: Source) -> Call:
    """Pass the values positionally or by keyword, sometimes wrongly."""
    names = list(callable_.names)
    split = len(names) if source.chance(160) else source.below(len(names) + 1)
    args = values[:split]
    kwargs = {name: value for name, value in zip(names[split:], values[split:])}
    damage = source.below(12)
    if damage == 0 and kwargs:
        kwargs.pop(source.pick(list(kwargs)))  # a missing argument
    elif damage == 1:
        args.append(values[0] if values else 0)  # one too many
    elif damage == 2:
        kwargs[source.pick(("z", "X", "self", "\udc80", "é", "ms_", "vkey"))] = 1  # unknown (or misplaced) name
    elif damage == 3 and args:
        kwargs[names[source.below(len(args))]] = 0  # given twice
    elif damage == 4 and args:
        args.pop()
    return Call(callable_, args, kwargs)


@dataclass
class Harness:
    """The box, the client and what has been sent so far."""

    box: SimulatedBox
    connect_box: SimulatedBox  # constructors connect here, so the main box's log stays one client's
    client: Any = None
    model: ClientModel = field(default_factory=ClientModel)
    sent: int = 0  # datagrams in the main box's log
    connects: int = 0  # datagrams in the connect box's log
    inputs: int = 0
    accepted: int = 0
    refused: int = 0
    baseline: Optional[Tuple[int, int]] = None  # open fds and threads once warmed up

    @classmethod
    def start(cls) -> Harness:
        harness = cls(SimulatedBox().start(), SimulatedBox().start())
        harness.client = tavro_net.TavroNetClient(harness.box.host, harness.box.port, MAC)
        harness.sent = 1
        return harness

    def stop(self) -> None:
        self.client = None
        self.box.stop()
        self.connect_box.stop()

    # ---- one input

    def run(self, data: bytes) -> None:
        source = Source(data)
        self.inputs += 1
        target = source.below(100)
        if target < 86:
            self._client_method(source)
        elif target < 91:
            self._constructor(source)
        elif target < 94:
            self._monitor(source)
        elif target < 98:
            self._xxtea(source)
        else:
            self._wrong_receiver(source)
        if self.inputs % CHECK_LOG_EVERY == 0:
            self.check_log()
            self.check_resources()

    def _values(self, callable_: Callable, source: Source, reentry: bool) -> List[object]:
        calls = REENTRY_CALLS if reentry else []
        values = []
        for _, kind in callable_.parameters:
            if source.chance(170):
                values.append(_fitting(kind, source))
            else:
                values.append(any_object(source, self.client, calls))
        return values

    def _client_method(self, source: Source) -> None:
        name = source.pick(sorted(CLIENT_METHODS))
        method = CLIENT_METHODS[name]
        call = _arrange(method, self._values(method, source, reentry=True), source)
        if name in NO_ARGUMENT_METHODS and source.chance(40):
            call.args.append(0)  # the interpreter refuses it before the frame runs
        expected = self._expected(CLIENT, call)
        if isinstance(expected, Accepted) and method.parameters and dict(method.parameters).get("ms") == UINT64:
            if int(expected.values["ms"]) > LONGEST_PRESS_MS:  # type: ignore[call-overload]
                call.replace("ms", int(expected.values["ms"]) % (LONGEST_PRESS_MS + 1))  # type: ignore[call-overload]
                expected = self._expected(CLIENT, call)
        raised, _ = self._call(getattr(self.client, name), call)
        self._judge(call, expected, raised)
        self._check_reentrants(call)
        if isinstance(expected, Accepted):
            self.sent += method.datagrams
            self.model.apply(name, expected.values)
        self._expect_count(self.box, self.sent, call)
        if isinstance(expected, Accepted) and method.datagrams:
            self._check_state(call)

    def _constructor(self, source: Source) -> None:
        call = _arrange(CLIENT_NEW, self._values(CLIENT_NEW, source, reentry=False), source)
        expected = self._expected(CLIENT, call)
        address = source.pick(("127.0.0.1", "127.0.0.1", "[::1]"))
        if isinstance(expected, Accepted):
            # only loopback, only the connect box: no name lookups, no time-outs
            call.replace("ip", address)
            call.replace("port", self.connect_box.port)
            expected = self._expected(CLIENT, call)
            if address == "[::1]" and isinstance(expected, Accepted):  # an IPv6 box cannot be reached
                expected = Refusal(RuntimeError, "Network transmission error")
        raised, made = self._call(tavro_net.TavroNetClient, call)
        self._judge(call, expected, raised)
        if isinstance(expected, Accepted):
            self.connects += 1
            if type(made) is not tavro_net.TavroNetClient:
                raise Finding(f"{call} returned {made!r}")
        del made
        self._expect_count(self.connect_box, self.connects, call)

    def _monitor(self, source: Source) -> None:
        call = _arrange(MONITOR_NEW, self._values(MONITOR_NEW, source, reentry=False), source)
        expected = self._expected(MONITOR, call)
        if isinstance(expected, Accepted):
            call.replace("port", 0)  # the system picks a free port
            expected = self._expected(MONITOR, call)
        raised, made = self._call(tavro_net.TavroNetMonitor, call)
        self._judge(call, expected, raised)
        if made is not None:
            if made.shutdown() is not None or made.shutdown() is not None:
                raise Finding(f"{call}: shutdown() did not return None")

    def _xxtea(self, source: Source) -> None:
        call = _arrange(XXTEA_ENCRYPT, self._values(XXTEA_ENCRYPT, source, reentry=False), source)
        expected = self._expected(None, call)
        data = next((v for v in call.args[:1] + [call.kwargs.get("data")] if isinstance(v, bytearray)), None)
        before = bytes(data) if data is not None else None
        raised, _ = self._call(tavro_net.xxtea_encrypt, call)
        self._judge(call, expected, raised)
        if data is None or before is None:
            return
        if not isinstance(expected, Accepted) or len(before) < 128:
            if bytes(data) != before:
                raise Finding(f"{call} changed data although it " + ("was refused" if raised else "was short"))
            return
        key = expected.values["key"]
        assert isinstance(key, bytes)
        if len(data) != len(before) or data[128:] != before[128:] or decipher_block(bytes(data[:128]), key) != before[:128]:
            raise Finding(f"{call} did not encipher the first 128 bytes of data, and only them")

    def _wrong_receiver(self, source: Source) -> None:
        name = source.pick(sorted(CLIENT_METHODS))
        receiver = source.pick((object(), 1, "x", tavro_net.TavroNetMonitor))
        method = getattr(tavro_net.TavroNetClient, name)
        values = [0] * len(CLIENT_METHODS[name].parameters)
        call = Call(CLIENT_METHODS[name], [receiver, *values], {})
        raised, _ = self._call(method, call)
        self._judge(call, Refusal(TypeError), raised)
        self._expect_count(self.box, self.sent, call)

    # ---- checks

    def _expected(self, owner: Optional[str], call: Call) -> Any:
        if call.callable.name in NO_ARGUMENT_METHODS and (call.args or call.kwargs):
            return Refusal(TypeError)  # worded by the interpreter
        return expect(owner, call.callable, tuple(call.args), call.kwargs)

    @staticmethod
    def _call(function: Any, call: Call) -> Tuple[Optional[BaseException], Any]:
        try:
            return None, function(*call.args, **call.kwargs)
        except BaseException as raised:  # noqa: B902 - the zoo raises MemoryError and friends on purpose
            return raised, None

    def _judge(self, call: Call, expected: Any, raised: Optional[BaseException]) -> None:
        if isinstance(expected, Accepted):
            self.accepted += 1
        else:
            self.refused += 1
        if isinstance(expected, Accepted):
            if raised is not None:
                raise Finding(f"{call} raised {raised!r}; the rules accept it")
        elif raised is None:
            raise Finding(f"{call} succeeded; expected {expected}")
        elif not matches(expected, raised):
            raise Finding(f"{call} raised {type(raised).__name__}({str(raised)!r}); expected {expected}")

    @staticmethod
    def _check_reentrants(call: Call) -> None:
        for value in call.args + list(call.kwargs.values()):
            if isinstance(value, Reentrant):
                if value.inner_succeeded or any(str(seen) != "Already borrowed" for seen in value.seen):
                    raise Finding(f"{call}: the call made from __index__ was not refused with 'Already borrowed'")

    def _expect_count(self, box: SimulatedBox, count: int, call: Call) -> None:
        if not box.wait_for(count, timeout=0) or box.wait_for(count + 1, timeout=0):
            got = len(box.log())
            raise Finding(f"after {call} the box holds {got} datagrams; expected {count}")

    def _check_state(self, call: Call) -> None:
        state = self.box.state()
        model = self.model
        seen = {
            "buttons": (state.buttons, model.sent_buttons),
            "keyboard": ((state.modifiers, state.keys), model.sent_keyboard),
            "mouse mask": (state.mouse_mask, model.sent_mask),
        }
        for what, (box_value, model_value) in seen.items():
            if model_value is not None and box_value != model_value:
                raise Finding(f"after {call} the box shows {what} {box_value!r}; the model {model_value!r}")

    def check_log(self) -> None:
        """Sequence numbers follow each other on both boxes; then the logs start afresh."""
        for box in (self.box, self.connect_box):
            for entry in box.log():
                if entry.note is not None or entry.name == "unknown":
                    raise Finding(f"box log entry {entry}")
            box.clear_log()
        self.sent = self.connects = 0

    def check_resources(self) -> None:
        now = (len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task")))
        if self.baseline is None:
            self.baseline = now
        elif now[0] > self.baseline[0] or now[1] > self.baseline[1]:
            raise Finding(f"open fds and threads grew from {self.baseline} to {now}")
