#include "module/state.hpp"

#include "module/client_type.hpp"
#include "module/errors.hpp"
#include "module/monitor_type.hpp"
#include "module/records.hpp"

namespace tavro::py {

ModuleState* module_state = nullptr;

bool make_state() {
    auto* made = new ModuleState;
    module_state = made;  // the types' builders and raise_panic read it
    try {
        made->panic_type = make_panic_type();
        if (made->panic_type && (made->client_type = make_client_type(*made)) &&
            (made->monitor_type = make_monitor_type(*made)) && (made->hard_mouse_type = make_hard_mouse_type()) &&
            (made->hard_keyboard_type = make_hard_keyboard_type())) {
            return true;
        }
    } catch (...) {  // the tables' allocations: the caller's guard raises it
        free_state();
        throw;
    }
    free_state();
    return false;
}

void free_state() {
    ModuleState* state = module_state;
    if (!state) return;
    module_state = nullptr;
    // No instance outlives its type: each holds a reference to it. The
    // client's type points into the method table, so it goes before it.
    Py_XDECREF(reinterpret_cast<PyObject*>(state->hard_keyboard_type));
    Py_XDECREF(reinterpret_cast<PyObject*>(state->hard_mouse_type));
    Py_XDECREF(reinterpret_cast<PyObject*>(state->monitor_type));
    Py_XDECREF(reinterpret_cast<PyObject*>(state->client_type));
    Py_XDECREF(state->panic_type);
    Py_XDECREF(state->exit.claimed_exit);
    delete state;
}

}  // namespace tavro::py
