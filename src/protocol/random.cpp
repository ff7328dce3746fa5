#include "protocol/random.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.hpp"
#include "protocol/bytes.hpp"

namespace tavro {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// Bumped in every child of fork(): a generator seeded before the fork would
// give the child the same words as the parent.
std::atomic<std::uint32_t> forks{0};
void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }

class ChaCha20 {
public:
    ChaCha20() {
        static const bool counting_forks = (platform::at_fork(nullptr, nullptr, count_fork), true);
        (void)counting_forks;
        seed();
    }

    std::uint32_t next() {
        if (seeded_in_ != forks.load(std::memory_order_relaxed)) seed();
        if (used_ == block_.size()) refill();
        return block_[used_++];
    }

private:
    void seed() {
        seeded_in_ = forks.load(std::memory_order_relaxed);
        std::array<std::uint8_t, 44> key{};
        if (!platform::fill_entropy(key)) {
            // Without entropy there is no honest random word to give.
            std::fputs("tavro_net: the operating system's entropy source failed\n", stderr);
            std::abort();
        }
        state_[0] = 0x61707865; state_[1] = 0x3320646e; state_[2] = 0x79622d32; state_[3] = 0x6b206574;
        for (int i = 0; i < 8; ++i) state_[4 + i] = load_le32(key.data() + 4 * i);
        state_[12] = 0;
        for (int i = 0; i < 3; ++i) state_[13 + i] = load_le32(key.data() + 32 + 4 * i);
        std::memset(key.data(), 0, key.size());
        used_ = block_.size();
    }

    void refill() {
        std::array<std::uint32_t, 16> x = state_;
        for (int round = 0; round < 10; ++round) {
            quarter_round(x.data(), 0, 4, 8, 12);
            quarter_round(x.data(), 1, 5, 9, 13);
            quarter_round(x.data(), 2, 6, 10, 14);
            quarter_round(x.data(), 3, 7, 11, 15);
            quarter_round(x.data(), 0, 5, 10, 15);
            quarter_round(x.data(), 1, 6, 11, 12);
            quarter_round(x.data(), 2, 7, 8, 13);
            quarter_round(x.data(), 3, 4, 9, 14);
        }
        for (std::size_t i = 0; i < 16; ++i) block_[i] = x[i] + state_[i];
        // 64-bit block counter across words 12 and 13: no repeat in practice.
        if (++state_[12] == 0) ++state_[13];
        used_ = 0;
    }

    std::array<std::uint32_t, 16> state_{};
    std::array<std::uint32_t, 16> block_{};
    std::size_t used_ = 16;
    std::uint32_t seeded_in_ = 0;
};

}  // namespace

std::uint32_t random_word() {
    thread_local ChaCha20 generator;
    return generator.next();
}

}  // namespace tavro
