// A monitor's delivery thread and Python.
//
// The interpreter ends a foreign thread that asks for its lock while it
// finalizes (CPython 3.8 to 3.13 do it with pthread_exit, which unwinds the
// thread's stack), and almost any call into Python may ask for the lock again:
// a callback that sleeps, a print, a collection that runs a finalizer. So
// nothing on a delivery thread's stack may have a destructor that touches
// Python. This file holds Python objects in plain pointers and lets go of
// them by hand; no Ref appears in it (tests/test_source_rules.py checks).
#include "module/monitor_delivery.hpp"

#include <cstdio>
#include <utility>

#include "module/exit_forwarding.hpp"
#include "module/records.hpp"

namespace tavro::py {
namespace {

// Reports delivered between two chances for another thread to take the lock
// (a callback written in C never offers one by itself). Not the processor as
// well: with busy processes on its CPU, every yield cost the delivery thread a
// whole time slice, and it fell behind an 8 kHz stream; the receiver needs no
// yield, as the system's wake-up of a blocked receive already runs it promptly.
constexpr unsigned reports_per_turn = 64;

// Takes the lock on the delivery thread, making its thread state on the
// first call. False, touching nothing, once the interpreter is finalizing:
// asking for the lock then would end this thread.
bool take_lock(Delivery& delivery) {
    if (!Py_IsInitialized()) return false;
    if (delivery.thread_state) {
        PyEval_RestoreThread(delivery.thread_state);
    } else {
        delivery.lock_state = PyGILState_Ensure();
        delivery.thread_state = PyGILState_GetThisThreadState();
    }
    return true;
}

void let_go(Delivery& delivery) { delivery.thread_state = PyEval_SaveThread(); }

// The callback raised: printed with its traceback, as the interpreter prints
// an uncaught exception, except SystemExit, which ends the process.
void report_callback_error() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        exit_from_callback();
    } else {
        PyErr_PrintEx(0);
    }
}

// On the delivery thread, whenever reports are queued: the callback for each,
// in order, under the lock, until none is left or the monitor stops.
bool deliver(void* context, ReportQueue& queue) {
    auto& delivery = *static_cast<Delivery*>(context);
    if (!take_lock(delivery)) return false;
    // A stop requested while this thread waited for the lock wins: no callback
    // starts once shutdown() or the exit hook has begun.
    PyObject* callback = delivery.callback;
    Py_XINCREF(callback);
    bool keep_delivering = callback != nullptr;
    unsigned this_turn = 0;
    PyObject* arguments = nullptr;  // kept from one report to the next when the callback kept nothing
    while (keep_delivering && queue.running()) {
        const PhysicalReport* report = queue.front();
        if (!report) break;
        if (!arguments || !reuse_report_arguments(arguments, *report)) {
            Py_XDECREF(arguments);
            arguments = make_report_arguments(*report);
        }
        queue.pop();
        if (!arguments) {
            PyErr_Clear();
            std::fputs("tavro_net: a monitor's listener could not make its report records and stopped\n", stderr);
            keep_delivering = false;
            break;
        }
        PyObject* result = PyObject_Call(callback, arguments, nullptr);
        if (result) {
            Py_DECREF(result);
        } else {
            report_callback_error();
        }
        if (++this_turn == reports_per_turn) {
            this_turn = 0;
            let_go(delivery);
            if (!take_lock(delivery)) return false;  // finalizing: the references held here are left behind
        }
    }
    Py_XDECREF(arguments);
    Py_XDECREF(callback);
    let_go(delivery);
    return keep_delivering;
}

// On the delivery thread, last: its thread state goes, and with it the
// callback when the listener ended by itself.
void finish(void* context) {
    auto& delivery = *static_cast<Delivery*>(context);
    if (!delivery.thread_state || !Py_IsInitialized()) return;  // nothing made, or too late to give back
    PyEval_RestoreThread(delivery.thread_state);
    drop_callback(delivery);
    delivery.thread_state = nullptr;
    PyGILState_Release(delivery.lock_state);
}

void release(void* context) { delete static_cast<Delivery*>(context); }

}  // namespace

ReportSink make_sink(Delivery* delivery) { return {delivery, deliver, finish, release}; }

void drop_callback(Delivery& delivery) {
    PyObject* callback = std::exchange(delivery.callback, nullptr);
    Py_XDECREF(callback);
}

}  // namespace tavro::py
