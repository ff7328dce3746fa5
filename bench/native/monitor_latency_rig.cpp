// The box's side of a latency measurement, in one single-threaded process
// with one clock: it sends physical reports to a monitor port at a fixed
// rate, and stands in for the box that the commands they cause reach.
//
//   monitor_latency_rig MONITOR_PORT RATE_HZ COUNT MOUSE_MOVE_CODE LIFETIME_MS [TRACE_FILE]
//   monitor_latency_rig --remap KEYBOARD_CODE MASK_CODE UNMASK_CODE KEYS_PER_S
//                       MONITOR_PORT RATE_HZ COUNT MOUSE_MOVE_CODE LIFETIME_MS [TRACE_FILE]
//
// Every report is stamped t0 as it is sent. Every datagram that reaches the
// box socket is answered with its 16-byte header at once, and the command that
// answers a report is stamped t1 on arrival: t1 - t0 is the report's latency.
// The answers wait for nothing but the next send, which is a sendto.
//
// Forwarding (the first form): report i carries i in its mouse x and y
// (x = i % 32768, y = i / 32768), and the mouse_move carrying that x and y
// answers it.
//
// Remapping (--remap): the stream a remapper with caps lock -> esc and the
// pointer scaled by 0.5 sees. The mouse moves 2 counts right every report,
// and the keyboard types KEYS_PER_S keys a second (a press and a release
// each): caps lock three times, then a, over and over. A report that changes
// the keys held carries no motion, so one command answers it; every other
// report holds the keys as they stand. A caps lock change is answered by the
// next keyboard command, in order, which must hold esc for a press and
// nothing for a release. Motion is summed by the contestant, so one command
// may answer several reports: a moving report's latency is the time to the
// first mouse_move whose running sum of x covers it (the k-th moving report
// needs a sum of k). Mask and unmask commands are noted.
//
// Prints the box port, then waits for a line on stdin before it starts
// sending (the contestant connects meanwhile, and is answered). Once every
// report was answered, or a second after the last was sent, it prints
//   "<sent> <answered> <p50 ns> <p99 ns> <p99.9 ns> <max ns>"
// (with --remap: that line for the moving reports, then one for the caps
// lock changes, then it keeps answering until a second line on stdin, while
// the contestant lets go of its masks, and prints
//   "<wrong> <masked keys> <masked mouse bits> <unmasked keys> <unmasked mouse bits> <mouse_moves>"
// where a key list is comma-separated codes or "-", wrong counts the keyboard
// commands that came unasked, said the wrong thing or held a, while timed,
// and mouse_moves counts the mouse_move commands) and
// ends. It ends anyway once LIFETIME_MS has passed. With TRACE_FILE, it also
// writes there one line per report: "<index> <t0 ns> <t1 ns>" (t1 -1 when
// unanswered or not timed), for a look at where the time went.
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common.hpp"

namespace {

constexpr std::size_t kReportBytes = 20;
constexpr std::size_t kReportKeysOffset = 10;  // after the mouse half and the modifiers
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kRandOffset = 4;
constexpr std::size_t kCommandOffset = 12;
constexpr std::size_t kMouseXOffset = 20;  // after the header and the buttons word
constexpr std::size_t kMouseYOffset = 24;
constexpr std::size_t kKeyboardKeysOffset = 18;  // after the header, the modifiers and a reserved byte
constexpr std::size_t kKeyboardKeys = 10;
constexpr std::int16_t kMoveCounts = 2;
constexpr unsigned char kCapsLock = 57;
constexpr unsigned char kEscape = 41;
constexpr unsigned char kUntouched = 4;  // a
constexpr unsigned char kTyped[] = {kCapsLock, kCapsLock, kCapsLock, kUntouched};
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

// The key held at report `slot` of a stream with a key change every `period` reports.
unsigned char key_held(long long slot, long long period) {
    const long long changes = (slot + 1) / period;  // made up to and including this slot
    if (changes % 2 == 0) return 0;                 // the last key typed was let go
    return kTyped[(changes / 2) % static_cast<long long>(sizeof kTyped)];
}

std::string key_list(const std::vector<bool>& keys) {
    std::string out;
    for (std::size_t key = 0; key < keys.size(); ++key) {
        if (!keys[key]) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(key);
    }
    return out.empty() ? "-" : out;
}

void print_figures(long long sent, long long answered, std::vector<std::int64_t> times) {
    std::sort(times.begin(), times.end());
    std::printf("%lld %lld %lld %lld %lld %lld\n", sent, answered, static_cast<long long>(percentile(times, 0.5)),
                static_cast<long long>(percentile(times, 0.99)), static_cast<long long>(percentile(times, 0.999)),
                static_cast<long long>(times.empty() ? 0 : times.back()));
    std::fflush(stdout);
}

// Answers the contestant until a line (or the end) on stdin, or `end_of_life`; false on the latter.
template <typename Answer>
bool answer_until_told(int box, std::int64_t end_of_life, Answer answer_waiting) {
    for (;;) {
        if (bench::now_ns() >= end_of_life) return false;
        pollfd both[2] = {{box, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(both, 2, 100) <= 0) continue;
        if (both[0].revents & POLLIN) answer_waiting();
        if (both[1].revents & (POLLIN | POLLHUP)) {
            char line[64];
            (void)!read(STDIN_FILENO, line, sizeof line);
            return true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "monitor_latency_rig [--remap KEYBOARD_CODE MASK_CODE UNMASK_CODE KEYS_PER_S] "
        "MONITOR_PORT RATE_HZ COUNT MOUSE_MOVE_CODE LIFETIME_MS [TRACE_FILE]";
    const bool remap = argc > 1 && std::string(argv[1]) == "--remap";
    std::uint32_t keyboard_code = 0, mask_code = 0, unmask_code = 0;
    long long keys_per_s = 1;
    if (remap) {
        if (argc < 6) bench::usage(kUsage);
        keyboard_code = static_cast<std::uint32_t>(bench::parse_number(argv[2], 0, 0xFFFFFFFF, kUsage));
        mask_code = static_cast<std::uint32_t>(bench::parse_number(argv[3], 0, 0xFFFFFFFF, kUsage));
        unmask_code = static_cast<std::uint32_t>(bench::parse_number(argv[4], 0, 0xFFFFFFFF, kUsage));
        keys_per_s = bench::parse_number(argv[5], 1, 1000, kUsage);
        argv += 5;
        argc -= 5;
    }
    if (argc != 6 && argc != 7) bench::usage(kUsage);
    const auto monitor_port = static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage));
    const long long rate_hz = bench::parse_number(argv[2], 1, 100'000, kUsage);
    const long long count = bench::parse_number(argv[3], 1, 1'000'000, kUsage);
    const auto mouse_move_code = static_cast<std::uint32_t>(bench::parse_number(argv[4], 0, 0xFFFFFFFF, kUsage));
    const long long lifetime_ms = bench::parse_number(argv[5], 1, 3'600'000, kUsage);
    // Reports between two key changes: a key is a press and a release.
    const long long key_period = std::max(1LL, rate_hz / (2 * keys_per_s));
    const std::int64_t end_of_life = bench::now_ns() + lifetime_ms * 1'000'000;
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);  // wake-ups within a microsecond of the slot

    sockaddr_in box_address = bench::loopback(0);
    const int box = bench::bound_udp_socket(box_address);
    sockaddr_in any = bench::ipv4_address("0.0.0.0", 0);
    const int sender = bench::bound_udp_socket(any);
    const sockaddr_in monitor = bench::loopback(monitor_port);
    std::printf("%u\n", ntohs(box_address.sin_port));
    std::fflush(stdout);

    const auto slots = static_cast<std::size_t>(count);
    std::vector<std::int64_t> sent_at(slots, -1);
    std::vector<std::int64_t> latency(slots, -1);
    long long answered = 0;
    // --remap: the moving reports and the caps lock changes, in the order sent.
    std::vector<long long> moving, caps_changes;
    std::vector<bool> caps_pressed;
    moving.reserve(slots);
    caps_changes.reserve(slots);
    caps_pressed.reserve(slots);
    std::size_t moves_answered = 0, caps_answered = 0;
    long long summed_x = 0, mouse_commands = 0, wrong = 0;
    std::vector<bool> masked(256, false), unmasked(256, false);
    std::uint32_t masked_mouse = 0, unmasked_mouse = 0;
    unsigned char datagram[2048];

    auto answered_at = [&](long long index, std::int64_t arrived) {
        auto& slot = latency[static_cast<std::size_t>(index)];
        if (slot < 0 && sent_at[static_cast<std::size_t>(index)] >= 0) {
            slot = arrived - sent_at[static_cast<std::size_t>(index)];
            ++answered;
        }
    };

    auto note_remapped = [&](std::uint32_t code, const unsigned char* data, std::size_t length, std::int64_t arrived) {
        if (code == mask_code || code == unmask_code) {
            const std::uint32_t rand = load_le32(data + kRandOffset);
            auto& keys = code == mask_code ? masked : unmasked;
            if ((rand >> 8 & 0xFF) != 0) keys[rand >> 8 & 0xFF] = true;
            (code == mask_code ? masked_mouse : unmasked_mouse) |= rand & 0xFF;
        } else if (code == mouse_move_code && length >= kMouseYOffset + 4) {
            ++mouse_commands;
            summed_x += static_cast<std::int32_t>(load_le32(data + kMouseXOffset));
            while (moves_answered < moving.size() && summed_x >= static_cast<long long>(moves_answered) + 1) {
                answered_at(moving[moves_answered++], arrived);
            }
        } else if (code == keyboard_code && length >= kKeyboardKeysOffset + kKeyboardKeys) {
            bool esc = false, caps_or_untouched = false;
            for (std::size_t i = 0; i < kKeyboardKeys; ++i) {
                const unsigned char key = data[kKeyboardKeysOffset + i];
                esc = esc || key == kEscape;
                caps_or_untouched = caps_or_untouched || key == kCapsLock || key == kUntouched;
            }
            if (caps_answered >= caps_changes.size()) {
                ++wrong;  // nothing asked for it
                return;
            }
            if (esc != caps_pressed[caps_answered] || caps_or_untouched) ++wrong;
            answered_at(caps_changes[caps_answered++], arrived);
        }
    };

    // Answers every datagram waiting on the box socket, and times those that answer a report.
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
            if (length < kHeaderBytes) continue;
            const std::uint32_t code = load_le32(datagram + kCommandOffset);
            if (remap) {
                note_remapped(code, datagram, length, arrived);
                continue;
            }
            if (length < kMouseYOffset + 4 || code != mouse_move_code) continue;
            const auto x = static_cast<std::int32_t>(load_le32(datagram + kMouseXOffset));
            const auto y = static_cast<std::int32_t>(load_le32(datagram + kMouseYOffset));
            const long long index = static_cast<long long>(y) * 32768 + x;
            if (x < 0 || y < 0 || index >= count) continue;
            answered_at(index, arrived);
        }
    };

    // Until the go line: answer the contestant's connection (and masks).
    if (!answer_until_told(box, end_of_life, answer_waiting)) return 1;

    unsigned char report[kReportBytes] = {};
    unsigned char held = 0;  // the key the last report sent held
    const std::int64_t start = bench::now_ns();
    long long sent = 0;
    long long slot = 0;
    while (slot < count && bench::now_ns() < end_of_life) {
        long long due = (bench::now_ns() - start) * rate_hz / 1'000'000'000 + 1;
        if (due > count) due = count;
        if (due - slot > kMaxBurst) slot = due - kMaxBurst;
        for (; slot < due; ++slot) {
            // A key change is told by the keys held against the last report sent, so a skipped slot moves it.
            const unsigned char key = remap ? key_held(slot, key_period) : 0;
            const bool key_change = remap && key != held;
            if (remap) {
                store_le16(report + 2, static_cast<std::uint16_t>(key_change ? 0 : kMoveCounts));
                store_le16(report + 4, 0);
                report[kReportKeysOffset] = key;
            } else {
                store_le16(report + 2, static_cast<std::uint16_t>(slot % 32768));
                store_le16(report + 4, static_cast<std::uint16_t>(slot / 32768));
            }
            const std::int64_t now = bench::now_ns();
            if (sendto(sender, report, kReportBytes, 0, reinterpret_cast<const sockaddr*>(&monitor), sizeof monitor) !=
                static_cast<ssize_t>(kReportBytes)) {
                continue;
            }
            sent_at[static_cast<std::size_t>(slot)] = now;
            ++sent;
            if (!remap) continue;
            if (!key_change) {
                moving.push_back(slot);
            } else if (key == kCapsLock || held == kCapsLock) {
                caps_changes.push_back(slot);
                caps_pressed.push_back(key == kCapsLock);
            }
            held = key;
        }
        answer_waiting();
        const std::int64_t next = start + slot * 1'000'000'000 / rate_hz;
        while (wait_readable(box, next)) answer_waiting();
    }
    // The a key's reports ask for no command: only the others count as sent.
    const long long timed = remap ? static_cast<long long>(moving.size() + caps_changes.size()) : sent;
    const std::int64_t drain_end = std::min(bench::now_ns() + kDrainNs, end_of_life);
    while (answered < timed && wait_readable(box, drain_end)) answer_waiting();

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

    auto times_of = [&](const std::vector<long long>& indices) {
        std::vector<std::int64_t> times;
        times.reserve(indices.size());
        for (long long index : indices) {
            if (latency[static_cast<std::size_t>(index)] >= 0) times.push_back(latency[static_cast<std::size_t>(index)]);
        }
        return times;
    };
    if (!remap) {
        std::vector<std::int64_t> times;
        for (std::int64_t one : latency) {
            if (one >= 0) times.push_back(one);
        }
        print_figures(sent, answered, times);
        return 0;
    }
    const auto mouse_times = times_of(moving);
    const auto key_times = times_of(caps_changes);
    print_figures(static_cast<long long>(moving.size()), static_cast<long long>(mouse_times.size()), mouse_times);
    print_figures(static_cast<long long>(caps_changes.size()), static_cast<long long>(key_times.size()), key_times);
    // The contestant lets go of its masks meanwhile; a keyboard command now (its last release) is not wrong.
    const long long wrong_while_timed = wrong;
    (void)answer_until_told(box, end_of_life, answer_waiting);
    std::printf("%lld %s %u %s %u %lld\n", wrong_while_timed, key_list(masked).c_str(), masked_mouse,
                key_list(unmasked).c_str(), unmasked_mouse, mouse_commands);
    return 0;
}
