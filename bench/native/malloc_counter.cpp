// Preloaded into a Python process (LD_PRELOAD) to count heap allocations:
// every malloc, calloc, realloc and aligned allocation made by the process,
// the extension module's operator new included, bumps one counter that the
// benchmark reads through malloc_counter_total() with ctypes. The real work
// is left to glibc's own entry points.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
std::atomic<unsigned long long> allocations{0};

inline void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long long malloc_counter_total() {
    return allocations.load(std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count_, std::size_t size) {
    count();
    return __libc_calloc(count_, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"
