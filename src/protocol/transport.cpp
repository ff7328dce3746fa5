#include "protocol/transport.hpp"

#include <array>
#include <utility>

#include "protocol/datagram.hpp"

namespace tavro {

std::optional<Transport> Transport::open(std::string_view ip, std::uint16_t port) {
    auto box = platform::resolve(ip, port);
    if (!box) return std::nullopt;
    auto socket = platform::UdpSocket::bind_any(0);
    if (!socket) return std::nullopt;
    if (!socket->set_receive_timeout(read_timeout_ms)) return std::nullopt;
    if (!socket->set_send_timeout(write_timeout_ms)) return std::nullopt;
    return Transport(std::move(*socket), *box);
}

Status Transport::exchange(std::span<const std::uint8_t> datagram) {
    if (!socket_.send_to(box_, datagram)) return Status::failure(ResultCode::transmission);
    std::array<std::uint8_t, reply_buffer_size> reply;
    const auto received = socket_.receive(reply);
    // A reply that did not fit the buffer counts as a failed receive.
    if (!received || *received > reply.size()) return Status::failure(ResultCode::receive_timeout);
    return Status::ok();
}

}  // namespace tavro
