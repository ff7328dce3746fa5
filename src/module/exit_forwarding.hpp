// A SystemExit raised in a monitor's callback becomes the process's exit: it
// is raised again in the main thread, or ends the process directly when the
// main thread cannot take it in time.
#pragma once

#include "module/python.hpp"

namespace tavro::py {

// On a delivery thread, under the lock, with the callback's SystemExit
// pending: takes it and hands the first one on (later ones are dropped).
// Returns once the main thread has it, or when the process is exiting anyway;
// ends the process itself when the main thread does not take it in time.
void exit_from_callback();

// The interpreter has begun to exit: from now on a SystemExit raised in a
// callback is dropped, and nothing waits for the main thread to raise it.
void note_interpreter_exit();

}  // namespace tavro::py
