// A SystemExit raised in a monitor's callback, on its way to the main thread.
//
// This runs on a delivery thread, which the interpreter may end inside any
// call into Python while it finalizes (see monitor_delivery.cpp): Python
// objects are held in plain pointers and let go of by hand; no Ref appears in
// this file (tests/test_source_rules.py checks).
#include "module/exit_forwarding.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "module/state.hpp"
#include "platform/system.hpp"

namespace tavro::py {
namespace {

// How long a SystemExit raised in a callback waits for the main thread to
// raise it there, before the process ends directly.
constexpr auto main_thread_bound = std::chrono::seconds(2);
constexpr std::uint64_t poll_ms = 10;

using enum ExitState::Stage;

// object.name(), as a new reference or nullptr with the error set.
PyObject* call(PyObject* object, const char* name) {
    PyObject* method = PyObject_GetAttrString(object, name);
    if (!method) return nullptr;
    PyObject* result = PyObject_CallObject(method, nullptr);
    Py_DECREF(method);
    return result;
}

// Lets other threads have the lock for a while, then takes it back.
void pause_with_lock_let_go(std::uint64_t milliseconds) {
    PyThreadState* saved = PyEval_SaveThread();
    platform::sleep_milliseconds(milliseconds);
    PyEval_RestoreThread(saved);
}

// threading.main_thread(), as a new reference; nullptr (and no error) when
// threading was never imported, or on any error.
PyObject* main_thread() {
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    PyObject* threading = modules ? PyDict_GetItemString(modules, "threading") : nullptr;  // borrowed
    if (!threading) return nullptr;
    Py_INCREF(threading);
    PyObject* thread = call(threading, "main_thread");
    Py_DECREF(threading);
    PyErr_Clear();
    return thread;
}

// False once the main thread has begun to exit (threading's shutdown ran).
bool main_thread_running() {
    PyObject* thread = main_thread();
    if (!thread) return true;  // no threading: nothing has begun to shut threads down
    bool running = true;
    if (PyObject* alive = call(thread, "is_alive")) {
        running = PyObject_IsTrue(alive) != 0;
        Py_DECREF(alive);
    }
    Py_DECREF(thread);
    PyErr_Clear();
    return running;
}

// Wakes the main thread if it waits for a lock, an event or a thread, so that
// it runs its pending calls now rather than when the wait ends.
void interrupt_main_thread_wait() {
    PyObject* thread = main_thread();
    if (!thread) return;
    if (PyObject* ident = PyObject_GetAttrString(thread, "ident")) {
        const unsigned long long id = PyLong_AsUnsignedLongLong(ident);
        if (!PyErr_Occurred()) platform::interrupt_wait(id);
        Py_DECREF(ident);
    }
    Py_DECREF(thread);
    PyErr_Clear();
}

// The process is on its way out already: a SystemExit from a callback has
// nothing left to do.
bool exit_under_way() { return state().exit.interpreter_exiting.load() || !Py_IsInitialized() || !main_thread_running(); }

// The status that the interpreter gives a SystemExit: its code when that is
// None or an int, else 1 after writing the code to stderr.
int exit_status(PyObject* system_exit) {
    PyObject* code = PyObject_GetAttrString(system_exit, "code");
    if (!code) {
        PyErr_Clear();
        return 1;
    }
    int status = 1;
    if (code == Py_None) {
        status = 0;
    } else if (PyLong_Check(code)) {
        const long value = PyLong_AsLong(code);
        status = value == -1 && PyErr_Occurred() ? 1 : static_cast<int>(value);
    } else if (PyObject* stream = PySys_GetObject("stderr"); stream && stream != Py_None) {  // borrowed
        if (PyFile_WriteObject(code, stream, Py_PRINT_RAW) == 0) PyFile_WriteString("\n", stream);
    }
    Py_DECREF(code);
    PyErr_Clear();
    return status;
}

void flush_stream(const char* name) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) return;
    PyObject* done = call(stream, "flush");
    Py_XDECREF(done);
    PyErr_Clear();
}

// The main thread could not be reached: the exit hooks run here, once (the
// monitors' own hook stops every monitor without waiting for this thread),
// the standard streams are flushed, and the process ends with the status.
[[noreturn]] void exit_directly(PyObject* system_exit) {
    const int status = exit_status(system_exit);
    if (PyObject* atexit = PyImport_ImportModule("atexit")) {
        PyObject* done = call(atexit, "_run_exitfuncs");
        if (!done) PyErr_PrintEx(0);
        Py_XDECREF(done);
        Py_DECREF(atexit);
    }
    PyErr_Clear();
    flush_stream("stdout");
    flush_stream("stderr");
    std::fflush(nullptr);
    std::_Exit(status);
}

// Another thread is ending the process directly: this one stays out of its way.
[[noreturn]] void park_forever() {
    PyEval_SaveThread();
    for (;;) platform::sleep_milliseconds(60'000);
}

// A pending call, run by the main thread at its next instruction (or when a
// wait there is interrupted): raises the claimed SystemExit as if sys.exit()
// had been called there, so `finally` blocks run, files are flushed and
// threads are joined as usual.
int raise_exit_in_main(void*) {
    int stage = claimed;
    if (state().exit.stage.load() == claimed && exit_under_way()) {
        state().exit.stage.compare_exchange_strong(stage, taken);  // nothing to raise into any more
        return 0;
    }
    if (state().exit.stage.compare_exchange_strong(stage, taken)) {
        PyObject* system_exit = std::exchange(state().exit.claimed_exit, nullptr);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(system_exit)), system_exit);
        Py_DECREF(system_exit);
        return -1;
    }
    if (stage == exiting_directly) park_forever();
    return 0;
}

}  // namespace

// The callback raised SystemExit (it is pending). The first one, unless the
// process is exiting already, is handed to the main thread; when the main
// thread has not taken it within main_thread_bound (a long sleep, a long call
// into C) the process ends from here.
void exit_from_callback() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyErr_Clear();
    if (!value) return;
    int stage = unclaimed;
    if (exit_under_way() || !state().exit.stage.compare_exchange_strong(stage, claimed)) {
        Py_DECREF(value);
        return;
    }
    state().exit.claimed_exit = value;
    // The call queue holds a few dozen calls; a full one empties quickly.
    for (int attempt = 0; attempt < 100 && Py_AddPendingCall(raise_exit_in_main, nullptr) != 0; ++attempt) {
        pause_with_lock_let_go(1);
    }
    interrupt_main_thread_wait();
    const auto deadline = std::chrono::steady_clock::now() + main_thread_bound;
    ExitState& exit = state().exit;
    while (exit.stage.load() == claimed && std::chrono::steady_clock::now() < deadline &&
           !exit.interpreter_exiting.load()) {
        pause_with_lock_let_go(poll_ms);
    }
    if (state().exit.stage.load() != claimed) return;  // the main thread has it
    if (exit_under_way()) {
        stage = claimed;
        state().exit.stage.compare_exchange_strong(stage, taken);
        return;
    }
    stage = claimed;
    if (state().exit.stage.compare_exchange_strong(stage, exiting_directly)) exit_directly(state().exit.claimed_exit);
}

void note_interpreter_exit() { state().exit.interpreter_exiting.store(true); }

}  // namespace tavro::py
