// The module function xxtea_encrypt(data, key): enciphers a bytearray in place.
#include <array>

#include "encryption/xxtea.hpp"
#include "module/binding.hpp"
#include "module/call_frame.hpp"
#include "module/docstrings.hpp"
#include "module/xxtea_function.hpp"

namespace tavro::py {
namespace {

using Function = Signed<decltype(&xxtea_encrypt)>;
// The parameter names, in order, that call_function matches positional and keyword arguments
// against for xxtea_encrypt.
constexpr auto parameters = Function::parameters(std::array<const char*, 2>{"data", "key"});
constexpr Signature signature{nullptr, "xxtea_encrypt", parameters};

PyObject* xxtea_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_function(signature, args, kwargs, [](const Arguments& a) {
        // Whatever xxtea_encrypt returns is discarded; the Python call always returns None.
        Function::invoke<>(a, xxtea_encrypt);
        return new_none();
    });
}

// The cast through a plain function pointer lets the three-argument function sit in a PyCFunction
// slot; METH_KEYWORDS makes the interpreter pass kwargs to it.
PyMethodDef xxtea_def = {"xxtea_encrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(xxtea_function)),
                         METH_VARARGS | METH_KEYWORDS, doc::xxtea_encrypt};

}  // namespace

PyObject* make_xxtea_function(ModuleState& state, PyObject* module, PyObject* module_name) {
    // The signature is static, so the pointer kept in the state stays valid for the process.
    state.signatures.push_back(&signature);
    return PyCFunction_NewEx(&xxtea_def, module, module_name);
}

}  // namespace tavro::py
