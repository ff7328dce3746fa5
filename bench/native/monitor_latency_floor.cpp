// The least a remapper can do, in C: receive a physical report on the monitor
// port, send the box one mouse_move with its x and y, wait for the reply.
// Sockets as the module makes them (0.0.0.0, 3 s reply time-out).
//
//   monitor_latency_floor MONITOR_PORT BOX_PORT MOUSE_MOVE_CODE MAC_WORD LIFETIME_MS
//
// Prints "ready" once listening, and runs until LIFETIME_MS has passed.
#include <cstdio>

#include "common.hpp"

namespace {

constexpr std::size_t kReportBytes = 20;
constexpr std::size_t kMouseDatagramBytes = 16 + 14 * 4;  // header, buttons, x, y, wheel, ten points

void store_le32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int16_t load_le16(const unsigned char* in) { return static_cast<std::int16_t>(in[0] | in[1] << 8); }

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "monitor_latency_floor MONITOR_PORT BOX_PORT MOUSE_MOVE_CODE MAC_WORD LIFETIME_MS";
    if (argc != 6) bench::usage(kUsage);
    const auto monitor_port = static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage));
    const auto box_port = static_cast<std::uint16_t>(bench::parse_number(argv[2], 1, 65535, kUsage));
    const auto mouse_move_code = static_cast<std::uint32_t>(bench::parse_number(argv[3], 0, 0xFFFFFFFF, kUsage));
    const auto mac_word = static_cast<std::uint32_t>(bench::parse_number(argv[4], 0, 0xFFFFFFFF, kUsage));
    const long long lifetime_ms = bench::parse_number(argv[5], 1, 3'600'000, kUsage);
    const std::int64_t end_of_life = bench::now_ns() + lifetime_ms * 1'000'000;

    sockaddr_in listening = bench::ipv4_address("0.0.0.0", monitor_port);
    const int reports = bench::bound_udp_socket(listening);
    bench::set_timeout(reports, SO_RCVTIMEO, 100);  // to look at the lifetime while idle
    sockaddr_in any = bench::ipv4_address("0.0.0.0", 0);
    const int client = bench::bound_udp_socket(any);
    bench::set_timeout(client, SO_RCVTIMEO, 3000);
    const sockaddr_in box = bench::loopback(box_port);
    std::printf("ready\n");
    std::fflush(stdout);

    unsigned char report[64];
    unsigned char command[kMouseDatagramBytes] = {};
    unsigned char reply[1024];
    store_le32(command, mac_word);
    store_le32(command + 12, mouse_move_code);
    std::uint32_t sequence = 0;
    while (bench::now_ns() < end_of_life) {
        const ssize_t got = recv(reports, report, sizeof report, 0);
        if (got < static_cast<ssize_t>(kReportBytes)) continue;
        store_le32(command + 4, static_cast<std::uint32_t>(bench::now_ns()));  // the random word's place
        store_le32(command + 8, ++sequence);
        store_le32(command + 20, static_cast<std::uint32_t>(std::int32_t{load_le16(report + 2)}));
        store_le32(command + 24, static_cast<std::uint32_t>(std::int32_t{load_le16(report + 4)}));
        if (sendto(client, command, sizeof command, 0, reinterpret_cast<const sockaddr*>(&box), sizeof box) < 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        (void)recvfrom(client, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    }
    return 0;
}
