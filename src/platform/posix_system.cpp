// POSIX implementation of the platform layer's process services (Linux, macOS, the BSDs).
#include "platform/system.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#elif defined(__APPLE__)
#include <sys/random.h>
#endif

#include "platform/retries.hpp"

namespace tavro::platform {

void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
    ::pthread_atfork(prepare, parent, child);
}

namespace {

#if defined(SIGRTMIN) && defined(SIGRTMAX)
void do_nothing(int) {}
#endif

// A real-time signal left at its default action, given a handler that does
// nothing (without SA_RESTART, so a system call it interrupts fails with
// EINTR); chosen once. 0 when there is none.
int interrupting_signal() {
    static const int chosen = [] {
#if defined(SIGRTMIN) && defined(SIGRTMAX)
        for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction quiet {};
            quiet.sa_handler = do_nothing;
            sigemptyset(&quiet.sa_mask);
            if (::sigaction(signal, &quiet, nullptr) == 0) return signal;
        }
#endif
        return 0;
    }();
    return chosen;
}

// Python's thread identifier is the pthread_t itself: an integer on Linux, a
// pointer on macOS. A template, so that only the branch for this system's
// pthread_t is compiled.
template <class Handle>
Handle thread_handle(std::uint64_t thread) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(thread));
    } else {
        return static_cast<Handle>(thread);
    }
}

}  // namespace

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8, "NewThreadsTakeNoSignals keeps a sigset_t");

NewThreadsTakeNoSignals::NewThreadsTakeNoSignals() {
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    // Faults stay open: blocking one that the thread's own code raises is undefined.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&asynchronous, fault);
    changed_ = ::pthread_sigmask(SIG_BLOCK, &asynchronous, reinterpret_cast<sigset_t*>(starters_mask_)) == 0;
}

NewThreadsTakeNoSignals::~NewThreadsTakeNoSignals() {
    if (changed_) ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(starters_mask_), nullptr);
}

bool interrupt_wait(std::uint64_t thread) {
    const int signal = interrupting_signal();
    if (signal == 0) return false;
    return ::pthread_kill(thread_handle<pthread_t>(thread), signal) == 0;
}

bool fill_entropy(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
#if defined(__linux__)
    // The system call rather than glibc's getrandom(), which only glibc 2.25
    // and later have: the wheels run on glibc 2.17. A kernel older than 3.17
    // answers ENOSYS and /dev/urandom below takes over.
    for (int retries = 0; filled < out.size();) {
        long got = ::syscall(SYS_getrandom, out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR && retries++ < most_interrupted_retries) continue;  // a few times; then the file below
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled == out.size()) return true;
#elif defined(__APPLE__)
    // macOS 10.12 and later; at most 256 bytes a call.
    while (filled < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - filled, 256);
        if (::getentropy(out.data() + filled, chunk) != 0) break;
        filled += chunk;
    }
    if (filled == out.size()) return true;
#endif
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    filled = 0;
    for (int retries = 0; filled < out.size();) {
        ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got <= 0) {
            if (got < 0 && errno == EINTR && retries++ < most_interrupted_retries) continue;  // a few times, then a failure
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == out.size();
}

void sleep_milliseconds(std::uint64_t milliseconds) {
    // In slices, so that no duration overflows the clock's representation.
    constexpr std::uint64_t slice = 3'600'000;
    while (milliseconds > 0) {
        std::uint64_t now = milliseconds < slice ? milliseconds : slice;
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(now)));
        milliseconds -= now;
    }
}

}  // namespace tavro::platform
