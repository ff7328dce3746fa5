// The 6-cycle XXTEA encipherment of one 128-byte block, written as the
// straightest loop the machine allows: the baseline that the module's
// xxtea_encrypt is held against. Little-endian hosts only (the benchmark
// machines); words are loaded with memcpy.
#pragma once

#include <cstdint>
#include <cstring>

namespace bench {

inline void xxtea_encrypt_block(unsigned char* block, const std::uint32_t key[4]) {
    constexpr int kWords = 32;
    constexpr int kCycles = 6;
    constexpr std::uint32_t kDelta = 0x9E3779B9u;
    std::uint32_t v[kWords];
    std::memcpy(v, block, sizeof v);
    std::uint32_t sum = 0;
    std::uint32_t z = v[kWords - 1];
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        sum += kDelta;
        const std::uint32_t e = (sum >> 2) & 3;
        for (int p = 0; p < kWords; ++p) {
            const std::uint32_t y = v[(p + 1) % kWords];
            const std::uint32_t mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                                     ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
            z = v[p] += mx;
        }
    }
    std::memcpy(block, v, sizeof v);
}

}  // namespace bench
