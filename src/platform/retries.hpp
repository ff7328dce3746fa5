// How often the POSIX platform files make a system call again when a signal
// interrupts it.
#pragma once

namespace tavro::platform {

// At most this often in a row: a process that is sent signals without pause
// gets a failure, not a wait without end.
inline constexpr int most_interrupted_retries = 64;

}  // namespace tavro::platform
