// The platform layer: UDP sockets, name resolution, entropy and sleeping.
// One implementation per platform (posix.cpp, windows.cpp); nothing above this
// header knows which one it runs on. Every operation reports failure as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

    bool is_open() const { return handle_ != invalid_handle; }
    void close();

private:
    explicit UdpSocket(Handle handle) : handle_(handle) {}
    Handle release() {
        Handle h = handle_;
        handle_ = invalid_handle;
        return h;
    }
    Handle handle_ = invalid_handle;
};

// Fills `out` from the operating system's entropy source; false if it cannot.
bool fill_entropy(std::span<std::uint8_t> out);

void sleep_milliseconds(std::uint64_t milliseconds);

}  // namespace tavro::platform
