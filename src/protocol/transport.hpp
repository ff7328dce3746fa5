// The client's UDP transport to one box, and the request/reply exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/net.hpp"
#include "protocol/result.hpp"

namespace tavro {

class Transport {
public:
    static constexpr std::uint32_t read_timeout_ms = 3000;
    static constexpr std::uint32_t write_timeout_ms = 1000;

    // Resolves `ip` and `port`, binds a socket to 0.0.0.0:0 and sets its
    // time-outs. Failure: ResultCode::socket_creation, with nothing left open.
    static std::optional<Transport> open(std::string_view ip, std::uint16_t port);

    // Datagrams already queued that a command drops before it is sent: more
    // than a socket's default buffer holds. Any left beyond are still
    // filtered by sender.
    static constexpr std::size_t most_discarded = 1024;

    // Sends one datagram and waits for one reply, whose content is ignored.
    // The reply is the first datagram from the box's IP address (from any
    // port) that comes after the send, within read_timeout_ms in all: what
    // was queued before, and datagrams from other senders, are dropped. A
    // reply longer than reply_buffer_size fails with ResultCode::reply_too_long.
    // Allocates nothing.
    Status exchange(std::span<const std::uint8_t> datagram);

private:
    Transport(platform::UdpSocket socket, platform::SocketAddress box)
        : socket_(std::move(socket)), box_(box) {}

    platform::UdpSocket socket_;
    platform::SocketAddress box_;
};

}  // namespace tavro
