// TavroNetMonitor: a listener whose receiver never waits for the interpreter
// lock, and whose delivery thread runs the callback (monitor_delivery.cpp).
//
// Stopping frees the port before it returns. Waiting for a callback under way
// lets the lock go, in slices that let Ctrl+C in, and never happens on a
// delivery thread: a callback that stops a monitor (its own, or one whose
// callback may be stopping this one) does not wait, and the delivery thread
// is joined later, at the latest by the exit hook.
//
// A Python thread waiting here with the lock let go may be ended by the
// interpreter when it asks for the lock back during finalization (a daemon
// thread stopping a monitor as the program ends). So the waits run outside
// the call frame's noexcept guard, with no Ref alive: the unwinding touches
// no Python.
#include <array>
#include <chrono>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "module/binding.hpp"
#include "module/call_frame.hpp"
#include "module/docstrings.hpp"
#include "module/exit_forwarding.hpp"
#include "module/heap_type.hpp"
#include "module/monitor_delivery.hpp"
#include "module/monitor_type.hpp"
#include "module/state.hpp"

namespace tavro::py {

struct MonitorObject {
    ObjectHead head;
    alignas(std::optional<Listener>) unsigned char storage[sizeof(std::optional<Listener>)];
    Delivery* delivery;  // the listener's sink context, while the monitor holds the listener
    std::optional<Listener>& listener() { return *std::launder(reinterpret_cast<std::optional<Listener>*>(storage)); }
};

namespace {

constexpr char class_name[] = "TavroNetMonitor";
// The slices a wait for a delivery thread is made of; between two, signal
// handlers (and, where an exception can be raised, pending calls) run.
constexpr auto wait_slice = std::chrono::milliseconds(20);
// How long the exit hook waits, in all, for callbacks under way.
constexpr auto exit_wait = std::chrono::seconds(1);

// A listener taken out of its monitor, with its sink context.
struct Taken {
    std::optional<Listener> listener;
    Delivery* delivery = nullptr;
};

// From then on the monitor counts as stopped, and the caller owns the stopping.
Taken take_listener(MonitorObject& monitor) {
    if (monitor.delivery) monitor.delivery->monitor = nullptr;
    return {std::exchange(monitor.listener(), std::nullopt), std::exchange(monitor.delivery, nullptr)};
}

// Every monitor that holds its listener, newest first: those the listeners'
// registry knows whose sink still names its monitor. Under the lock.
std::vector<MonitorObject*> running_monitors() {
    std::vector<MonitorObject*> found;
    Listener::for_each_sink(
        [](void* context, void* out) {
            if (MonitorObject* monitor = static_cast<Delivery*>(context)->monitor) {
                static_cast<std::vector<MonitorObject*>*>(out)->push_back(monitor);
            }
        },
        &found);
    return found;
}

// The receiver ends and the socket closes (the port is free), and the
// callback is dropped; the delivery thread delivers nothing more.
void stop_receiving(Taken& taken) {
    if (!taken.listener) return;
    taken.listener->stop_receiving();
    drop_callback(*taken.delivery);
}

// No wait on a delivery thread (see the top of this file), nor once the
// interpreter finalizes, when a delivery thread may never come back.
bool may_wait_for_delivery() { return !Listener::on_delivery_thread() && Py_IsInitialized(); }

enum class Interruptions { raise, defer };

// Waits for the delivery thread with the lock let go. Between slices the
// main thread's signal handlers run; with Interruptions::raise its pending
// calls too, and an exception they raise ends the wait (nullptr). With
// Interruptions::defer (deallocation, which cannot raise) Ctrl+C ends the wait
// and is raised again at the main thread's next instruction.
PyObject* wait_for_delivery(Listener& listener, Interruptions interruptions) {
    for (;;) {
        bool ended = false;
        Py_BEGIN_ALLOW_THREADS
        ended = listener.wait_for_delivery(wait_slice);
        Py_END_ALLOW_THREADS
        if (ended) return new_none();
        if (interruptions == Interruptions::raise) {
            if (Py_MakePendingCalls() < 0) return nullptr;
        } else if (PyErr_CheckSignals() < 0) {
            if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
                PyErr_Clear();
                PyErr_SetInterrupt();
            } else {
                PyErr_WriteUnraisable(nullptr);
            }
            return new_none();
        }
    }
}

// shutdown(), deallocation, collection. The delivery thread, when not waited
// for (or when the wait was interrupted), is handed over and joined later.
PyObject* stop(Taken taken, std::optional<Interruptions> wait) {
    PyObject* result = new_none();
    if (taken.listener) {
        stop_receiving(taken);
        if (wait && may_wait_for_delivery()) {
            Py_DECREF(result);
            result = wait_for_delivery(*taken.listener, *wait);
        }
        taken.listener.reset();
    }
    Listener::join_ended();  // and those stopped earlier from a callback, that have ended since
    return result;
}

// The constructor; the kinds come from its parameters.
PyObject* new_monitor(std::uint16_t port, PyObject* callback) {
    PyTypeObject* type = state().monitor_type;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref self = Ref::steal(alloc(type, 0));
    if (!self) return nullptr;
    auto* monitor = reinterpret_cast<MonitorObject*>(self.get());
    new (monitor->storage) std::optional<Listener>();
    monitor->delivery = nullptr;

    Py_INCREF(callback);
    auto* delivery = new Delivery{callback};
    Listener::StartError error{};
    auto listener = Listener::start(port, make_sink(delivery), &error);
    if (!listener) {
        drop_callback(*delivery);
        delete delivery;
        self = Ref();  // nothing to stop
        if (error == Listener::StartError::thread) return raise_panic("failed to spawn thread");
        return raise_result(ResultCode::socket_creation);
    }
    monitor->listener().emplace(std::move(*listener));
    monitor->delivery = delivery;
    delivery->monitor = monitor;
    Listener::join_ended();
    return self.release();
}

using Constructor = Signed<decltype(&new_monitor)>;
constexpr auto constructor_parameters = Constructor::parameters(std::array<const char*, 2>{"port", "callback"});
constexpr Signature constructor{class_name, "__new__", constructor_parameters};

PyObject* monitor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return call_function(constructor, args, kwargs,
                         [](const Arguments& a) { return Constructor::invoke<>(a, new_monitor); });
}

// The claim covers taking the listener out, not the wait: a second caller,
// on another thread meanwhile, finds nothing to stop and returns at once.
PyObject* shutdown(PyObject* self, PyObject*) {
    std::optional<Taken> taken;
    PyObject* claimed = call_method_without_arguments<MonitorObject>(
        class_name, self, state().monitor_type, [&taken](MonitorObject& m) {
            taken.emplace(take_listener(m));
            return new_none();
        });
    if (!claimed) return nullptr;
    Py_DECREF(claimed);
    return stop(std::move(*taken), Interruptions::raise);
}

int monitor_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
    const Delivery* delivery = reinterpret_cast<MonitorObject*>(self)->delivery;
    if (delivery) Py_VISIT(delivery->callback);
    return 0;
}

// A collected cycle (a monitor its own callback refers to) stops the listener
// and frees the port; a collection may run on any thread, in the middle of
// anything, so it waits for no callback.
int monitor_clear(PyObject* self) {
    PyObject* done = stop(take_listener(*reinterpret_cast<MonitorObject*>(self)), std::nullopt);
    Py_XDECREF(done);
    return 0;
}

void monitor_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    auto* monitor = reinterpret_cast<MonitorObject*>(self);
    PyObject* done = stop(take_listener(*monitor), Interruptions::defer);
    Py_XDECREF(done);
    monitor->listener().~optional();
    free_instance(self);
}

// Registered with atexit: every monitor stops before the interpreter
// finalizes. Every flag first, then every receiver, then one wait, bounded
// by exit_wait, for every delivery thread; one stuck in a callback is left
// behind (the interpreter ends it if it asks for the lock again).
PyObject* stop_all_monitors(PyObject*, PyObject*) {
    note_interpreter_exit();
    std::vector<Taken> stopping;
    PyObject* taken = guarded([&stopping] {
        const std::vector<MonitorObject*> running = running_monitors();
        stopping.reserve(running.size());
        for (MonitorObject* monitor : running) stopping.push_back(take_listener(*monitor));
        return new_none();
    });
    if (!taken) return nullptr;
    Py_DECREF(taken);
    for (Taken& monitor : stopping) monitor.listener->request_stop();
    for (Taken& monitor : stopping) stop_receiving(monitor);
    stopping.clear();  // each delivery thread handed over
    if (!may_wait_for_delivery()) return new_none();
    const auto deadline = std::chrono::steady_clock::now() + exit_wait;
    for (;;) {
        bool none_left = false;
        Py_BEGIN_ALLOW_THREADS
        none_left = Listener::wait_for_handed_over(wait_slice);
        Py_END_ALLOW_THREADS
        if (none_left || std::chrono::steady_clock::now() >= deadline) return new_none();
        if (Py_MakePendingCalls() < 0) return nullptr;  // Ctrl+C: atexit prints it, and the exit goes on
    }
}

PyMethodDef methods[] = {
    {"shutdown", shutdown, METH_NOARGS, doc::shutdown},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyMethodDef stop_all_def = {"_stop_tavro_net_monitors", stop_all_monitors, METH_NOARGS, nullptr};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(monitor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(monitor_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(monitor_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(monitor_clear)},
    {Py_tp_doc, const_cast<char*>(doc::monitor_class)},
    {Py_tp_methods, methods},
    {0, nullptr},  // sentinel
};

PyType_Spec type_spec = {"tavro_net.TavroNetMonitor", sizeof(MonitorObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace

PyTypeObject* make_monitor_type(ModuleState& state) {
    state.signatures.push_back(&constructor);
    return build_type(type_spec);
}

PyObject* make_stop_monitors_function() { return PyCFunction_NewEx(&stop_all_def, nullptr, nullptr); }

}  // namespace tavro::py
