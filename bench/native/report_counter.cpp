// The monitor's floor: a listener that only counts the reports it receives,
// with the monitor's socket set-up (0.0.0.0:PORT, 100 ms receive time-out)
// and nothing else. Prints "ready" once bound, then, after DURATION_MS, the
// count and the CPU time it used in nanoseconds. With LATENCY 1 the reports
// carry their sending time (report_sender's STAMP) and it also prints the
// median and the 99th percentile of the time from sending to receipt, in ns.
//
//   report_counter PORT DURATION_MS [LATENCY]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common.hpp"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "report_counter PORT DURATION_MS [LATENCY]";
    if (argc != 3 && argc != 4) bench::usage(kUsage);
    const auto port = static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage));
    const long long duration_ms = bench::parse_number(argv[2], 1, 600'000, kUsage);
    const bool latency = argc == 4 && bench::parse_number(argv[3], 0, 1, kUsage) == 1;
    std::vector<std::int64_t> latencies;
    if (latency) latencies.reserve(2'000'000);

    sockaddr_in address = bench::ipv4_address("0.0.0.0", port);
    const int fd = bench::bound_udp_socket(address);
    bench::set_timeout(fd, SO_RCVTIMEO, 100);
    std::printf("ready\n");
    std::fflush(stdout);

    constexpr ssize_t kReportBytes = 20;
    unsigned char buffer[1024] = {};
    long long reports = 0;
    const std::int64_t deadline = bench::now_ns() + duration_ms * 1'000'000;
    while (bench::now_ns() < deadline) {
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length) >=
            kReportBytes) {
            ++reports;
            if (latency && latencies.size() < latencies.capacity()) {
                latencies.push_back(bench::now_ns() - static_cast<std::int64_t>(bench::load_le64(buffer + 10)));
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long cpu_ns = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1'000LL;
    if (!latency) {
        std::printf("%lld %lld\n", reports, cpu_ns);
    } else {
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) {
            return latencies.empty() ? 0LL : static_cast<long long>(latencies[static_cast<std::size_t>(share * (latencies.size() - 1))]);
        };
        std::printf("%lld %lld %lld %lld\n", reports, cpu_ns, at(0.5), at(0.99));
    }
    return 0;
}
