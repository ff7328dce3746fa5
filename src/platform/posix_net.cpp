// POSIX implementation of the platform layer's networking (Linux, macOS, the BSDs).
#include "platform/net.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/sock_diag.h>
#endif

#include "platform/retries.hpp"

// How another thread ends a monitor's receive. On Linux, shutdown(SHUT_RD)
// wakes every receive on the socket, bound or connected, and makes each later
// one return at once. Elsewhere (and on Linux when built with
// TAVRO_WAKE_BY_PIPE, to test that path) a receive polls the socket together
// with a pipe, and waking writes to the pipe.
#if defined(__linux__) && !defined(TAVRO_WAKE_BY_PIPE)
#define TAVRO_WAKE_BY_SHUTDOWN 1
#else
#define TAVRO_WAKE_BY_SHUTDOWN 0
#endif

namespace tavro::platform {
namespace {

int fd_of(UdpSocket::Handle handle) { return static_cast<int>(handle); }

// Whether `sender` (`length` bytes, as recvmsg gave them) has the IP address
// of `host`; ports are not compared.
bool same_host(const sockaddr_storage& sender, socklen_t length, const SocketAddress& host) {
    const auto* from = reinterpret_cast<const unsigned char*>(&sender);
    sa_family_t expected = AF_UNSPEC;
    std::memcpy(&expected, host.storage + offsetof(sockaddr, sa_family), sizeof expected);
    if (sender.ss_family != expected) return false;
    if (expected == AF_INET) {
        return length >= sizeof(sockaddr_in) && host.length >= sizeof(sockaddr_in) &&
               std::memcmp(from + offsetof(sockaddr_in, sin_addr), host.storage + offsetof(sockaddr_in, sin_addr),
                           sizeof(in_addr)) == 0;
    }
    if (expected == AF_INET6) {
        return length >= sizeof(sockaddr_in6) && host.length >= sizeof(sockaddr_in6) &&
               std::memcmp(from + offsetof(sockaddr_in6, sin6_addr), host.storage + offsetof(sockaddr_in6, sin6_addr),
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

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
    // The socket is IPv4: a name that has an IPv4 address reaches the box by it even where
    // the resolver lists an IPv6 one first (localhost as ::1); otherwise the first stands.
    const addrinfo* chosen = found;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            chosen = entry;
            break;
        }
    }
    auto address = from_sockaddr(chosen->ai_addr, chosen->ai_addrlen);
    ::freeaddrinfo(found);
    return address;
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
    for (int attempt = 0; attempt <= most_interrupted_retries; ++attempt) {
        ssize_t sent = ::sendto(fd_of(handle_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(to.storage), to.length);
        if (sent >= 0) return true;
        // A signal arriving mid-send is not the box's failure: send again.
        if (errno != EINTR) return false;
    }
    return false;
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    // Each retry waits at most the socket's own time-out, and there are few.
    for (int attempt = 0; attempt <= most_interrupted_retries; ++attempt) {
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
        if (errno != EINTR) return std::nullopt;
    }
    return std::nullopt;
}

Reception UdpSocket::receive_from(std::span<std::uint8_t> buffer, const SocketAddress& host) {
    sockaddr_storage sender;
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_of(handle_), &message, 0);
    // Not retried here: the caller knows how much of its own time-out is left.
    if (got < 0) return {errno == EINTR ? Reception::Outcome::interrupted : Reception::Outcome::failed, 0};
    const std::size_t length = (message.msg_flags & MSG_TRUNC) ? buffer.size() + 1 : static_cast<std::size_t>(got);
    const bool from_host = same_host(sender, message.msg_namelen, host);
    return {from_host ? Reception::Outcome::from_host : Reception::Outcome::from_elsewhere, length};
}

void UdpSocket::discard_queued(std::size_t at_most) {
    unsigned char scrap;  // a datagram longer than this is dropped whole all the same
    for (std::size_t taken = 0; taken < at_most; ++taken) {
        // EAGAIN: none left. A receive that does not wait is never interrupted.
        if (::recv(fd_of(handle_), &scrap, sizeof scrap, MSG_DONTWAIT) < 0) return;
    }
}

void UdpSocket::close() {
    if (handle_ != invalid_handle) {
        ::close(fd_of(release()));
    }
}

namespace {

// Waits until `socket` has a datagram (true), or `wake` is readable or the
// deadline passes (false).
[[maybe_unused]] bool wait_readable(int socket, int wake, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd watched[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(watched, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return watched[1].revents == 0 && watched[0].revents != 0;
        // A signal is retried with what is left until the deadline, which bounds
        // the loop; the time-out and any error end the wait.
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Receives up to slots.size() datagrams: the first waiting for it (within the
// socket's time-out) or not, the rest only if already queued.
std::size_t receive_into(int fd, std::span<DatagramSlot> slots, bool wait_for_first) {
    std::size_t filled = 0;
#if defined(__linux__)
    mmsghdr headers[ListeningSocket::max_batch];
    iovec parts[ListeningSocket::max_batch];
    for (std::size_t i = 0; i < slots.size(); ++i) {
        parts[i] = {slots[i].buffer.data(), slots[i].buffer.size()};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE: wait for the first datagram only, then take what is queued.
    const int flags = wait_for_first ? MSG_WAITFORONE : MSG_DONTWAIT;
    // A signal is retried, a few times; each wait is bounded by the socket's own time-out.
    for (int attempt = 0;; ++attempt) {
        const int got = ::recvmmsg(fd, headers, static_cast<unsigned>(slots.size()), flags, nullptr);
        if (got >= 0) {
            filled = static_cast<std::size_t>(got);
            break;
        }
        if (errno != EINTR || attempt == most_interrupted_retries) return 0;
    }
    for (std::size_t i = 0; i < filled; ++i) {
        const bool truncated = headers[i].msg_hdr.msg_flags & MSG_TRUNC;
        slots[i].length = truncated ? slots[i].buffer.size() + 1 : headers[i].msg_len;
    }
#else
    int retries = 0;
    while (filled < slots.size()) {
        iovec part{slots[filled].buffer.data(), slots[filled].buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &message, filled == 0 && wait_for_first ? 0 : MSG_DONTWAIT);
        if (got < 0) {
            // A signal is retried, a few times; the socket's time-out bounds each wait.
            if (errno == EINTR && retries++ < most_interrupted_retries) continue;
            break;
        }
        const bool truncated = message.msg_flags & MSG_TRUNC;
        slots[filled].length = truncated ? slots[filled].buffer.size() + 1 : static_cast<std::size_t>(got);
        ++filled;
    }
#endif
    return filled;
}

}  // namespace

std::optional<ListeningSocket> ListeningSocket::bind_any(std::uint16_t port, std::uint32_t timeout_ms) {
    auto socket = UdpSocket::bind_any(port);
    if (!socket || !socket->set_receive_timeout(timeout_ms)) return std::nullopt;
    const int buffer = receive_buffer_bytes;  // capped by the system, silently
    ::setsockopt(fd_of(socket->handle_), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ListeningSocket listening(std::move(*socket), timeout_ms);
#if !TAVRO_WAKE_BY_SHUTDOWN
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    listening.wake_[0] = ends[0];
    listening.wake_[1] = ends[1];
#endif
    return listening;
}

std::size_t ListeningSocket::receive_batch(std::span<DatagramSlot> slots) {
    slots = slots.first(std::min(slots.size(), max_batch));
    if (slots.empty() || !socket_.is_open() || woken_.load(std::memory_order_acquire)) return 0;
    const int fd = fd_of(socket_.handle_);
#if TAVRO_WAKE_BY_SHUTDOWN
    const std::size_t filled = receive_into(fd, slots, true);
#else
    // Readable with nothing to read after all (a checksum error): wait on,
    // within the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    std::size_t filled = 0;
    while (filled == 0) {
        if (!wait_readable(fd, fd_of(wake_[0]), deadline)) return 0;
        filled = receive_into(fd, slots, false);
    }
#endif
    // What a shut-down socket gives (empty datagrams) is no datagram at all.
    return woken_.load(std::memory_order_acquire) ? 0 : filled;
}

void ListeningSocket::wake() {
    woken_.store(true, std::memory_order_release);
#if TAVRO_WAKE_BY_SHUTDOWN
    // Fails with ENOTCONN on a socket that is only bound, and wakes it all the same.
    if (socket_.is_open()) ::shutdown(fd_of(socket_.handle_), SHUT_RD);
#else
    // Left unread, so that every later wait also ends at once. A full pipe is awake already.
    const unsigned char byte = 1;
    if (wake_[1] != UdpSocket::invalid_handle) (void)!::write(fd_of(wake_[1]), &byte, 1);
#endif
}

std::optional<std::uint32_t> ListeningSocket::overflow_drops() const {
#if defined(__linux__) && defined(SO_MEMINFO)
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof meminfo;
    if (socket_.is_open() &&
        ::getsockopt(fd_of(socket_.handle_), SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof meminfo[0]) {
        return meminfo[SK_MEMINFO_DROPS];
    }
#endif
    return std::nullopt;
}

void ListeningSocket::close() {
    socket_.close();
    for (UdpSocket::Handle& end : wake_) {
        if (end != UdpSocket::invalid_handle) ::close(fd_of(std::exchange(end, UdpSocket::invalid_handle)));
    }
}

}  // namespace tavro::platform
