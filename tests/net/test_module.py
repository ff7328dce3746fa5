"""What `import tavro_net` gives: members, classes, signatures, docstrings, the library file."""

from __future__ import annotations

import shutil
import subprocess
import sys
import textwrap
import weakref
from typing import Any

import pytest

import tavro_net
from expected_docstrings import CLASSES, CLIENT_METHODS, MONITOR_METHODS, XXTEA_ENCRYPT

FIRST_MEMBERS = ["TavroNetClient", "TavroNetMonitor", "HardMouse", "HardKeyboard", "xxtea_encrypt"]
CLASS_NAMES = FIRST_MEMBERS[:4]
Py_TPFLAGS_BASETYPE = 1 << 10


def test_all_lists_every_member_in_registration_order() -> None:
    assert len(tavro_net.__all__) == 234
    assert tavro_net.__all__[:5] == FIRST_MEMBERS
    assert tavro_net.__all__[5] == "KEY_A"
    assert tavro_net.__all__[-1] == "KEY_KEYPAD_HEXADECIMAL"
    assert len(set(tavro_net.__all__)) == 234
    public = {name for name in vars(tavro_net) if not name.startswith("_")}
    assert public == set(tavro_net.__all__)
    assert tavro_net.__doc__ == ""


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_cannot_be_subclassed(name: str) -> None:
    cls = getattr(tavro_net, name)
    assert not cls.__flags__ & Py_TPFLAGS_BASETYPE
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_has_bare_name_and_no_instance_dict_or_weakrefs(name: str) -> None:
    cls = getattr(tavro_net, name)
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__module__ == "tavro_net"
    assert repr(cls) == f"<class 'tavro_net.{name}'>"
    assert cls.__bases__ == (object,)
    assert cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0


def test_client_instance_takes_no_attributes_and_no_weakref(client: Any) -> None:
    assert not hasattr(client, "__dict__")
    with pytest.raises(AttributeError):
        client.anything = 1
    with pytest.raises(AttributeError):
        client.mouse_move = None
    with pytest.raises(TypeError):
        weakref.ref(client)


@pytest.mark.parametrize("name", ["HardMouse", "HardKeyboard"])
@pytest.mark.parametrize("args", [(), (1,)])
def test_report_records_have_no_constructor(name: str, args: tuple[int, ...]) -> None:
    with pytest.raises(TypeError) as raised:
        getattr(tavro_net, name)(*args)
    assert raised.value.args == ("No constructor defined",)


@pytest.mark.parametrize(
    "name, attributes", [("HardMouse", {"buttons", "x", "y", "wheel"}), ("HardKeyboard", {"buttons", "data"})]
)
def test_report_records_expose_read_only_getters(name: str, attributes: set[str]) -> None:
    cls = getattr(tavro_net, name)
    assert {a for a in dir(cls) if not a.startswith("_")} == attributes
    for attribute in attributes:
        descriptor = cls.__dict__[attribute]
        assert type(descriptor).__name__ == "getset_descriptor"
        assert descriptor.__doc__ is None


def body_of(lines: tuple[object, ...] | None) -> object:
    return None if lines is None else list(lines)


def doc_lines(doc: str | None) -> list[str] | None:
    return None if doc is None else doc.split("\n")


@pytest.mark.parametrize("name", list(CLASSES))
def test_class_signature_and_docstring(name: str) -> None:
    cls = getattr(tavro_net, name)
    entry = CLASSES[name]
    if entry is None:
        assert cls.__doc__ is None
        assert cls.__text_signature__ is None
        return
    signature, lines = entry
    # Before 3.10 the interpreter strips the signature when it copies a class docstring from its PyType_Spec.
    assert cls.__text_signature__ == (signature if sys.version_info >= (3, 10) else None)
    # A class keeps an empty string where a method would report None.
    assert doc_lines(cls.__doc__) == (body_of(lines) if lines is not None else [""])


def test_client_has_exactly_the_documented_methods() -> None:
    public = {name for name in dir(tavro_net.TavroNetClient) if not name.startswith("_")}
    assert public == set(CLIENT_METHODS)
    assert len(public) == 48


def test_monitor_has_exactly_shutdown() -> None:
    assert {name for name in dir(tavro_net.TavroNetMonitor) if not name.startswith("_")} == set(MONITOR_METHODS)


@pytest.mark.parametrize(
    "cls_name, method",
    [("TavroNetClient", m) for m in CLIENT_METHODS] + [("TavroNetMonitor", m) for m in MONITOR_METHODS],
)
def test_method_signature_and_docstring(cls_name: str, method: str) -> None:
    signature, lines = {**CLIENT_METHODS, **MONITOR_METHODS}[method]
    function = getattr(getattr(tavro_net, cls_name), method)
    assert function.__name__ == method
    assert function.__text_signature__ == signature
    assert doc_lines(function.__doc__) == body_of(lines)


def test_xxtea_encrypt_is_a_module_function_with_its_docstring() -> None:
    function = tavro_net.xxtea_encrypt
    signature, lines = XXTEA_ENCRYPT
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == "xxtea_encrypt"
    assert function.__module__ == "tavro_net"
    assert function.__text_signature__ == signature
    assert doc_lines(function.__doc__) == body_of(lines)


@pytest.mark.parametrize("method", ["reboot", "unmask_all"])
def test_methods_without_parameters_refuse_any_argument(client: Any, box: Any, method: str) -> None:
    with pytest.raises(TypeError):
        getattr(client, method)(1)
    with pytest.raises(TypeError):
        getattr(client, method)(x=1)
    assert box.datagrams() == []


def test_second_initialisation_is_refused_and_first_module_keeps_working() -> None:
    script = textwrap.dedent(
        """
        import sys
        import tavro_net
        first = tavro_net
        del sys.modules["tavro_net"]
        for attempt in range(2):
            try:
                import tavro_net
            except ImportError as error:
                assert "may only be initialized once per interpreter process" in str(error), error
            else:
                raise SystemExit("second import succeeded")
        data = bytearray(128)
        first.xxtea_encrypt(data, b"")
        assert data != bytearray(128)
        assert first.KEY_A == 4
        assert first.TavroNetClient.__name__ == "TavroNetClient"
        print("ok")
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_library_file_is_built_for_the_stable_abi() -> None:
    assert tavro_net.__file__.endswith(".abi3.so")


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_library_exports_only_the_initialiser() -> None:
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", tavro_net.__file__], capture_output=True, text=True, check=True, timeout=60
    ).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert names == ["PyInit_tavro_net"]
