// XXTEA (corrected Block TEA), enciphering only, over one 32-word block with
// 6 cycles (not the 7 that the usual 6 + 52/n rule would give).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro {

inline constexpr std::size_t xxtea_block_size = 128;

// Enciphers the first 128 bytes of `data` in place; shorter data is left as it
// is. Key words come from complete groups of four little-endian bytes of
// `key`; words it does not supply are zero, and words past the fourth are unused.
void xxtea_encrypt(std::span<std::uint8_t> data, std::span<const std::uint8_t> key);

}  // namespace tavro
