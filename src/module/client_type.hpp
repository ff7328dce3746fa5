// TavroNetClient, the class that drives one box.
#pragma once

#include "module/python.hpp"
#include "module/state.hpp"

namespace tavro::py {

// Made once, by make_state; nullptr with an exception set if it cannot be
// made. Adds the signatures of its callables to the state.
PyTypeObject* make_client_type(ModuleState& state);

}  // namespace tavro::py
