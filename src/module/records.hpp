// HardMouse and HardKeyboard, the read-only records of one physical report,
// and the callback's arguments made of them.
#pragma once

#include "module/python.hpp"
#include "monitor/report.hpp"

namespace tavro::py {

// Each made once, by make_state; nullptr with an exception set if it cannot be made.
PyTypeObject* make_hard_mouse_type();
PyTypeObject* make_hard_keyboard_type();

// The callback's arguments for one report: (HardMouse, HardKeyboard).
PyObject* make_report_arguments(const PhysicalReport& report);

// Makes the arguments of an earlier report over into those of `report`, when
// the callback kept neither the tuple nor its records (only the caller holds
// them); false, changing nothing, otherwise.
bool reuse_report_arguments(PyObject* arguments, const PhysicalReport& report);

}  // namespace tavro::py
