"""What a call must do, worked out from the argument rules alone: bind, then
convert each argument by its kind, then the operation's own checks."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional, Sequence, Tuple, Union

from callables import BOOL, BYTEARRAY, BYTES, INT32, OBJECT, STR, UINT16, UINT32, UINT64, Callable
from objects import Index, IndexNotInt, IndexRaising, Reentrant, Refusal, is_numpy_like_bool

RANGE = "out of range integral type conversion attempted"
COMMAND_ERROR = "Network command error"
LIMITS = {INT32: (-(2**31), 2**31 - 1), UINT16: (0, 0xFFFF), UINT32: (0, 2**32 - 1), UINT64: (0, 2**64 - 1)}
NATIVE_NAMES = {BOOL: "PyBool", STR: "PyString", BYTES: "PyBytes", BYTEARRAY: "PyByteArray"}
PICTURE_SIZES = {"lcd_picture": 40960, "lcd_picture_bottom": 20480}

Converted = Union[int, bool, str, bytes, bytearray, object]


@dataclass(frozen=True)
class Accepted:
    values: Dict[str, Converted]  # native values by parameter name


def qualified(owner: Optional[str], callable_: Callable) -> str:
    return f"{owner}.{callable_.name}()" if owner else f"{callable_.name}()"


def quoted_list(names: Sequence[str]) -> str:
    quoted = [f"'{name}'" for name in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return f"{quoted[0]} and {quoted[1]}"
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


def bind(owner: Optional[str], callable_: Callable, args: Tuple[object, ...],
         kwargs: Dict[str, object]) -> Union[Refusal, Dict[str, object]]:
    name, names = qualified(owner, callable_), callable_.names
    if len(args) > len(names):
        verb = "was" if len(args) == 1 else "were"
        return Refusal(TypeError, f"{name} takes {len(names)} positional arguments but {len(args)} {verb} given")
    bound: Dict[str, object] = dict(zip(names, args))
    for keyword, value in kwargs.items():
        if keyword not in names:
            return Refusal(TypeError, f"{name} got an unexpected keyword argument '{keyword}'")
        if keyword in bound:
            return Refusal(TypeError, f"{name} got multiple values for argument '{keyword}'")
        bound[keyword] = value
    missing = [parameter for parameter in names if parameter not in bound]
    if missing:
        noun = "argument" if len(missing) == 1 else "arguments"
        return Refusal(TypeError, f"{name} missing {len(missing)} required positional {noun}: {quoted_list(missing)}")
    return bound


def _type_error(parameter: str, message: Optional[str]) -> Refusal:
    """A conversion's TypeError, re-raised under the parameter's name with the original as its cause."""
    prefix = f"argument '{parameter}': "
    return Refusal(TypeError, None if message is None else prefix + message, prefix=prefix, caused=True)


def _cannot_convert(parameter: str, value: object, kind: str) -> Refusal:
    return _type_error(parameter, f"'{type(value).__name__}' object cannot be converted to '{NATIVE_NAMES[kind]}'")


def _integer(parameter: str, kind: str, value: object) -> Union[Refusal, int]:
    if isinstance(value, int):
        number = int(value)
    elif isinstance(value, Index):
        number = value.value
    elif isinstance(value, IndexRaising):
        error = value.error
        if isinstance(error, TypeError):
            return _type_error(parameter, str(error))
        return Refusal(type(error), str(error) if error.args else None)
    elif isinstance(value, IndexNotInt):
        return _type_error(parameter, None)
    elif isinstance(value, Reentrant):
        if value.propagate:
            return Refusal(RuntimeError, "Already borrowed")
        number = value.value
    else:
        return _type_error(parameter, None)  # no __index__: the interpreter words it
    low, high = LIMITS[kind]
    if low <= number <= high:
        return number
    # uint16 names its range in a fixed message only when the value still fits int32
    fixed = kind == UINT32 and number > high or kind == UINT16 and -(2**31) <= number < 2**31
    return Refusal(OverflowError, RANGE if fixed else None)


def _boolean(parameter: str, value: object) -> Union[Refusal, bool]:
    if value is True or value is False:
        return bool(value)
    if not is_numpy_like_bool(value):
        return _cannot_convert(parameter, value, BOOL)
    outcome = getattr(value, "outcome")
    if outcome in ("true", "false"):
        return outcome == "true"
    if outcome == "int":
        return _type_error(parameter, "'int' object cannot be converted to 'PyBool'")
    if outcome == "raises":
        return Refusal(ValueError, "no truth here")
    return _type_error(parameter, "object of type 'numpy.bool_' does not define a '__bool__' conversion")


def convert(parameter: str, kind: str, value: object) -> Union[Refusal, Converted]:
    if kind in LIMITS:
        return _integer(parameter, kind, value)
    if kind == BOOL:
        return _boolean(parameter, value)
    if kind == STR:
        if not isinstance(value, str):
            return _cannot_convert(parameter, value, kind)
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return Refusal(UnicodeEncodeError)
        return str(value)
    if kind == BYTES:
        return bytes(value) if isinstance(value, bytes) else _cannot_convert(parameter, value, kind)
    if kind == BYTEARRAY:
        return value if isinstance(value, bytearray) else _cannot_convert(parameter, value, kind)
    assert kind == OBJECT
    return value


def strict_ipv4(text: str) -> bool:
    if len(text) > 15 or not all(c in "0123456789." for c in text):
        return False
    fields = text.split(".")
    return len(fields) == 4 and all(
        1 <= len(field) <= 3 and (len(field) == 1 or field[0] != "0") and int(field) <= 255 for field in fields
    )


def expect(owner: Optional[str], callable_: Callable, args: Tuple[object, ...],
           kwargs: Dict[str, object]) -> Union[Refusal, Accepted]:
    """The refusal the call must raise, or the values it must run with."""
    bound = bind(owner, callable_, args, kwargs)
    if isinstance(bound, Refusal):
        return bound
    values: Dict[str, Converted] = {}
    for parameter, kind in callable_.parameters:
        converted = convert(parameter, kind, bound[parameter])
        if isinstance(converted, Refusal):
            return converted
        values[parameter] = converted
    if callable_.name == "set_config" and not strict_ipv4(str(values["ip_str"])):
        return Refusal(RuntimeError, COMMAND_ERROR)
    if callable_.name.startswith("lcd_picture") and len(values["buff"]) < PICTURE_SIZES[callable_.name]:  # type: ignore[arg-type]
        return Refusal(RuntimeError, COMMAND_ERROR)
    return Accepted(values)


def matches(refusal: Refusal, raised: BaseException) -> bool:
    if type(raised) is not refusal.error:
        return False
    if refusal.message is not None and str(raised) != refusal.message:
        return False
    if refusal.prefix is not None and not str(raised).startswith(refusal.prefix):
        return False
    return not refusal.caused or isinstance(raised.__cause__, TypeError)

