// The native floor: what the machine allows for each measured operation,
// with nothing but system calls and a straight loop. Driven over stdin so the
// benchmark can interleave it with the Python contestants; one line per
// command, one line of answer:
//
//   exchange SIZE COUNT   COUNT exchanges of SIZE bytes with the box
//                         -> "<wall ns> <cpu ns>" or "timeout"
//   xxtea COUNT           COUNT encipherments of one 128-byte block
//                         -> "<wall ns> <cpu ns> <checksum>"
//   xxtea_check BLOCK KEY one encipherment, block and key in hex
//                         -> the enciphered block in hex
//
//   floor BOX_PORT
#include <cstdio>
#include <cstring>
#include <string>

#include "common.hpp"
#include "xxtea_block.hpp"

namespace {

constexpr long long kMaxCount = 10'000'000;
constexpr std::size_t kDatagramBytes = 1040;
constexpr std::size_t kReplyBytes = 1024;
constexpr std::size_t kBlockBytes = 128;

// The exchange of the module, reduced to its system calls: a socket bound to
// 0.0.0.0:0 with the same time-outs, sendto, then one blocking recvfrom.
class Exchanger {
public:
    explicit Exchanger(std::uint16_t box_port) : box_(bench::loopback(box_port)) {
        sockaddr_in any = bench::ipv4_address("0.0.0.0", 0);
        fd_ = bench::bound_udp_socket(any);
        bench::set_timeout(fd_, SO_RCVTIMEO, 3000);
        bench::set_timeout(fd_, SO_SNDTIMEO, 1000);
        std::memset(datagram_, 0, sizeof datagram_);
    }

    // Runs `count` exchanges; false when one failed.
    bool run(std::size_t size, long long count) {
        for (long long i = 0; i < count; ++i) {
            if (sendto(fd_, datagram_, size, 0, reinterpret_cast<const sockaddr*>(&box_), sizeof box_) < 0)
                return false;
            sockaddr_in sender{};
            socklen_t sender_length = sizeof sender;
            if (recvfrom(fd_, reply_, sizeof reply_, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length) < 0)
                return false;
        }
        return true;
    }

private:
    sockaddr_in box_;
    int fd_ = -1;
    unsigned char datagram_[kDatagramBytes];
    unsigned char reply_[kReplyBytes];
};

// Wall-clock and CPU time since construction, printed as "<wall ns> <cpu ns>".
class Stopwatch {
public:
    void print() const {
        std::printf("%lld %lld", static_cast<long long>(bench::now_ns() - wall_start_),
                    static_cast<long long>(bench::cpu_ns() - cpu_start_));
    }

private:
    std::int64_t wall_start_ = bench::now_ns();
    std::int64_t cpu_start_ = bench::cpu_ns();
};

bool parse_hex(const char* text, unsigned char* out, std::size_t bytes) {
    if (std::strlen(text) != 2 * bytes) return false;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned value = 0;
        if (std::sscanf(text + 2 * i, "%2x", &value) != 1) return false;
        out[i] = static_cast<unsigned char>(value);
    }
    return true;
}

void key_words(const unsigned char bytes[16], std::uint32_t words[4]) { std::memcpy(words, bytes, 16); }

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "floor BOX_PORT";
    if (argc != 2) bench::usage(kUsage);
    Exchanger exchanger(static_cast<std::uint16_t>(bench::parse_number(argv[1], 1, 65535, kUsage)));

    // The block the cipher loop works on; each pass enciphers the previous
    // result, so the work cannot be folded away.
    unsigned char block[kBlockBytes];
    for (std::size_t i = 0; i < kBlockBytes; ++i) block[i] = static_cast<unsigned char>(i);
    const std::uint32_t bench_key[4] = {0x78563412u, 0, 0, 0};

    char line[1024];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char command[32] = {};
        long long size = 0, count = 0;
        char hex_block[2 * kBlockBytes + 2] = {}, hex_key[40] = {};
        if (std::sscanf(line, "exchange %lld %lld", &size, &count) == 2 && size >= 16 &&
            size <= static_cast<long long>(kDatagramBytes) && count > 0 && count <= kMaxCount) {
            const Stopwatch watch;
            if (exchanger.run(static_cast<std::size_t>(size), count)) {
                watch.print();
                std::printf("\n");
            } else {
                std::printf("timeout\n");
            }
        } else if (std::sscanf(line, "xxtea %lld", &count) == 1 && count > 0 && count <= kMaxCount) {
            const Stopwatch watch;
            for (long long i = 0; i < count; ++i) bench::xxtea_encrypt_block(block, bench_key);
            watch.print();
            std::uint32_t checksum = 0;
            std::memcpy(&checksum, block, sizeof checksum);
            std::printf(" %08x\n", checksum);
        } else if (std::sscanf(line, "xxtea_check %257s %34s", hex_block, hex_key) == 2) {
            unsigned char plain[kBlockBytes], key_bytes[16];
            std::uint32_t key[4];
            if (!parse_hex(hex_block, plain, kBlockBytes) || !parse_hex(hex_key, key_bytes, 16)) {
                std::printf("error\n");
            } else {
                key_words(key_bytes, key);
                bench::xxtea_encrypt_block(plain, key);
                for (unsigned char byte : plain) std::printf("%02x", byte);
                std::printf("\n");
            }
        } else if (std::sscanf(line, "%31s", command) == 1 && std::string(command) == "quit") {
            break;
        } else {
            std::printf("error\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
