// xxtea_encrypt, the module's one function.
#pragma once

#include "module/python.hpp"
#include "module/state.hpp"

namespace tavro::py {

// The xxtea_encrypt function object, bound to `module`; adds its signature to the state.
PyObject* make_xxtea_function(ModuleState& state, PyObject* module, PyObject* module_name);

}  // namespace tavro::py
