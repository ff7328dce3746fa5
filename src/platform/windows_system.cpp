// Windows implementation of the platform layer's process services: the
// system's preferred random source (BCryptGenRandom) and Sleep; no fork and no
// signals. Windows 7 SP1 and later.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/system.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace tavro::platform {

void at_fork(void (*)(), void (*)(), void (*)()) {}  // no fork on Windows

bool interrupt_wait(std::uint64_t) { return false; }  // no signals to interrupt a wait with

// No signals: nothing to keep off the threads.
NewThreadsTakeNoSignals::NewThreadsTakeNoSignals() : starters_mask_{} {}
NewThreadsTakeNoSignals::~NewThreadsTakeNoSignals() = default;

bool fill_entropy(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, ULONG_MAX));
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return false;
        filled += chunk;
    }
    return true;
}

void sleep_milliseconds(std::uint64_t milliseconds) {
    // In slices: Sleep takes a 32-bit count, and its largest value means "forever".
    constexpr std::uint64_t slice = 3'600'000;
    while (milliseconds > 0) {
        const std::uint64_t now = milliseconds < slice ? milliseconds : slice;
        ::Sleep(static_cast<DWORD>(now));
        milliseconds -= now;
    }
}

}  // namespace tavro::platform
