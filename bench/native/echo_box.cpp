// Stand-in for the box in benchmarks: answers every datagram with one reply
// (the request's 16-byte header) to its sender, so that the box is never the
// bottleneck. Prints the port it listens on, then runs until stopped or until
// its lifetime is over.
//
//   echo_box LIFETIME_S
#include <cstdio>

#include "common.hpp"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "echo_box LIFETIME_S";
    if (argc != 2) bench::usage(kUsage);
    const long long lifetime_s = bench::parse_number(argv[1], 1, 3600, kUsage);

    sockaddr_in address = bench::loopback(0);
    const int fd = bench::bound_udp_socket(address);
    // A short receive time-out so the lifetime is checked while idle.
    bench::set_timeout(fd, SO_RCVTIMEO, 200);
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    constexpr std::size_t kHeaderBytes = 16;
    unsigned char datagram[2048];
    const std::int64_t deadline = bench::now_ns() + lifetime_s * 1'000'000'000;
    while (bench::now_ns() < deadline) {
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t received = recvfrom(fd, datagram, sizeof datagram, 0,
                                          reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (received < 0) continue;  // time-out or interruption: check the lifetime again
        const std::size_t reply = static_cast<std::size_t>(received) < kHeaderBytes
                                      ? static_cast<std::size_t>(received)
                                      : kHeaderBytes;
        sendto(fd, datagram, reply, 0, reinterpret_cast<const sockaddr*>(&sender), sender_length);
    }
    return 0;
}
