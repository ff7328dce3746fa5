// The box's side of a latency measurement, in one single-threaded process
// with one clock: it sends physical reports to a monitor port at a fixed
// rate, and stands in for the box that the remapped commands reach.
//
// Report i carries i in its mouse x and y (x = i % 32768, y = i / 32768) and
// is stamped t0 as it is sent. Every datagram that reaches the box socket is
// answered with its 16-byte header at once; a mouse_move command (code given)
// carrying x and y is stamped t1 on arrival, and t1 - t0 of its report is its
// latency. The answers wait for nothing but the next send, which is a sendto.
//
//   monitor_latency_rig MONITOR_PORT RATE_HZ COUNT MOUSE_MOVE_CODE LIFETIME_MS [TRACE_FILE]
//
// Prints the box port, then waits for a line on stdin before it starts
// sending (the contestant connects meanwhile, and is answered). Once every
// report was answered, or a second after the last was sent, it prints
//   "<sent> <answered> <p50 ns> <p99 ns> <p99.9 ns> <max ns>"
// and ends. It ends anyway once LIFETIME_MS has passed. With TRACE_FILE, it
// also writes there one line per report: "<index> <t0 ns> <t1 ns>" (t1 -1
// when unanswered), for a look at where the time went.
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common.hpp"

namespace {

constexpr std::size_t kReportBytes = 20;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kCommandOffset = 12;
constexpr std::size_t kMouseXOffset = 20;  // after the header and the buttons word
constexpr std::size_t kMouseYOffset = 24;
constexpr std::int64_t kDrainNs = 1'000'000'000;
// At most this many late reports go out back to back after a stall; the
// slots before them are skipped, as a device would rather than flood.
constexpr long long kMaxBurst = 64;

std::uint32_t load_le32(const unsigned char* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
}

void store_le16(unsigned char* out, std::uint16_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

std::int64_t percentile(const std::vector<std::int64_t>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

// Waits at most until `deadline_ns` for `fd` to be readable; false on time-out.
bool wait_readable(int fd, std::int64_t deadline_ns) {
    const std::int64_t left_ns = deadline_ns - bench::now_ns();
    if (left_ns <= 0) return false;
    timespec timeout{static_cast<time_t>(left_ns / 1'000'000'000), static_cast<long>(left_ns % 1'000'000'000)};
    pollfd one{fd, POLLIN, 0};
    return ppoll(&one, 1, &timeout, nullptr) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "monitor_latency_rig MONITOR_PORT RATE_HZ COUNT MOUSE_MOVE_CODE LIFETIME_MS [TRACE_FILE]";
    if (argc != 6 && argc != 7) bench::usage(kUsage);
    const auto monitor_port = static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage));
    const long long rate_hz = bench::parse_number(argv[2], 1, 100'000, kUsage);
    const long long count = bench::parse_number(argv[3], 1, 1'000'000, kUsage);
    const auto mouse_move_code = static_cast<std::uint32_t>(bench::parse_number(argv[4], 0, 0xFFFFFFFF, kUsage));
    const long long lifetime_ms = bench::parse_number(argv[5], 1, 3'600'000, kUsage);
    const std::int64_t end_of_life = bench::now_ns() + lifetime_ms * 1'000'000;
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);  // wake-ups within a microsecond of the slot

    sockaddr_in box_address = bench::loopback(0);
    const int box = bench::bound_udp_socket(box_address);
    sockaddr_in any = bench::ipv4_address("0.0.0.0", 0);
    const int sender = bench::bound_udp_socket(any);
    const sockaddr_in monitor = bench::loopback(monitor_port);
    std::printf("%u\n", ntohs(box_address.sin_port));
    std::fflush(stdout);

    std::vector<std::int64_t> sent_at(static_cast<std::size_t>(count), -1);
    std::vector<std::int64_t> latency(static_cast<std::size_t>(count), -1);
    long long answered = 0;
    unsigned char datagram[2048];

    // Answers every datagram waiting on the box socket; the mouse_move ones are timed.
    auto answer_waiting = [&]() {
        for (;;) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t got = recvfrom(box, datagram, sizeof datagram, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 0) return;
            const std::int64_t arrived = bench::now_ns();
            const std::size_t length = static_cast<std::size_t>(got);
            sendto(box, datagram, std::min(length, kHeaderBytes), 0, reinterpret_cast<const sockaddr*>(&from),
                   from_length);
            if (length < kMouseYOffset + 4 || load_le32(datagram + kCommandOffset) != mouse_move_code) continue;
            const auto x = static_cast<std::int32_t>(load_le32(datagram + kMouseXOffset));
            const auto y = static_cast<std::int32_t>(load_le32(datagram + kMouseYOffset));
            const long long index = static_cast<long long>(y) * 32768 + x;
            if (x < 0 || y < 0 || index >= count) continue;
            auto& slot = latency[static_cast<std::size_t>(index)];
            if (slot < 0 && sent_at[static_cast<std::size_t>(index)] >= 0) {
                slot = arrived - sent_at[static_cast<std::size_t>(index)];
                ++answered;
            }
        }
    };

    // Until the go line: answer the contestant's connection.
    for (;;) {
        if (bench::now_ns() >= end_of_life) return 1;
        pollfd both[2] = {{box, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(both, 2, 100) <= 0) continue;
        if (both[0].revents & POLLIN) answer_waiting();
        if (both[1].revents & (POLLIN | POLLHUP)) break;
    }

    unsigned char report[kReportBytes] = {};
    const std::int64_t start = bench::now_ns();
    long long sent = 0;
    long long slot = 0;
    while (slot < count && bench::now_ns() < end_of_life) {
        long long due = (bench::now_ns() - start) * rate_hz / 1'000'000'000 + 1;
        if (due > count) due = count;
        if (due - slot > kMaxBurst) slot = due - kMaxBurst;
        for (; slot < due; ++slot) {
            store_le16(report + 2, static_cast<std::uint16_t>(slot % 32768));
            store_le16(report + 4, static_cast<std::uint16_t>(slot / 32768));
            const std::int64_t now = bench::now_ns();
            if (sendto(sender, report, kReportBytes, 0, reinterpret_cast<const sockaddr*>(&monitor), sizeof monitor) ==
                static_cast<ssize_t>(kReportBytes)) {
                sent_at[static_cast<std::size_t>(slot)] = now;
                ++sent;
            }
        }
        answer_waiting();
        const std::int64_t next = start + slot * 1'000'000'000 / rate_hz;
        while (wait_readable(box, next)) answer_waiting();
    }
    const std::int64_t drain_end = std::min(bench::now_ns() + kDrainNs, end_of_life);
    while (answered < sent && wait_readable(box, drain_end)) answer_waiting();

    if (argc == 7) {
        std::FILE* trace = std::fopen(argv[6], "w");
        if (!trace) bench::die("trace file");
        for (long long i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            std::fprintf(trace, "%lld %lld %lld\n", i, static_cast<long long>(sent_at[at]),
                         static_cast<long long>(latency[at] < 0 ? -1 : sent_at[at] + latency[at]));
        }
        std::fclose(trace);
    }

    std::vector<std::int64_t> times;
    times.reserve(static_cast<std::size_t>(answered));
    for (std::int64_t one : latency) {
        if (one >= 0) times.push_back(one);
    }
    std::sort(times.begin(), times.end());
    std::printf("%lld %lld %lld %lld %lld %lld\n", sent, answered, static_cast<long long>(percentile(times, 0.5)),
                static_cast<long long>(percentile(times, 0.99)), static_cast<long long>(percentile(times, 0.999)),
                static_cast<long long>(times.empty() ? 0 : times.back()));
    return 0;
}
