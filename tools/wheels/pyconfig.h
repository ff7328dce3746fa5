/* pyconfig.h for the Windows and macOS builds of the extension, made on Linux.
 *
 * CPython's headers are the same on every platform but this one file, which
 * the interpreter's build writes for its own machine. tools/wheels/build.py
 * puts this file beside a copy of this machine's headers for those two
 * targets (the Linux targets use this machine's own pyconfig.h: x86_64 and
 * aarch64 agree on everything below). An extension on the limited API reads
 * only these facts from it (the headers' #if lines were checked for each);
 * pyconfig_probe.cpp, compiled into the module, has the target's compiler
 * confirm them.
 */
#ifndef TAVRO_CROSS_PYCONFIG_H
#define TAVRO_CROSS_PYCONFIG_H

/* Docstrings are kept (PyDoc_STR), as in every CPython build. */
#define WITH_DOC_STRINGS 1

#if defined(_WIN64)

/* The names CPython's Windows configuration gives the platform. */
#define MS_WIN64
#define MS_WIN32
#define MS_WINDOWS

/* The interpreter is a DLL: PyAPI_FUNC and PyAPI_DATA become
 * __declspec(dllimport), so data such as PyExc_TypeError is read through the
 * import table, and PyMODINIT_FUNC becomes __declspec(dllexport). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* 64-bit Windows is LLP64: long is 32 bits and has no ssize_t of its own. */
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_PID_T SIZEOF_INT
#define SIZEOF__BOOL 1
#define HAVE_PY_SSIZE_T 1
#include <stdint.h>
typedef int64_t Py_ssize_t;
#define PY_SSIZE_T_MAX INT64_MAX

#elif defined(__APPLE__) && defined(__LP64__)

/* 64-bit macOS is LP64, like 64-bit Linux. */
#define SIZEOF_INT 4
#define SIZEOF_LONG 8
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 4
#define SIZEOF_PID_T 4
#define SIZEOF__BOOL 1
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_PTHREAD_T 8
#define HAVE_SSIZE_T 1

#else
#error "this pyconfig.h describes 64-bit Windows and 64-bit macOS only"
#endif

#endif /* TAVRO_CROSS_PYCONFIG_H */
