// The platform layer's networking: UDP sockets and name resolution (the rest
// of the platform is system.hpp). One implementation per platform
// (posix_net.cpp, windows_net.cpp); nothing above this header knows which one
// it runs on. Every operation reports failure as a value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tavro::platform {

// A resolved socket address, opaque to the core. Large enough for any family.
struct SocketAddress {
    alignas(8) unsigned char storage[128] = {};
    std::uint32_t length = 0;
};

// Resolves "host" and "port" the way a user would type them: an IPv4 address,
// a bracketed IPv6 address or a host name for the system resolver. Gives the
// first address of the result.
std::optional<SocketAddress> resolve(std::string_view host, std::uint16_t port);

// What one wait for a datagram gave.
struct Reception {
    enum class Outcome : std::uint8_t {
        from_host,       // a datagram from the host asked about
        from_elsewhere,  // a datagram from any other sender
        interrupted,     // a signal ended the wait before a datagram came
        failed,          // the receive time-out, or any other error
    };
    Outcome outcome = Outcome::failed;
    std::size_t length = 0;  // a datagram's, as UdpSocket::receive gives it
};

// An IPv4 UDP socket, closed exactly once by its destructor.
class UdpSocket {
public:
    using Handle = std::intptr_t;
    static constexpr Handle invalid_handle = -1;

    UdpSocket() = default;
    UdpSocket(UdpSocket&& other) noexcept : handle_(other.release()) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() { close(); }

    // Bound to 0.0.0.0 and `port` (0: chosen by the system).
    static std::optional<UdpSocket> bind_any(std::uint16_t port);

    bool set_receive_timeout(std::uint32_t milliseconds);
    bool set_send_timeout(std::uint32_t milliseconds);

    // One datagram; false on any error, the send time-out included.
    bool send_to(const SocketAddress& to, std::span<const std::uint8_t> datagram);

    // One datagram into `buffer`: its length, or a length above the buffer's
    // when only its start fitted; nothing on any error, the receive time-out
    // included.
    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer);

    // One datagram into `buffer`, as receive() gives it, and whether it came
    // from the host (the IP address, whatever the port) of `host`.
    Reception receive_from(std::span<std::uint8_t> buffer, const SocketAddress& host);

    // Reads and drops the datagrams already queued, at most `at_most` of
    // them, without waiting for any.
    void discard_queued(std::size_t at_most);

    bool is_open() const { return handle_ != invalid_handle; }
    void close();

private:
    friend class ListeningSocket;
    explicit UdpSocket(Handle handle) : handle_(handle) {}
    Handle release() {
        Handle h = handle_;
        handle_ = invalid_handle;
        return h;
    }
    Handle handle_ = invalid_handle;
};

// One datagram of a batch: the buffer it goes into, and its length as
// UdpSocket::receive gives it (above the buffer's size when only its start fitted).
struct DatagramSlot {
    std::span<std::uint8_t> buffer;
    std::size_t length = 0;
};

// The monitor's socket: one thread receives on it in batches while another may
// end that wait at any moment. Once wake() has run, a receive under way returns
// at once, and so does every later one. Bound to 0.0.0.0 and a port, like
// UdpSocket::bind_any; closed by its destructor.
class ListeningSocket {
public:
    static constexpr std::size_t max_batch = 64;
    // The receive buffer asked for: a burst is held there while the receiver
    // waits for a processor. Linux doubles it and caps it at twice
    // net.core.rmem_max (about 400 KiB unless raised: twice its default).
    static constexpr int receive_buffer_bytes = 1 << 20;

    ListeningSocket(ListeningSocket&& other) noexcept
        : socket_(std::move(other.socket_)), timeout_ms_(other.timeout_ms_), woken_(other.woken_.load()) {
        for (std::size_t i = 0; i < 2; ++i) wake_[i] = std::exchange(other.wake_[i], UdpSocket::invalid_handle);
    }
    ListeningSocket& operator=(ListeningSocket&&) = delete;
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket() { close(); }

    // Each receive waits at most `timeout_ms` for its first datagram. A
    // receive buffer smaller than asked for is no failure.
    static std::optional<ListeningSocket> bind_any(std::uint16_t port, std::uint32_t timeout_ms);

    // Waits for the first datagram, then takes those already queued, up to
    // slots.size() (at most max_batch). The number of slots filled: 0 on the
    // time-out, on any error, and after wake().
    std::size_t receive_batch(std::span<DatagramSlot> slots);

    // From any thread, while another may be inside receive_batch().
    void wake();

    // How many datagrams the system has dropped so far because this socket's
    // buffer was full (a count that wraps at 2^32); nothing where the system
    // does not say.
    std::optional<std::uint32_t> overflow_drops() const;

    // Closes this process's descriptors only, never shutting the socket down,
    // so it is also how a child of fork() lets go of a socket its parent still
    // uses. Once nothing receives any more.
    void close();

private:
    ListeningSocket(UdpSocket socket, std::uint32_t timeout_ms) : socket_(std::move(socket)), timeout_ms_(timeout_ms) {}

    UdpSocket socket_;
    std::uint32_t timeout_ms_;
    std::atomic<bool> woken_{false};
    // Where ending a wait needs more than the socket: a pipe's two ends, or two events.
    UdpSocket::Handle wake_[2] = {UdpSocket::invalid_handle, UdpSocket::invalid_handle};
};

}  // namespace tavro::platform
