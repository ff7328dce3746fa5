// Argument conversion, one rule per kind. A TypeError from a conversion is
// re-raised as "argument 'p': ..." with the original as its cause.
#include <climits>
#include <utility>

#include "module/call_frame.hpp"

namespace tavro::py {
namespace {

constexpr const char out_of_range[] = "out of range integral type conversion attempted";

bool fail_overflow(const char* message) {
    PyErr_SetString(PyExc_OverflowError, message);
    return false;
}

// The object's value through __index__, as a long long; `overflow` is -1 or
// +1 when the value lies beyond that range.
bool index_value(PyObject* object, long long& value, int& overflow, Ref& index) {
    // An int is its own index: the common case skips the protocol call.
    index = PyLong_CheckExact(object) ? Ref::borrow(object) : Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    return !(value == -1 && !overflow && PyErr_Occurred());
}

bool convert_integer(PyObject* object, Kind kind, Argument& out) {
    long long value = 0;
    int overflow = 0;
    Ref index;
    if (!index_value(object, value, overflow, index)) return false;
    const bool fits_int32 = !overflow && value >= INT32_MIN && value <= INT32_MAX;
    const bool negative = overflow < 0 || (!overflow && value < 0);
    switch (kind) {
        case Kind::int32:
            if (!fits_int32) return fail_overflow(out_of_range);
            out.int32 = static_cast<std::int32_t>(value);
            return true;
        case Kind::uint16:
            if (!fits_int32 || value < 0 || value > 0xFFFF) return fail_overflow(out_of_range);
            out.uint16 = static_cast<std::uint16_t>(value);
            return true;
        case Kind::uint32:
            if (negative) return fail_overflow("can't convert negative int to unsigned");
            if (overflow || value > 0xFFFFFFFFLL) return fail_overflow(out_of_range);
            out.uint32 = static_cast<std::uint32_t>(value);
            return true;
        case Kind::uint64:
            if (negative) return fail_overflow("can't convert negative int to unsigned");
            if (!overflow) {
                out.uint64 = static_cast<std::uint64_t>(value);
                return true;
            }
            out.uint64 = PyLong_AsUnsignedLongLong(index.get());  // past 2^63: raises above 2^64 - 1
            return !(out.uint64 == static_cast<unsigned long long>(-1) && PyErr_Occurred());
        default:
            return false;
    }
}

// True and False; and numpy's bool scalar, through its own __bool__.
bool convert_boolean(PyObject* object, Argument& out) {
    if (object == Py_True || object == Py_False) {
        out.boolean = object == Py_True;
        return true;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    Ref name = Ref::steal(PyObject_GetAttrString(type, "__qualname__"));
    PyErr_Clear();
    const bool numpy_bool = module && name && PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
                            PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
                            (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
                             PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
    if (!numpy_bool) return cannot_convert(object, "PyBool");
    Ref method = Ref::steal(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "object of type '%U.%U' does not define a '__bool__' conversion", module.get(),
                     name.get());
        return false;
    }
    Ref result = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), object, nullptr));
    if (!result) return false;
    if (result.get() != Py_True && result.get() != Py_False) return cannot_convert(result.get(), "PyBool");
    out.boolean = result.get() == Py_True;
    return true;
}

bool convert_one(PyObject* object, Kind kind, Argument& out, Ref& keep) {
    switch (kind) {
        case Kind::int32:
        case Kind::uint16:
        case Kind::uint32:
        case Kind::uint64:
            return convert_integer(object, kind, out);
        case Kind::boolean:
            return convert_boolean(object, out);
        case Kind::str: {
            if (!PyUnicode_Check(object)) return cannot_convert(object, "PyString");
            keep = Ref::steal(PyUnicode_AsUTF8String(object));
            if (!keep) return false;
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(keep.get(), &data, &size) < 0) return false;
            out.bytes = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
            return true;
        }
        case Kind::bytes: {
            if (!PyBytes_Check(object)) return cannot_convert(object, "PyBytes");
            keep = Ref::borrow(object);
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
            out.bytes = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
            return true;
        }
        case Kind::bytearray:
            // The view is taken once every argument is converted: a later
            // argument's __index__ could still resize this buffer.
            if (!PyByteArray_Check(object)) return cannot_convert(object, "PyByteArray");
            keep = Ref::borrow(object);
            return true;
        case Kind::object:
            keep = Ref::borrow(object);
            out.object = object;
            return true;
    }
    return false;
}

[[gnu::noinline, gnu::cold]] void prefix_type_error(const char* parameter) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    Ref cause = take_exception();
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %S", parameter, cause.get()));
    if (message) raise_from(PyExc_TypeError, message.get(), std::move(cause));
}

}  // namespace

bool cannot_convert(PyObject* object, const char* target) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
    if (!name) return false;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), target);
    return false;
}

bool Arguments::convert(const Signature& signature) {
    const auto& parameters = signature.parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!convert_one(bound_[i], parameters[i].kind, values_[i], keep_[i])) {
            prefix_type_error(parameters[i].name);
            return false;
        }
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].kind != Kind::bytearray) continue;
        PyObject* array = keep_[i].get();
        values_[i].buffer = {reinterpret_cast<std::uint8_t*>(PyByteArray_AsString(array)),
                             static_cast<std::size_t>(PyByteArray_Size(array))};
    }
    return true;
}

}  // namespace tavro::py
