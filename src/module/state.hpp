// Everything the module keeps between calls, in one place: made by
// make_state() when the module is created, torn down by free_state().
//
// The module is single-phase, as 3.8's stable ABI leaves it: a method finds
// the state through one process-wide pointer rather than through its
// module. Once the floor is 3.11 (PyType_GetModuleByDef), this struct can
// become the module's own state (m_size, PyModule_GetState) under multi-phase
// initialisation, with each type made by PyType_FromModuleAndSpec; the
// process-wide pointer, and the once-per-process limit, then go.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "module/call_frame.hpp"
#include "module/python.hpp"

namespace tavro::py {

// What a SystemExit raised in a monitor's callback goes through on its way to
// the main thread (exit_forwarding.cpp), and whether the exit hook has run.
struct ExitState {
    std::atomic<bool> interpreter_exiting{false};
    // The first SystemExit raised in any callback is claimed by its delivery
    // thread, then taken by the main thread (raised there), or ends the
    // process directly when the main thread cannot be reached in time. Later
    // ones are dropped.
    enum Stage : int { unclaimed, claimed, taken, exiting_directly };
    std::atomic<int> stage{unclaimed};
    PyObject* claimed_exit = nullptr;  // owned until the main thread takes it; under the lock
};

struct ModuleState {
    // Owned; each lives while any of its instances does.
    PyTypeObject* client_type = nullptr;
    PyTypeObject* monitor_type = nullptr;
    PyTypeObject* hard_mouse_type = nullptr;
    PyTypeObject* hard_keyboard_type = nullptr;
    PyObject* panic_type = nullptr;  // tavro_net.PanicException
    // TavroNetClient's methods, built whole before its type: the type points
    // into them for as long as it lives.
    std::vector<std::string> client_method_docs;
    std::vector<PyMethodDef> client_method_defs;  // the last is the zero sentinel
    // Every callable that goes through the call frame, for tavro_net._signatures.
    std::vector<const Signature*> signatures;
    ExitState exit;
};

// The state, from the module's creation on. Delivery threads read it too:
// it is never freed while one may run (see free_state).
extern ModuleState* module_state;
inline ModuleState& state() { return *module_state; }

// Makes the state and everything in it; false with an exception set, having
// made nothing that stays.
bool make_state();

// Releases what make_state made. Runs when creating the module fails; a
// created module is kept for the life of the process (single-phase), so
// nothing frees the state under a running monitor.
void free_state();

}  // namespace tavro::py
