// HardMouse and HardKeyboard: one decoded physical report each, immutable,
// made only by a monitor's listener.
#include "module/records.hpp"

#include "module/errors.hpp"
#include "module/heap_type.hpp"
#include "module/state.hpp"

namespace tavro::py {
namespace {

struct HardMouseObject {
    ObjectHead head;
    PhysicalMouse value;
};

struct HardKeyboardObject {
    ObjectHead head;
    PhysicalKeyboard value;  // owns its ten bytes
};

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "No constructor defined");
    return nullptr;
}

void dealloc_record(PyObject* self) { free_instance(self); }

// Records are never claimed for writing, so reading needs no claim at all.
const PhysicalMouse& mouse_of(PyObject* self) { return reinterpret_cast<HardMouseObject*>(self)->value; }
const PhysicalKeyboard& keyboard_of(PyObject* self) { return reinterpret_cast<HardKeyboardObject*>(self)->value; }

PyObject* mouse_buttons(PyObject* self, void*) { return PyLong_FromLong(mouse_of(self).buttons); }
PyObject* mouse_x(PyObject* self, void*) { return PyLong_FromLong(mouse_of(self).x); }
PyObject* mouse_y(PyObject* self, void*) { return PyLong_FromLong(mouse_of(self).y); }
PyObject* mouse_wheel(PyObject* self, void*) { return PyLong_FromLong(mouse_of(self).wheel); }

PyObject* keyboard_buttons(PyObject* self, void*) { return PyLong_FromLong(keyboard_of(self).buttons); }

// A new list on every read: changing it cannot change the record.
PyObject* keyboard_data(PyObject* self, void*) {
    const auto& data = keyboard_of(self).data;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(data.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < data.size(); ++i) {
        PyObject* item = PyLong_FromLong(data[i]);
        if (!item) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
    }
    return list.release();
}

PyGetSetDef mouse_getset[] = {
    {"buttons", mouse_buttons, nullptr, nullptr, nullptr},
    {"x", mouse_x, nullptr, nullptr, nullptr},
    {"y", mouse_y, nullptr, nullptr, nullptr},
    {"wheel", mouse_wheel, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

PyGetSetDef keyboard_getset[] = {
    {"buttons", keyboard_buttons, nullptr, nullptr, nullptr},
    {"data", keyboard_data, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

PyType_Slot mouse_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record)},
    {Py_tp_getset, mouse_getset},
    {0, nullptr},  // sentinel
};

PyType_Slot keyboard_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record)},
    {Py_tp_getset, keyboard_getset},
    {0, nullptr},  // sentinel
};

PyType_Spec mouse_spec = {"tavro_net.HardMouse", sizeof(HardMouseObject), 0, Py_TPFLAGS_DEFAULT, mouse_slots};
PyType_Spec keyboard_spec = {"tavro_net.HardKeyboard", sizeof(HardKeyboardObject), 0, Py_TPFLAGS_DEFAULT, keyboard_slots};

template <class Object, class Value>
PyObject* make_record(PyTypeObject* type, const Value& value) {
    if (!type) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    reinterpret_cast<Object*>(self)->value = value;
    return self;
}

}  // namespace

PyTypeObject* make_hard_mouse_type() { return build_type(mouse_spec); }

PyTypeObject* make_hard_keyboard_type() { return build_type(keyboard_spec); }

// Runs on a monitor's delivery thread, which the interpreter may end inside
// any allocation (a collection can run a finalizer that lets go of the lock):
// plain pointers, so that no destructor touches Python while it unwinds.
PyObject* make_report_arguments(const PhysicalReport& report) {
    PyObject* arguments = PyTuple_New(2);
    if (!arguments) return nullptr;
    PyObject* mouse = make_record<HardMouseObject>(state().hard_mouse_type, report.mouse);
    if (!mouse) {
        Py_DECREF(arguments);
        return nullptr;
    }
    PyTuple_SetItem(arguments, 0, mouse);  // steals
    PyObject* keyboard = make_record<HardKeyboardObject>(state().hard_keyboard_type, report.keyboard);
    if (!keyboard) {
        Py_DECREF(arguments);
        return nullptr;
    }
    PyTuple_SetItem(arguments, 1, keyboard);  // steals
    return arguments;
}

// The records are immutable to whoever holds them; here nobody but the
// tuple, and nobody but the caller the tuple, so nobody sees them change.
bool reuse_report_arguments(PyObject* arguments, const PhysicalReport& report) {
    if (Py_REFCNT(arguments) != 1) return false;
    PyObject* mouse = PyTuple_GetItem(arguments, 0);     // borrowed
    PyObject* keyboard = PyTuple_GetItem(arguments, 1);  // borrowed
    if (!mouse || !keyboard) {
        PyErr_Clear();
        return false;
    }
    if (Py_REFCNT(mouse) != 1 || Py_REFCNT(keyboard) != 1) return false;
    reinterpret_cast<HardMouseObject*>(mouse)->value = report.mouse;
    reinterpret_cast<HardKeyboardObject*>(keyboard)->value = report.keyboard;
    return true;
}

}  // namespace tavro::py
