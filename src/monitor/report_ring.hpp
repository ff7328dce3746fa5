// A bounded queue of decoded reports from one producer thread to one consumer
// thread, without locks.
//
// Its memory is reserved once and never written ahead of need, so a page the
// queue has not reached costs no resident memory. And whenever the producer
// finds the queue empty at the start of a page, it starts again from the
// first slot rather than moving on through the rest: the resident part stays
// as small as the longest backlog, not the whole capacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "monitor/report.hpp"

namespace tavro {

class ReportRing {
public:
    // Slots between two looks for an empty queue: a little more than a page.
    static constexpr std::size_t slots_per_page = 256;

    // `capacity` is a power of two, and a multiple of slots_per_page.
    explicit ReportRing(std::size_t capacity)
        : slots_(new PhysicalReport[capacity]),  // default-initialised: not written, not resident
          mask_(capacity - 1) {}

    std::size_t capacity() const { return mask_ + 1; }

    // Producer. False, with nothing queued, when the ring is full.
    bool push(const PhysicalReport& report) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head % slots_per_page == 0 && (head & mask_) != 0) head = restart_if_empty(head);
        if (head - live_tail(tail_seen_) > mask_) {
            tail_seen_ = tail_.load(std::memory_order_acquire);
            if (head - live_tail(tail_seen_) > mask_) return false;
        }
        slots_[head & mask_] = report;
        head_.store(head + 1, std::memory_order_release);  // publishes the slot, and a restart
        return true;
    }

    // Producer. How many reports the consumer has yet to take.
    std::size_t queued() {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        return head_.load(std::memory_order_relaxed) - live_tail(tail_seen_);
    }

    // Consumer. The oldest queued report, or nullptr when none is queued. It
    // stays in place, unchanged, until pop().
    const PhysicalReport* front() {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_seen_) {
            head_seen_ = head_.load(std::memory_order_acquire);
            if (tail == head_seen_) return nullptr;
            // The queue was empty here, so this is where a restart would skip from.
            if (tail == skipped_from_.load(std::memory_order_relaxed)) {
                tail = skipped_to_.load(std::memory_order_relaxed);
                tail_.store(tail, std::memory_order_release);
            }
        }
        return &slots_[tail & mask_];
    }

    // Consumer. Gives the front slot back to the producer.
    void pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    // The consumer's position, once it has taken the restart the producer
    // made (it takes it before reading anything after it).
    std::size_t live_tail(std::size_t tail) const { return tail == skipped_from_local_ ? skipped_to_local_ : tail; }

    // At the start of a page: if the consumer has taken everything, the
    // producer skips to the next pass's first slot. Indices only grow, so a
    // skip is told by where it starts.
    std::size_t restart_if_empty(std::size_t head) {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        if (live_tail(tail_seen_) != head) return head;
        skipped_from_local_ = head;
        skipped_to_local_ = (head | mask_) + 1;
        skipped_from_.store(skipped_from_local_, std::memory_order_relaxed);
        skipped_to_.store(skipped_to_local_, std::memory_order_relaxed);
        return skipped_to_local_;
    }

    std::unique_ptr<PhysicalReport[]> slots_;
    const std::size_t mask_;
    // Each side writes only its own index and keeps its last look at the
    // other's, a cache line away from what the other side writes, so they
    // rarely meet in memory. Padding rather than alignas(64): an over-aligned
    // object needs the aligned operator new, which macOS has only from 10.13.
    static constexpr std::size_t cache_line = 64;
    [[maybe_unused]] char apart_from_the_above_[cache_line];
    std::atomic<std::size_t> head_{0};  // the next slot the producer fills
    std::size_t tail_seen_ = 0;
    std::size_t skipped_from_local_ = static_cast<std::size_t>(-1);
    std::size_t skipped_to_local_ = 0;
    [[maybe_unused]] char apart_from_the_producer_[cache_line];
    std::atomic<std::size_t> tail_{0};  // the next slot the consumer reads
    std::size_t head_seen_ = 0;
    [[maybe_unused]] char apart_from_the_consumer_[cache_line];
    // The last restart, written by the producer before the head that follows it.
    std::atomic<std::size_t> skipped_from_{static_cast<std::size_t>(-1)};
    std::atomic<std::size_t> skipped_to_{0};
};

}  // namespace tavro
