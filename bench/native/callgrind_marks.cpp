// Lets a Python probe switch callgrind's collection on and off around the
// loop it measures (through ctypes), so the count covers that loop alone.
// Outside valgrind the requests cost a few instructions and do nothing.
#include <valgrind/callgrind.h>

extern "C" __attribute__((visibility("default"))) void callgrind_toggle_collect() { CALLGRIND_TOGGLE_COLLECT; }
