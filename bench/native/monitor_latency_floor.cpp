// The least a remapper can do, in C: receive a physical report on the monitor
// port, send the box one command for it, wait for the reply. Sockets as the
// module makes them (0.0.0.0, 3 s reply time-out).
//
//   monitor_latency_floor [--remap KEYBOARD_CODE] MONITOR_PORT BOX_PORT MOUSE_MOVE_CODE MAC_WORD LIFETIME_MS
//
// Forwarding: one mouse_move with the report's x and y. With --remap, what a
// remapper with caps lock -> esc and the pointer scaled by 0.5 sends: when
// caps lock goes down or up, one keyboard command holding esc or nothing;
// another key's change, nothing (it is the host's, through the box);
// otherwise the motion, halved, summed so that nothing is lost: the
// difference between half of all the counts so far and what was sent.
//
// Prints "ready" once listening, and runs until LIFETIME_MS has passed.
#include <cstdio>
#include <string>

#include "common.hpp"

namespace {

constexpr std::size_t kReportBytes = 20;
constexpr std::size_t kReportKeysOffset = 10;
constexpr std::size_t kReportKeys = 10;
constexpr std::size_t kMouseDatagramBytes = 16 + 14 * 4;  // header, buttons, x, y, wheel, ten points
constexpr std::size_t kKeyboardDatagramBytes = 16 + 12;   // header, modifiers, reserved, ten keys
constexpr std::size_t kKeyboardKeysOffset = 18;
constexpr unsigned char kCapsLock = 57;
constexpr unsigned char kEscape = 41;

void store_le32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int16_t load_le16(const unsigned char* in) { return static_cast<std::int16_t>(in[0] | in[1] << 8); }

bool holds_caps_lock(const unsigned char* report) {
    for (std::size_t i = 0; i < kReportKeys; ++i) {
        if (report[kReportKeysOffset + i] == kCapsLock) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "monitor_latency_floor [--remap KEYBOARD_CODE] MONITOR_PORT BOX_PORT MOUSE_MOVE_CODE MAC_WORD LIFETIME_MS";
    const bool remap = argc > 1 && std::string(argv[1]) == "--remap";
    std::uint32_t keyboard_code = 0;
    if (remap) {
        if (argc < 3) bench::usage(kUsage);
        keyboard_code = static_cast<std::uint32_t>(bench::parse_number(argv[2], 0, 0xFFFFFFFF, kUsage));
        argv += 2;
        argc -= 2;
    }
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
    unsigned char mouse[kMouseDatagramBytes] = {};
    unsigned char keyboard[kKeyboardDatagramBytes] = {};
    unsigned char reply[1024];
    store_le32(mouse, mac_word);
    store_le32(mouse + 12, mouse_move_code);
    store_le32(keyboard, mac_word);
    store_le32(keyboard + 12, keyboard_code);
    std::uint32_t sequence = 0;
    bool caps_held = false;
    long long counts_x = 0, counts_y = 0, sent_x = 0, sent_y = 0;
    while (bench::now_ns() < end_of_life) {
        const ssize_t got = recv(reports, report, sizeof report, 0);
        if (got < static_cast<ssize_t>(kReportBytes)) continue;
        const std::int16_t x = load_le16(report + 2), y = load_le16(report + 4);
        unsigned char* command = mouse;
        std::size_t length = sizeof mouse;
        if (!remap) {
            store_le32(mouse + 20, static_cast<std::uint32_t>(std::int32_t{x}));
            store_le32(mouse + 24, static_cast<std::uint32_t>(std::int32_t{y}));
        } else if (holds_caps_lock(report) != caps_held) {
            caps_held = !caps_held;
            keyboard[kKeyboardKeysOffset] = caps_held ? kEscape : 0;
            command = keyboard;
            length = sizeof keyboard;
        } else {
            counts_x += x;
            counts_y += y;
            const long long move_x = counts_x / 2 - sent_x, move_y = counts_y / 2 - sent_y;
            if (move_x == 0 && move_y == 0) continue;  // a key of the host's, or half a count to come
            sent_x += move_x;
            sent_y += move_y;
            store_le32(mouse + 20, static_cast<std::uint32_t>(move_x));
            store_le32(mouse + 24, static_cast<std::uint32_t>(move_y));
        }
        store_le32(command + 4, static_cast<std::uint32_t>(bench::now_ns()));  // the random word's place
        store_le32(command + 8, ++sequence);
        if (sendto(client, command, length, 0, reinterpret_cast<const sockaddr*>(&box), sizeof box) < 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        (void)recvfrom(client, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    }
    return 0;
}
