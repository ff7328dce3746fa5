// The command datagram: a 16-byte little-endian header and up to 1024 bytes of
// payload, assembled in a zero-filled buffer of its own on the caller's stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/bytes.hpp"

namespace tavro {

inline constexpr std::size_t header_size = 16;
inline constexpr std::size_t max_payload_size = 1024;
inline constexpr std::size_t max_datagram_size = header_size + max_payload_size;
inline constexpr std::size_t reply_buffer_size = 1024;

struct Header {
    std::uint32_t mac;
    std::uint32_t rand;
    std::uint32_t indexpts;
    std::uint32_t cmd;
};

inline void write_header(std::uint8_t* out, const Header& header) {
    store_le32(out + 0, header.mac);
    store_le32(out + 4, header.rand);
    store_le32(out + 8, header.indexpts);
    store_le32(out + 12, header.cmd);
}

// A plain command datagram: header plus the full payload area, zero-filled.
class Datagram {
public:
    void set_header(const Header& header) { write_header(bytes_.data(), header); }
    std::uint8_t* payload() { return bytes_.data() + header_size; }
    std::span<const std::uint8_t> first(std::size_t length) const {
        return std::span<const std::uint8_t>(bytes_).first(length);
    }

private:
    std::array<std::uint8_t, max_datagram_size> bytes_{};
};

}  // namespace tavro
