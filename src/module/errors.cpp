#include "module/errors.hpp"

#include <string>

namespace tavro::py {

PyObject* raise_result(ResultCode code) {
    const std::string_view message = message_of(code);
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
    return nullptr;
}

PyObject* outcome(Status status) { return status.is_ok() ? new_none() : raise_result(status.code()); }

PyObject* panic_exception_type() {
    static PyObject* type = nullptr;  // lives for the rest of the process
    if (!type) {
        type = PyErr_NewExceptionWithDoc("tavro_net.PanicException",
                                         "An internal fault of tavro_net, raised instead of a crash.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_panic(const char* message) {
    if (PyObject* type = panic_exception_type()) PyErr_SetString(type, message);
    return nullptr;
}

}  // namespace tavro::py
