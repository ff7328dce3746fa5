// Turning outcomes and faults into Python exceptions, at the boundary only.
#pragma once

#include "module/python.hpp"
#include "protocol/result.hpp"

namespace tavro::py {

// None for success; otherwise RuntimeError(message) and nullptr.
PyObject* outcome(Status status);

// Raises RuntimeError with the code's message as its only argument.
PyObject* raise_result(ResultCode code);

// Takes the pending exception, normalized and with its traceback attached,
// clearing the error indicator; an empty Ref when none is pending.
Ref take_exception();

// Raises type(message), with `cause` as its __cause__.
void raise_from(PyObject* type, PyObject* message, Ref cause);

// The exception type for internal faults: a BaseException, so that a plain
// `except Exception` does not swallow it. Made once, by make_state.
PyObject* make_panic_type();
PyObject* raise_panic(const char* message);

}  // namespace tavro::py
