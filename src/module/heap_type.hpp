// Every class of the module is a heap type made from its PyType_Spec.
#pragma once

#include "module/python.hpp"

namespace tavro::py {

// Builds a heap type from its PyType_Spec, or raises "An error occurred while
// initializing class NAME" with the interpreter's error as its cause.
// PyType_Spec names are "tavro_net.NAME": the class's __name__ stays bare, and a
// name without a module makes the interpreter warn at import (an error under
// -W error).
PyTypeObject* build_type(PyType_Spec& type_spec);

}  // namespace tavro::py
