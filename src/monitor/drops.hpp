// Counting the reports a listener drops while its queue is full, and saying
// how many on stderr, one line per episode.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/net.hpp"

namespace tavro {

// The reports of one drop episode. A drop episode lasts from the first report
// dropped until the delivery thread has caught up (the queue is empty) or the
// listener stops; one line says how many. While drops go on for longer, a
// line comes at least every longest_silence.
class Drops {
public:
    static constexpr auto longest_silence = std::chrono::seconds(10);

    Drops(const platform::ListeningSocket& socket, std::uint16_t port) : socket_(socket), port_(port) {}

    // A report the full queue had no room for. True when the receiver should
    // stop receiving until the queue has room again: the system counts what
    // it drops for a full socket buffer, and is added in.
    bool one_more();

    // Says how many once the episode is over (`queued` is 0) or has gone on for long.
    void report_if_over(std::size_t queued);

    // Says how many, if any were dropped.
    void report();

private:
    const platform::ListeningSocket& socket_;
    const std::uint16_t port_;
    unsigned long long count_ = 0;
    std::chrono::steady_clock::time_point began_;
    bool system_counts_ = false;      // the system says how many it dropped,
    std::uint32_t system_count_ = 0;  // and had said so many when the episode began
};

}  // namespace tavro
