// Compiled into every cross-built module (tools/wheels/cmake/FindPython.cmake):
// the target's own compiler confirms what the pyconfig.h in use claims, so a
// wrong size fails the build instead of corrupting a call at run time.
// Defines nothing.
#include <Python.h>

#include <cstddef>
#include <ctime>

static_assert(SIZEOF_INT == sizeof(int));
static_assert(SIZEOF_LONG == sizeof(long));
static_assert(SIZEOF_LONG_LONG == sizeof(long long));
static_assert(SIZEOF_VOID_P == sizeof(void*));
static_assert(SIZEOF_SIZE_T == sizeof(std::size_t));
static_assert(SIZEOF_TIME_T == sizeof(std::time_t));
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t));
static_assert(sizeof(Py_ssize_t) == sizeof(std::size_t) && static_cast<Py_ssize_t>(-1) < 0);
static_assert(PY_SSIZE_T_MAX == static_cast<Py_ssize_t>(static_cast<std::size_t>(-1) >> 1));
#ifdef _WIN32
static_assert(Py_ENABLE_SHARED, "the interpreter's functions and data are imported from python3.dll");
#endif
