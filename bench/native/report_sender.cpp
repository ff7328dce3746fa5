// Plays the box's report stream: sends 20-byte physical-input reports to a
// monitor port on 127.0.0.1, either at a fixed rate or flat out, for a bounded
// time. Prints the number of reports sent and the nanoseconds it took.
//
//   report_sender PORT RATE_HZ DURATION_MS [MAX_COUNT [STAMP]]
//     RATE_HZ 0 sends flat out until DURATION_MS or MAX_COUNT, whichever
//     comes first. Otherwise reports go out on a clock of RATE_HZ slots for
//     DURATION_MS; a late sender catches up with short bursts, and skips the
//     slots it has fallen too far behind on (after the machine stalled it),
//     as a device would rather than flooding the listener. STAMP 1 writes the
//     CLOCK_MONOTONIC time of sending, in nanoseconds, into bytes 10 to 17
//     (the first eight key bytes, little-endian), for a listener to measure
//     how long a report took to reach it.
#include <sys/prctl.h>

#include <cstdio>

#include "common.hpp"

namespace {

constexpr std::size_t kReportBytes = 20;
// The most reports sent back to back to catch up with the clock: well within
// what a listening socket queues by default (over 150 small datagrams).
constexpr long long kMaxBurst = 64;

// One report: mouse buttons 1, x -1, y 2, wheel 0; keyboard: left shift and the key 'a'.
constexpr unsigned char kReport[kReportBytes] = {0, 1, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0x02,
                                                 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void sleep_until(std::int64_t deadline_ns) {
    const timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000), static_cast<long>(deadline_ns % 1'000'000'000)};
    // Interrupted sleeps simply end early: the caller recomputes what is due.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "report_sender PORT RATE_HZ DURATION_MS [MAX_COUNT [STAMP]]";
    if (argc < 4 || argc > 6) bench::usage(kUsage);
    const auto port = static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage));
    const long long rate_hz = bench::parse_number(argv[2], 0, 10'000'000, kUsage);
    const long long duration_ms = bench::parse_number(argv[3], 1, 600'000, kUsage);
    const long long max_count = argc >= 5 ? bench::parse_number(argv[4], 1, 1'000'000'000, kUsage) : 1'000'000'000;
    const bool stamp = argc == 6 && bench::parse_number(argv[5], 0, 1, kUsage) == 1;

    const sockaddr_in monitor = bench::loopback(port);
    sockaddr_in any = bench::ipv4_address("0.0.0.0", 0);
    const int fd = bench::bound_udp_socket(any);
    unsigned char report[kReportBytes];
    std::memcpy(report, kReport, kReportBytes);
    auto send_one = [&]() {
        if (stamp) bench::store_le64(report + 10, static_cast<std::uint64_t>(bench::now_ns()));
        return sendto(fd, report, kReportBytes, 0, reinterpret_cast<const sockaddr*>(&monitor), sizeof monitor) ==
               static_cast<ssize_t>(kReportBytes);
    };

    const std::int64_t start = bench::now_ns();
    const std::int64_t duration_ns = duration_ms * 1'000'000;
    long long sent = 0;
    if (rate_hz == 0) {
        const std::int64_t deadline = start + duration_ns;
        while (sent < max_count && bench::now_ns() < deadline) {
            for (int burst = 0; burst < 64 && sent < max_count; ++burst) sent += send_one() ? 1 : 0;
        }
    } else {
        // Wake-ups within a microsecond of the slot, not the default 50.
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        const long long slots = rate_hz * duration_ms / 1000 < max_count ? rate_hz * duration_ms / 1000 : max_count;
        long long slot = 0;
        while (slot < slots) {
            long long due = (bench::now_ns() - start) * rate_hz / 1'000'000'000 + 1;
            if (due > slots) due = slots;
            if (due - slot > kMaxBurst) slot = due - kMaxBurst;
            for (; slot < due; ++slot) sent += send_one() ? 1 : 0;
            sleep_until(start + slot * 1'000'000'000 / rate_hz);
        }
    }
    std::printf("%lld %lld\n", sent, static_cast<long long>(bench::now_ns() - start));
    return 0;
}
