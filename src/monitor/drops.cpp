/*
 * Counts the reports dropped in one episode, adds the system's own overflow count for the socket
 * when it gives one, and writes one stderr line per episode before resetting the count.
 */
#include "monitor/drops.hpp"

#include <algorithm>
#include <cstdio>

#include "monitor/listener.hpp"

namespace tavro {
namespace {

void report_drops(std::uint16_t port, unsigned long long dropped) {
    // One write, so the line is not split by other output.
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "tavro_net: the monitor on port %u dropped %llu reports: its queue of %zu was full\n",
                                     static_cast<unsigned>(port), dropped, Listener::queue_capacity);
    // snprintf returns the untruncated length, so it is clamped to what the buffer holds.
    if (length > 0) std::fwrite(line, 1, std::min(static_cast<std::size_t>(length), sizeof line - 1), stderr);
}

}  // namespace

bool Drops::one_more() {
    if (count_++ == 0) {
        began_ = std::chrono::steady_clock::now();
        // The system's counter at the episode's start; only its growth since then is added.
        const auto system_count = socket_.overflow_drops();
        system_counts_ = system_count.has_value();
        system_count_ = system_count.value_or(0);
    }
    return system_counts_;
}

void Drops::report_if_over(std::size_t queued) {
    if (count_ > 0 && (queued == 0 || std::chrono::steady_clock::now() - began_ >= longest_silence)) report();
}

void Drops::report() {
    if (count_ == 0) return;
    const auto system_now = socket_.overflow_drops();
    // Unsigned 32-bit subtraction survives the counter wrapping: from 4294967290 to 5 it gives 11.
    if (system_counts_ && system_now) count_ += static_cast<std::uint32_t>(*system_now - system_count_);
    report_drops(port_, count_);
    count_ = 0;
}

}  // namespace tavro
