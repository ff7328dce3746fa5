// Binding and claiming. The error builders are out of line and allocate only
// on the error path.
#include "module/call_frame.hpp"

#include <string>
#include <vector>

namespace tavro::py {
namespace {

// "TavroNetClient.mouse_move()" or "xxtea_encrypt()".
std::string qualified_name(const Signature& signature) {
    std::string name;
    if (signature.owner) {
        name += signature.owner;
        name += '.';
    }
    name += signature.name;
    name += "()";
    return name;
}

[[gnu::noinline, gnu::cold]] bool too_many_positional(const Signature& signature, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given",
                 qualified_name(signature).c_str(), static_cast<Py_ssize_t>(signature.parameters.size()), given,
                 given == 1 ? "was" : "were");
    return false;
}

[[gnu::noinline, gnu::cold]] bool unexpected_keyword(const Signature& signature, PyObject* keyword) {
    // %U takes the key as it is, so a name that cannot be encoded is no fault.
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", qualified_name(signature).c_str(),
                 keyword);
    return false;
}

[[gnu::noinline, gnu::cold]] bool multiple_values(const Signature& signature, const char* parameter) {
    PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", qualified_name(signature).c_str(),
                 parameter);
    return false;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
[[gnu::noinline, gnu::cold]] bool missing_arguments(const Signature& signature, PyObject* const* bound) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        if (!bound[i]) missing.push_back(signature.parameters[i].name);
    }
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) list += missing.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == missing.size()) list += "and ";
        list += '\'';
        list += missing[i];
        list += '\'';
    }
    PyErr_Format(PyExc_TypeError, "%s missing %zd required positional %s: %s", qualified_name(signature).c_str(),
                 static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "argument" : "arguments",
                 list.c_str());
    return false;
}

}  // namespace

bool Arguments::bind(const Signature& signature, PyObject* args, PyObject* kwargs) {
    const auto& parameters = signature.parameters;
    const Py_ssize_t given = PyTuple_Size(args);
    if (given < 0) return false;
    if (static_cast<std::size_t>(given) > parameters.size()) return too_many_positional(signature, given);
    for (Py_ssize_t i = 0; i < given; ++i) bound_[i] = PyTuple_GetItem(args, i);

    if (kwargs) {
        Py_ssize_t position = 0;
        PyObject* keyword = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &keyword, &value)) {
            std::size_t index = 0;
            while (index < parameters.size() &&
                   !(PyUnicode_Check(keyword) &&
                     PyUnicode_CompareWithASCIIString(keyword, parameters[index].name) == 0)) {
                ++index;
            }
            if (index == parameters.size()) return unexpected_keyword(signature, keyword);
            if (bound_[index]) return multiple_values(signature, parameters[index].name);
            bound_[index] = value;
        }
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!bound_[i]) return missing_arguments(signature, bound_);
    }
    return true;
}

bool Claim::take(PyObject* receiver, PyTypeObject* type, const char* type_name) {
    if (!PyObject_TypeCheck(receiver, type)) return cannot_convert(receiver, type_name);
    auto* head = reinterpret_cast<ObjectHead*>(receiver);
    if (head->claimed) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return false;
    }
    head->claimed = 1;
    held_ = head;
    return true;
}

}  // namespace tavro::py
