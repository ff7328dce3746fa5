// The command datagram: a 16-byte little-endian header and up to 1024 bytes of
// payload, assembled in a zero-filled buffer of its own on the caller's stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A plain command datagram of `length` bytes, header included, in a buffer
// with room for the full payload area. The bytes that will be sent are zeroed
// first, so that whatever a command does not write goes out as 0; the rest of
// the buffer is never read, and zeroing it would cost more than the header.
class Datagram {
public:
    explicit Datagram(std::size_t length) : length_(length < max_datagram_size ? length : max_datagram_size) {
        std::memset(bytes_.data(), 0, length_);
    }
    void set_header(const Header& header) { write_header(bytes_.data(), header); }
    std::uint8_t* payload() { return bytes_.data() + header_size; }
    std::span<const std::uint8_t> bytes() const { return std::span<const std::uint8_t>(bytes_).first(length_); }

private:
    std::array<std::uint8_t, max_datagram_size> bytes_;
    std::size_t length_;
};

}  // namespace tavro
