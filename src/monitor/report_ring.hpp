// A bounded queue of decoded reports from one producer thread to one consumer
// thread, without locks. Its memory is reserved once and left untouched, so
// the pages the queue never reaches cost no resident memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "monitor/report.hpp"

namespace tavro {

class ReportRing {
public:
    // `capacity` is a power of two.
    explicit ReportRing(std::size_t capacity)
        : slots_(new PhysicalReport[capacity]),  // default-initialised: not written, not resident
          mask_(capacity - 1) {}

    std::size_t capacity() const { return mask_ + 1; }

    // Producer. False, with nothing queued, when the ring is full.
    bool push(const PhysicalReport& report) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_seen_ > mask_) {
            tail_seen_ = tail_.load(std::memory_order_acquire);
            if (head - tail_seen_ > mask_) return false;
        }
        slots_[head & mask_] = report;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Producer. True when at most half the ring is in use.
    bool at_most_half_full() {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        return head_.load(std::memory_order_relaxed) - tail_seen_ <= capacity() / 2;
    }

    // Consumer. The oldest queued report, or nullptr when none is queued. It
    // stays in place, unchanged, until pop().
    const PhysicalReport* front() {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_seen_) {
            head_seen_ = head_.load(std::memory_order_acquire);
            if (tail == head_seen_) return nullptr;
        }
        return &slots_[tail & mask_];
    }

    // Consumer. Gives the front slot back to the producer.
    void pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    std::unique_ptr<PhysicalReport[]> slots_;
    const std::size_t mask_;
    // Each side writes only its own index and keeps its last look at the
    // other's, on a cache line of its own, so they rarely meet in memory.
    alignas(64) std::atomic<std::size_t> head_{0};  // the next slot the producer fills
    std::size_t tail_seen_ = 0;
    alignas(64) std::atomic<std::size_t> tail_{0};  // the next slot the consumer reads
    std::size_t head_seen_ = 0;
};

}  // namespace tavro
