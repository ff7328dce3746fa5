// The one door to the interpreter: its stable ABI as of 3.8, and an owning
// reference type so that no raw decref is needed outside deallocators.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>  // Py_LIMITED_API=0x03080000 comes from the build: one abi3 wheel for 3.8 on

#include <cstdint>
#include <utility>

namespace tavro::py {

// An owned (strong) reference, released on destruction.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* object) { return Ref(object); }
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }
    void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// Every instance of our classes starts with this: the interpreter's header and
// the claim that the call frame takes for the length of a method call.
struct ObjectHead {
    PyObject_HEAD
    std::uint32_t claimed;
};

// Frees an instance of one of our heap types; the type's reference goes last.
inline void free_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto free_function = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_function(self);
    Py_DECREF(type);
}

inline PyObject* new_none() {
    Py_INCREF(Py_None);
    return Py_None;
}

}  // namespace tavro::py
