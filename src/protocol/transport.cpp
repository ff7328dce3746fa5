#include "protocol/transport.hpp"

#include <array>
#include <chrono>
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
    // Nothing queued before the send answers it: a reply that came after its
    // command gave up, a second answer, a stray.
    socket_.discard_queued(most_discarded);
    if (!socket_.send_to(box_, datagram)) return Status::failure(ResultCode::transmission);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_timeout_ms);
    std::array<std::uint8_t, reply_buffer_size> reply;
    Status status = Status::failure(ResultCode::receive_timeout);
    bool shortened = false;  // the socket's time-out, set to what was left of the wait
    // Each pass takes a datagram or a signal, and the deadline bounds them all.
    for (;;) {
        const platform::Reception got = socket_.receive_from(reply, box_);
        if (got.outcome == platform::Reception::Outcome::failed) break;
        if (got.outcome == platform::Reception::Outcome::from_host) {
            if (got.length > reply.size()) status = Status::failure(ResultCode::reply_too_long);
            else status = Status::ok();
            break;
        }
        // Another sender, or a signal: wait on for what is left of the one time-out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        shortened = true;
        if (!socket_.set_receive_timeout(static_cast<std::uint32_t>(left.count()))) break;
    }
    if (shortened) (void)socket_.set_receive_timeout(read_timeout_ms);
    return status;
}

}  // namespace tavro
