#include "encryption/xxtea.hpp"

#include <array>

#include "protocol/bytes.hpp"

namespace tavro {
namespace {

constexpr std::size_t block_words = xxtea_block_size / 4;
constexpr std::uint32_t delta = 0x9E3779B9;
constexpr int cycles = 6;

}  // namespace

void xxtea_encrypt(std::span<std::uint8_t> data, std::span<const std::uint8_t> key) {
    if (data.size() < xxtea_block_size) return;

    std::array<std::uint32_t, 4> k{};
    for (std::size_t i = 0; i < k.size() && 4 * i + 4 <= key.size(); ++i) k[i] = load_le32(key.data() + 4 * i);

    std::array<std::uint32_t, block_words> v;
    for (std::size_t i = 0; i < block_words; ++i) v[i] = load_le32(data.data() + 4 * i);

    auto mx = [&k](std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e) {
        return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    };

    std::uint32_t sum = 0;
    std::uint32_t z = v[block_words - 1];
    for (int cycle = 0; cycle < cycles; ++cycle) {
        sum += delta;
        const std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = 0;
        for (; p < block_words - 1; ++p) {
            v[p] += mx(sum, v[p + 1], z, p, e);
            z = v[p];
        }
        v[p] += mx(sum, v[0], z, p, e);
        z = v[p];
    }

    for (std::size_t i = 0; i < block_words; ++i) store_le32(data.data() + 4 * i, v[i]);
}

}  // namespace tavro
