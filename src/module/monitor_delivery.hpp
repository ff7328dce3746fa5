// What a monitor's delivery thread does with Python: it runs the callback for
// the queued reports (a SystemExit raised there goes to exit_forwarding.hpp).
#pragma once

#include "module/python.hpp"
#include "monitor/listener.hpp"

namespace tavro::py {

struct MonitorObject;

// The sink's context: what a delivery thread holds of Python.
struct Delivery {
    // Owned. Read and changed only under the interpreter lock; dropped by
    // whoever stops the listener, or by the delivery thread when the listener
    // ended by itself.
    PyObject* callback;
    // The monitor that holds the listener; null once it was taken out to be
    // stopped. Under the interpreter lock. The exit hook finds every monitor
    // still running through the listeners' registry and this.
    MonitorObject* monitor = nullptr;
    // The delivery thread's own, made at its first report and kept while it
    // lets go of the lock between batches.
    PyThreadState* thread_state = nullptr;
    PyGILState_STATE lock_state{};
};

// A sink delivering to `delivery->callback`; the listener frees `delivery`.
ReportSink make_sink(Delivery* delivery);

// Drops the callback, under the lock. A delivery under way keeps its own
// reference until it returns.
void drop_callback(Delivery& delivery);

}  // namespace tavro::py
