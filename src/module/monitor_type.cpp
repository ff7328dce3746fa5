// TavroNetMonitor: a listener thread that hands each physical report to a
// Python callback. Waiting for the thread never holds the interpreter lock,
// and a listener never waits for itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "module/call_frame.hpp"
#include "module/docstrings.hpp"
#include "module/types.hpp"
#include "monitor/listener.hpp"

namespace tavro::py {
namespace {

constexpr char class_name[] = "TavroNetMonitor";

struct MonitorObject {
    ObjectHead head;
    alignas(std::optional<Listener>) unsigned char storage[sizeof(std::optional<Listener>)];
    std::optional<Listener>& listener() { return *std::launder(reinterpret_cast<std::optional<Listener>*>(storage)); }
};

// Monitors whose listener may still run; read and changed under the lock only.
std::vector<MonitorObject*> live_monitors;

// The status that the interpreter's error printer gives a SystemExit: its code
// when that is None or an int, else 1 after writing the code to stderr.
int exit_status(PyObject* system_exit) {
    Ref code = Ref::steal(PyObject_GetAttrString(system_exit, "code"));
    if (!code) {
        PyErr_Clear();
        return 1;
    }
    if (code.get() == Py_None) return 0;
    if (PyLong_Check(code.get())) {
        const long status = PyLong_AsLong(code.get());
        if (status == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return 1;
        }
        return static_cast<int>(status);
    }
    if (PyObject* err = PySys_GetObject("stderr")) {  // borrowed
        if (PyFile_WriteObject(code.get(), err, Py_PRINT_RAW) == 0) PyFile_WriteString("\n", err);
    }
    PyErr_Clear();
    return 1;
}

void flush_stream(const char* name) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) return;
    Ref done = call_method(stream, "flush");
    if (!done) PyErr_Clear();
}

// A callback raised SystemExit: the process ends with its status, as the
// error printer would have it. The printer would finalize the interpreter
// from this thread, and finalizing waits for the main thread to end, which
// may be never; so the exit hooks run here (stopping every monitor, this one
// without waiting for itself), the streams are flushed, and the process ends.
[[noreturn]] void exit_from_listener() {
    const Ref system_exit = take_exception();
    const int status = system_exit ? exit_status(system_exit.get()) : 1;
    if (Ref atexit = Ref::steal(PyImport_ImportModule("atexit"))) {
        Ref done = call_method(atexit.get(), "_run_exitfuncs");
        if (!done) PyErr_PrintEx(0);
    }
    PyErr_Clear();
    flush_stream("stdout");
    flush_stream("stderr");
    std::fflush(nullptr);
    std::_Exit(status);
}

// What a listener thread holds of Python: the callback, and a thread state of
// its own, made once, so that each report only takes and lets go of the lock.
struct Delivery {
    Ref callback;
    PyGILState_STATE lock_state{};
    PyThreadState* thread_state = nullptr;  // saved while the lock is let go
};

// On the listener thread, before its first receive.
void begin(void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    delivery->lock_state = PyGILState_Ensure();
    delivery->thread_state = PyEval_SaveThread();
}

// On the listener thread, for each report.
bool deliver(void* context, const PhysicalReport& report, const std::atomic<bool>& running) {
    auto* delivery = static_cast<Delivery*>(context);
    PyEval_RestoreThread(delivery->thread_state);
    bool keep_listening = true;
    // A stop requested while this report waited for the lock wins: no
    // callback runs once shutdown() or the exit hook has begun.
    if (running.load()) {
        Ref arguments = Ref::steal(make_report_arguments(report));
        if (!arguments) {
            PyErr_Clear();
            std::fputs("tavro_net: a monitor's listener could not make its report records and stopped\n", stderr);
            keep_listening = false;
        } else if (Ref result = Ref::steal(PyObject_Call(delivery->callback.get(), arguments.get(), nullptr));
                   !result) {
            if (PyErr_ExceptionMatches(PyExc_SystemExit)) exit_from_listener();
            PyErr_PrintEx(0);
        }
    }
    delivery->thread_state = PyEval_SaveThread();
    return keep_listening;
}

// Last: on the listener thread, which takes the lock once more to let go of
// the callback and its thread state; or on the constructing thread, which
// holds the lock, when no listener thread could be started.
void release(void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    if (!delivery->thread_state) {
        delete delivery;
        return;
    }
    PyEval_RestoreThread(delivery->thread_state);
    const PyGILState_STATE lock_state = delivery->lock_state;
    delete delivery;
    PyGILState_Release(lock_state);
}

// Takes the listener out of the monitor: from then on the monitor counts as
// stopped, and the caller owns the stopping.
std::optional<Listener> take_listener(MonitorObject& monitor) {
    live_monitors.erase(std::remove(live_monitors.begin(), live_monitors.end(), &monitor), live_monitors.end());
    return std::exchange(monitor.listener(), std::nullopt);
}

// Stops a listener and waits for its thread with the interpreter lock let
// go, so that a listener waiting for the lock to deliver can finish; and for
// any listener that was stopped from inside its own callback earlier.
void stop(std::optional<Listener> listener) {
    Py_BEGIN_ALLOW_THREADS
    listener.reset();
    Listener::join_self_stopped();
    Py_END_ALLOW_THREADS
}

PyObject* monitor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {{"port", Kind::uint16}, {"callback", Kind::object}};
    static constexpr Signature signature{class_name, "__new__", parameters};
    return call_function(signature, args, kwargs, [type](const Arguments& a) -> PyObject* {
        auto* delivery = new Delivery{Ref::borrow(a[1].object)};
        Listener::StartError error{};
        auto listener = Listener::start(a[0].uint16, ReportSink{delivery, begin, deliver, release}, &error);
        if (!listener) {
            if (error == Listener::StartError::thread) return raise_panic("failed to spawn thread");
            return raise_result(ResultCode::socket_creation);
        }
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        if (!self) {
            stop(std::move(listener));
            return nullptr;
        }
        auto* monitor = reinterpret_cast<MonitorObject*>(self);
        new (monitor->storage) std::optional<Listener>(std::move(listener));
        live_monitors.push_back(monitor);
        return self;
    });
}

// The claim covers taking the listener out, not the wait: a second caller,
// on another thread meanwhile, finds nothing to stop and returns at once.
PyObject* shutdown(PyObject* self, PyObject*) {
    std::optional<Listener> listener;
    PyObject* result = call_method_without_arguments<MonitorObject>(
        class_name, self, monitor_type(), [&listener](MonitorObject& m) {
            listener = take_listener(m);
            return new_none();
        });
    stop(std::move(listener));
    return result;
}

void monitor_dealloc(PyObject* self) {
    auto* monitor = reinterpret_cast<MonitorObject*>(self);
    stop(take_listener(*monitor));
    monitor->listener().~optional();
    free_instance(self);
}

// Registered with atexit: listeners end before the interpreter finalizes, so
// none takes the lock while it is being torn down. When the exit began on a
// listener thread (a callback raised SystemExit), that listener is let go.
PyObject* stop_all_monitors(PyObject*, PyObject*) {
    while (!live_monitors.empty()) stop(take_listener(*live_monitors.back()));
    stop(std::nullopt);  // and listeners stopped from their own callbacks
    return new_none();
}

PyMethodDef methods[] = {
    {"shutdown", shutdown, METH_NOARGS, doc::shutdown},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyMethodDef stop_all_def = {"_stop_tavro_net_monitors", stop_all_monitors, METH_NOARGS, nullptr};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(monitor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(monitor_dealloc)},
    {Py_tp_doc, const_cast<char*>(doc::monitor_class)},
    {Py_tp_methods, methods},
    {0, nullptr},  // sentinel
};

PyType_Spec type_spec = {"tavro_net.TavroNetMonitor", sizeof(MonitorObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyTypeObject* monitor_type() {
    static PyTypeObject* type = nullptr;
    if (!type) type = build_type(type_spec);
    return type;
}

PyObject* make_stop_monitors_function() { return PyCFunction_NewEx(&stop_all_def, nullptr, nullptr); }

}  // namespace tavro::py
