// The module's classes, each made once, by make_state, from its PyType_Spec;
// nullptr with an exception set if it cannot be made. Each adds the
// signatures of its callables to the state.
#pragma once

#include "module/python.hpp"
#include "module/state.hpp"
#include "monitor/report.hpp"

namespace tavro::py {

PyTypeObject* make_client_type(ModuleState& state);
PyTypeObject* make_monitor_type(ModuleState& state);
PyTypeObject* make_hard_mouse_type();
PyTypeObject* make_hard_keyboard_type();

// Builds a heap type from its PyType_Spec, or raises "An error occurred while
// initializing class NAME" with the interpreter's error as its cause.
// PyType_Spec names are "tavro_net.NAME": the class's __name__ stays bare, and a
// name without a module makes the interpreter warn at import (an error under
// -W error).
PyTypeObject* build_type(PyType_Spec& type_spec);

// The callback's arguments for one report: (HardMouse, HardKeyboard).
PyObject* make_report_arguments(const PhysicalReport& report);

// Makes the arguments of an earlier report over into those of `report`, when
// the callback kept neither the tuple nor its records (only the caller holds
// them); false, changing nothing, otherwise.
bool reuse_report_arguments(PyObject* arguments, const PhysicalReport& report);

// The xxtea_encrypt function object, bound to `module`.
PyObject* make_xxtea_function(ModuleState& state, PyObject* module, PyObject* module_name);

// Stops every live monitor's listener; run before the interpreter finalizes.
PyObject* make_stop_monitors_function();

}  // namespace tavro::py
