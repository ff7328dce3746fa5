// POSIX implementation of the platform layer (Linux, macOS, the BSDs).
#include "platform/net.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#elif defined(__APPLE__)
#include <sys/random.h>
#endif

namespace tavro::platform {
namespace {

int fd_of(UdpSocket::Handle handle) { return static_cast<int>(handle); }

bool set_timeout(int fd, int option, std::uint32_t milliseconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

std::optional<SocketAddress> from_sockaddr(const void* address, std::size_t length) {
    SocketAddress out;
    if (length > sizeof out.storage) return std::nullopt;
    std::memcpy(out.storage, address, length);
    out.length = static_cast<std::uint32_t>(length);
    return out;
}

}  // namespace

std::optional<SocketAddress> resolve(std::string_view host, std::uint16_t port) {
    // No name is empty or holds a NUL; an empty one would mean this host to some resolvers.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    // A bracketed text is a literal IPv6 address and is never looked up.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string literal(host.substr(1, host.size() - 2));
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        return from_sockaddr(&v6, sizeof v6);
    }
    std::string name(host);
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    auto first = from_sockaddr(found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return first;
}

std::optional<UdpSocket> UdpSocket::bind_any(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::nullopt;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    UdpSocket socket{static_cast<Handle>(fd)};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
    return socket;
}

bool UdpSocket::set_receive_timeout(std::uint32_t milliseconds) {
    return set_timeout(fd_of(handle_), SO_RCVTIMEO, milliseconds);
}

bool UdpSocket::set_send_timeout(std::uint32_t milliseconds) {
    return set_timeout(fd_of(handle_), SO_SNDTIMEO, milliseconds);
}

bool UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> datagram) {
    for (;;) {
        ssize_t sent = ::sendto(fd_of(handle_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(to.storage), to.length);
        if (sent >= 0) return true;
        // A signal arriving mid-send is not the box's failure: send again.
        if (errno != EINTR) return false;
    }
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        // recvmsg flags a datagram that did not fit, so a reply longer than
        // the buffer is told apart from one that fits exactly.
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t got = ::recvmsg(fd_of(handle_), &message, 0);
        if (got >= 0) {
            if (message.msg_flags & MSG_TRUNC) return buffer.size() + 1;
            return static_cast<std::size_t>(got);
        }
        // A signal is retried; the socket's own time-out still bounds the wait.
        if (errno != EINTR) return std::nullopt;
    }
}

void UdpSocket::close() {
    if (handle_ != invalid_handle) {
        ::close(fd_of(release()));
    }
}

bool fill_entropy(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
#if defined(__linux__)
    // The system call rather than glibc's getrandom(), which only glibc 2.25
    // and later have: the wheels run on glibc 2.17. A kernel older than 3.17
    // answers ENOSYS and /dev/urandom below takes over.
    while (filled < out.size()) {
        long got = ::syscall(SYS_getrandom, out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled == out.size()) return true;
#elif defined(__APPLE__)
    // macOS 10.12 and later; at most 256 bytes a call.
    while (filled < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - filled, 256);
        if (::getentropy(out.data() + filled, chunk) != 0) break;
        filled += chunk;
    }
    if (filled == out.size()) return true;
#endif
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    filled = 0;
    while (filled < out.size()) {
        ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == out.size();
}

void sleep_milliseconds(std::uint64_t milliseconds) {
    // In slices, so that no duration overflows the clock's representation.
    constexpr std::uint64_t slice = 3'600'000;
    while (milliseconds > 0) {
        std::uint64_t now = milliseconds < slice ? milliseconds : slice;
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(now)));
        milliseconds -= now;
    }
}

}  // namespace tavro::platform
