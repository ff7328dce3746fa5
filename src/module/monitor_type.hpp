// TavroNetMonitor, the class that hands a box's physical reports to a callback.
#pragma once

#include "module/python.hpp"
#include "module/state.hpp"

namespace tavro::py {

// Made once, by make_state; nullptr with an exception set if it cannot be
// made. Adds the signature of its constructor to the state.
PyTypeObject* make_monitor_type(ModuleState& state);

// Stops every live monitor's listener; run before the interpreter finalizes.
PyObject* make_stop_monitors_function();

}  // namespace tavro::py
