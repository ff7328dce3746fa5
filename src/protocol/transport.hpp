// The client's UDP transport to one box, and the request/reply exchange.
#pragma once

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

    // Sends one datagram and waits for one reply, whose content is ignored.
    // Allocates nothing.
    Status exchange(std::span<const std::uint8_t> datagram);

private:
    Transport(platform::UdpSocket socket, platform::SocketAddress box)
        : socket_(std::move(socket)), box_(box) {}

    platform::UdpSocket socket_;
    platform::SocketAddress box_;
};

}  // namespace tavro
