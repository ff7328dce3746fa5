#include "module/errors.hpp"

#include <string>

#include "module/state.hpp"

namespace tavro::py {

PyObject* raise_result(ResultCode code) {
    const std::string_view message = message_of(code);
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
    return nullptr;
}

PyObject* outcome(Status status) { return status.is_ok() ? new_none() : raise_result(status.code()); }

Ref take_exception() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type);
    Ref owned_traceback = Ref::steal(traceback);
    Ref exception = Ref::steal(value);
    if (exception && owned_traceback) PyException_SetTraceback(exception.get(), owned_traceback.get());
    return exception;
}

void raise_from(PyObject* type, PyObject* message, Ref cause) {
    Ref error = Ref::steal(PyObject_CallFunctionObjArgs(type, message, nullptr));
    if (!error) return;
    if (cause) PyException_SetCause(error.get(), cause.release());  // steals
    PyErr_SetObject(type, error.get());
}

PyObject* make_panic_type() {
    return PyErr_NewExceptionWithDoc("tavro_net.PanicException",
                                     "An internal fault of tavro_net, raised instead of a crash.",
                                     PyExc_BaseException, nullptr);
}

PyObject* raise_panic(const char* message) {
    // Before the state exists (a fault while the module is made), the nearest the interpreter has.
    PyObject* type = module_state && module_state->panic_type ? module_state->panic_type : PyExc_SystemError;
    PyErr_SetString(type, message);
    return nullptr;
}

}  // namespace tavro::py
