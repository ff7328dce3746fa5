// The platform layer's process services: fork hooks, interrupting a thread's
// wait, entropy and sleeping (sockets are net.hpp). One implementation per
// platform (posix_system.cpp, windows_system.cpp); nothing above this header
// knows which one it runs on.
#pragma once

#include <cstdint>
#include <span>

namespace tavro::platform {

// Registers functions that fork() runs: `prepare` before it in the forking
// thread, `parent` after it in the parent, `child` after it in the child, where
// only the forking thread lives on. Any may be null. Nothing where there is no fork.
void at_fork(void (*prepare)(), void (*parent)(), void (*child)());

// Interrupts the system call that thread `thread` (an identifier as Python
// gives it) waits in: a lock, a poll, a read end with EINTR. Uses a signal that
// nothing else in the process handles, given a handler that does nothing.
// False where there is none (or no signals).
bool interrupt_wait(std::uint64_t thread);

// While one lives, the threads its thread starts take no asynchronous signal
// (a new thread inherits its starter's mask), only the faults their own code
// raises. A signal sent to the process then goes to a thread of the program's
// own: Python's handler, run on a thread of ours, would only note a Ctrl+C,
// while the main thread slept on without noticing it.
class NewThreadsTakeNoSignals {
public:
    NewThreadsTakeNoSignals();
    ~NewThreadsTakeNoSignals();
    NewThreadsTakeNoSignals(const NewThreadsTakeNoSignals&) = delete;
    NewThreadsTakeNoSignals& operator=(const NewThreadsTakeNoSignals&) = delete;

private:
    alignas(8) unsigned char starters_mask_[128];  // a sigset_t: restored on destruction
    bool changed_ = false;
};

// Fills `out` from the operating system's entropy source; false if it cannot.
bool fill_entropy(std::span<std::uint8_t> out);

void sleep_milliseconds(std::uint64_t milliseconds);

}  // namespace tavro::platform
