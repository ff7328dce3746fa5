// The module's contract, as Python would write it:
//
//   class TavroNetClient:                      # not subclassable, no __dict__
//       def __new__(cls, ip: str, port: int, mac: str) -> TavroNetClient: ...
//       def mouse_move(self, x: int, y: int) -> None: ...   # and 47 more commands
//   class TavroNetMonitor:
//       def __new__(cls, port: int, callback: object) -> TavroNetMonitor: ...
//       def shutdown(self) -> None: ...
//   class HardMouse:    buttons: int; x: int; y: int; wheel: int      # read-only
//   class HardKeyboard: buttons: int; data: list[int]                 # read-only
//   def xxtea_encrypt(data: bytearray, key: bytes) -> None: ...
//   KEY_A: int = 4 ...                                               # 229 key codes
//   _signatures: dict[str, tuple[tuple[str, str], ...]]  # each callable's parameters and kinds
//
// Single-phase initialisation, once per process.
#include <cstring>
#include <vector>
#include <utility>

#include "module/call_frame.hpp"
#include "module/heap_type.hpp"
#include "module/keycodes.hpp"
#include "module/monitor_type.hpp"
#include "module/state.hpp"
#include "module/xxtea_function.hpp"

namespace tavro::py {

PyTypeObject* build_type(PyType_Spec& type_spec) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    if (type) return type;
    Ref cause = take_exception();
    const char* dot = std::strrchr(type_spec.name, '.');
    const char* class_name = dot ? dot + 1 : type_spec.name;
    Ref message = Ref::steal(PyUnicode_FromFormat("An error occurred while initializing class %s", class_name));
    if (message) raise_from(PyExc_RuntimeError, message.get(), std::move(cause));
    return nullptr;
}

namespace {

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "tavro_net",  // m_name
    "",           // m_doc
    0,            // m_size: the state lives in ModuleState, reached without the module (state.hpp)
    nullptr,      // m_methods: members are added by the initialiser
    nullptr, nullptr, nullptr, nullptr,
};

// Sets the attribute and appends its name to __all__.
bool add_member(PyObject* module, PyObject* all, const char* name, PyObject* value) {
    Ref owned = Ref::steal(value);
    if (!owned) return false;
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all, text.get()) < 0) return false;
    return PyObject_SetAttr(module, text.get(), owned.get()) == 0;
}

bool add_type(PyObject* module, PyObject* all, const char* name, PyTypeObject* type) {
    if (!type) return false;
    Py_INCREF(type);
    return add_member(module, all, name, reinterpret_cast<PyObject*>(type));
}

// {"TavroNetClient.mouse_move": (("x", "int32"), ("y", "int32")), ...}: each
// callable's parameters as the call frame binds and converts them, for the
// tools that generate from the built module and for the call-frame fuzzer.
PyObject* describe_signatures(const std::vector<const Signature*>& signatures) {
    Ref described = Ref::steal(PyDict_New());
    if (!described) return nullptr;
    for (const Signature* signature : signatures) {
        Ref parameters = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(signature->parameters.size())));
        if (!parameters) return nullptr;
        for (std::size_t i = 0; i < signature->parameters.size(); ++i) {
            const Parameter& parameter = signature->parameters[i];
            Ref name = Ref::steal(PyUnicode_FromString(parameter.name));
            Ref kind = Ref::steal(PyUnicode_FromString(kind_name(parameter.kind)));
            PyObject* pair = name && kind ? PyTuple_Pack(2, name.get(), kind.get()) : nullptr;
            if (!pair) return nullptr;
            PyTuple_SetItem(parameters.get(), static_cast<Py_ssize_t>(i), pair);  // steals
        }
        Ref name = Ref::steal(signature->owner ? PyUnicode_FromFormat("%s.%s", signature->owner, signature->name)
                                               : PyUnicode_FromString(signature->name));
        if (!name || PyDict_SetItem(described.get(), name.get(), parameters.get()) < 0) return nullptr;
    }
    return described.release();
}

// Listeners must be stopped before the interpreter finalizes.
bool register_exit_hook() {
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref hook = Ref::steal(make_stop_monitors_function());
    if (!hook) return false;
    Ref register_function = Ref::steal(PyObject_GetAttrString(atexit.get(), "register"));
    if (!register_function) return false;
    Ref done = Ref::steal(PyObject_CallFunctionObjArgs(register_function.get(), hook.get(), nullptr));
    return static_cast<bool>(done);
}

PyObject* make_module() {
    Ref module = Ref::steal(PyModule_Create(&definition));
    if (!module) return nullptr;
    Ref all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module.get(), "__all__", all.get()) < 0) return nullptr;
    PyObject* m = module.get();

    ModuleState& made = state();
    if (!add_type(m, all.get(), "TavroNetClient", made.client_type)) return nullptr;
    if (!add_type(m, all.get(), "TavroNetMonitor", made.monitor_type)) return nullptr;
    if (!add_type(m, all.get(), "HardMouse", made.hard_mouse_type)) return nullptr;
    if (!add_type(m, all.get(), "HardKeyboard", made.hard_keyboard_type)) return nullptr;

    Ref module_name = Ref::steal(PyUnicode_FromString("tavro_net"));
    if (!module_name) return nullptr;
    Ref function = Ref::steal(make_xxtea_function(made, m, module_name.get()));
    if (!function) return nullptr;
    Ref function_name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!function_name || !PyUnicode_Check(function_name.get())) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a function's __name__ must be a str");
        return nullptr;
    }
    if (PyList_Append(all.get(), function_name.get()) < 0 ||
        PyObject_SetAttr(m, function_name.get(), function.get()) < 0) {
        return nullptr;
    }

    for (const KeyCode& key : key_codes) {
        if (!add_member(m, all.get(), key.name, PyLong_FromLong(key.value))) return nullptr;
    }

    Ref signatures = Ref::steal(describe_signatures(made.signatures));
    if (!signatures || PyObject_SetAttrString(m, "_signatures", signatures.get()) < 0) return nullptr;

    if (!register_exit_hook()) return nullptr;
    return module.release();
}

// Once per process: the state, then the module. A created module is kept for
// the process's life (the interpreter's copy of its dict outlives it anyway),
// so the state is freed only when making them fails.
PyObject* initialise() {
    if (module_state) {
        PyErr_SetString(PyExc_ImportError,
                        "tavro_net modules compiled for CPython 3.8 or older "
                        "may only be initialized once per interpreter process");
        return nullptr;
    }
    if (!make_state()) return nullptr;
    PyObject* module = nullptr;
    try {
        module = make_module();
    } catch (...) {
        free_state();
        throw;
    }
    if (!module) {
        free_state();
        return nullptr;
    }
    Py_INCREF(module);  // kept: monitors' delivery threads read the state until the process ends
    return module;
}

}  // namespace
}  // namespace tavro::py

// The one exported symbol: visibility is hidden by default. PyMODINIT_FUNC marks
// it visible only from Python 3.9's headers on, so it is said here for 3.8's too.
#if defined(_WIN32)
PyMODINIT_FUNC PyInit_tavro_net() {
#else
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavro_net() {
#endif
    return tavro::py::guarded([] { return tavro::py::initialise(); });
}
