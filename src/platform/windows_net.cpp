// Windows implementation of the platform layer's networking: Winsock 2, with
// event objects to end a monitor's wait. Windows 7 SP1 and later.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

// mingw-w64 declares it in mswsock.h, the Windows SDK in mstcpip.h.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tavro::platform {
namespace {

static_assert(sizeof(SOCKET) <= sizeof(UdpSocket::Handle));

SOCKET socket_of(UdpSocket::Handle handle) { return static_cast<SOCKET>(handle); }

// Winsock must be started before the first socket or name lookup. Started once
// per process and never cleaned up: sockets may live until the process ends,
// and Windows releases Winsock with the process.
bool winsock_started() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool set_timeout(SOCKET socket, int option, std::uint32_t milliseconds) {
    const DWORD timeout = milliseconds;  // Winsock takes a DWORD of milliseconds, not a timeval
    return ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&timeout), sizeof timeout) == 0;
}

// Host names reach the resolver as UTF-16: the narrow getaddrinfo would read
// them in the system's code page rather than as UTF-8.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

// Whether `sender` (`length` bytes, as recvfrom gave them) has the IP address
// of `host`; ports are not compared.
bool same_host(const sockaddr_storage& sender, int length, const SocketAddress& host) {
    const auto* from = reinterpret_cast<const unsigned char*>(&sender);
    ADDRESS_FAMILY expected = AF_UNSPEC;
    std::memcpy(&expected, host.storage + offsetof(sockaddr, sa_family), sizeof expected);
    if (sender.ss_family != expected) return false;
    if (expected == AF_INET) {
        return length >= static_cast<int>(sizeof(sockaddr_in)) && host.length >= sizeof(sockaddr_in) &&
               std::memcmp(from + offsetof(sockaddr_in, sin_addr), host.storage + offsetof(sockaddr_in, sin_addr),
                           sizeof(in_addr)) == 0;
    }
    if (expected == AF_INET6) {
        return length >= static_cast<int>(sizeof(sockaddr_in6)) && host.length >= sizeof(sockaddr_in6) &&
               std::memcmp(from + offsetof(sockaddr_in6, sin6_addr), host.storage + offsetof(sockaddr_in6, sin6_addr),
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

}  // namespace

std::optional<SocketAddress> resolve(std::string_view host, std::uint16_t port) {
    // No name is empty or holds a NUL; an empty one would mean this host to some resolvers.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    if (!winsock_started()) return std::nullopt;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // A bracketed text is a literal IPv6 address and is never looked up.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
    }
    const std::wstring name = widen(host);
    if (name.empty()) return std::nullopt;
    const std::wstring service = std::to_wstring(port);
    ADDRINFOW* found = nullptr;
    if (::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // The socket is IPv4: a name that has an IPv4 address reaches the box by it even where
    // the resolver lists an IPv6 one first (localhost as ::1); otherwise the first stands.
    const ADDRINFOW* chosen = found;
    for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            chosen = entry;
            break;
        }
    }
    std::optional<SocketAddress> address;
    if (chosen->ai_addrlen <= sizeof address->storage) {
        address.emplace();
        std::memcpy(address->storage, chosen->ai_addr, chosen->ai_addrlen);
        address->length = static_cast<std::uint32_t>(chosen->ai_addrlen);
    }
    ::FreeAddrInfoW(found);
    return address;
}

std::optional<UdpSocket> UdpSocket::bind_any(std::uint16_t port) {
    if (!winsock_started()) return std::nullopt;
    // Overlapped, as socket() would make it: without that flag Winsock ignores
    // SO_RCVTIMEO and a receive waits forever. Not inherited by child
    // processes, like the close-on-exec socket elsewhere.
    SOCKET raw = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) return std::nullopt;
    UdpSocket socket{static_cast<Handle>(raw)};

    // Without this, another program could bind the same port on a specific
    // address and take our datagrams; elsewhere the system refuses that bind.
    const BOOL exclusive = TRUE;
    if (::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0) {
        return std::nullopt;
    }
    // By default an ICMP "port unreachable" for an earlier datagram makes the
    // next receive fail at once (WSAECONNRESET). A reply is awaited until the
    // time-out instead, as on other systems.
    BOOL report_unreachable = FALSE;
    DWORD returned = 0;
    if (::WSAIoctl(raw, SIO_UDP_CONNRESET, &report_unreachable, sizeof report_unreachable, nullptr, 0, &returned,
                   nullptr, nullptr) != 0) {
        return std::nullopt;
    }

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(raw, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
    return socket;
}

bool UdpSocket::set_receive_timeout(std::uint32_t milliseconds) {
    return set_timeout(socket_of(handle_), SO_RCVTIMEO, milliseconds);
}

bool UdpSocket::set_send_timeout(std::uint32_t milliseconds) {
    return set_timeout(socket_of(handle_), SO_SNDTIMEO, milliseconds);
}

bool UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> datagram) {
    if (datagram.size() > INT_MAX) return false;
    const int sent = ::sendto(socket_of(handle_), reinterpret_cast<const char*>(datagram.data()),
                              static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(to.storage),
                              static_cast<int>(to.length));
    return sent != SOCKET_ERROR;
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    const int capacity = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int got = ::recv(socket_of(handle_), reinterpret_cast<char*>(buffer.data()), capacity, 0);
    if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
    // A datagram longer than the buffer: Winsock has copied in its start and
    // dropped the rest. Its length is unknown, only that it did not fit.
    if (::WSAGetLastError() == WSAEMSGSIZE) return buffer.size() + 1;
    return std::nullopt;  // the time-out (WSAETIMEDOUT) or any other error
}

Reception UdpSocket::receive_from(std::span<std::uint8_t> buffer, const SocketAddress& host) {
    sockaddr_storage sender;
    int sender_length = sizeof sender;
    const int capacity = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int got = ::recvfrom(socket_of(handle_), reinterpret_cast<char*>(buffer.data()), capacity, 0,
                               reinterpret_cast<sockaddr*>(&sender), &sender_length);
    std::size_t length = 0;
    if (got != SOCKET_ERROR) {
        length = static_cast<std::size_t>(got);
    } else if (::WSAGetLastError() == WSAEMSGSIZE) {
        length = buffer.size() + 1;  // its start only, as in receive(); the sender is filled in all the same
    } else {
        return {Reception::Outcome::failed, 0};  // Winsock has no interrupted waits
    }
    const bool from_host = same_host(sender, sender_length, host);
    return {from_host ? Reception::Outcome::from_host : Reception::Outcome::from_elsewhere, length};
}

void UdpSocket::discard_queued(std::size_t at_most) {
    const SOCKET socket = socket_of(handle_);
    char scrap;  // a datagram longer than this is dropped whole all the same (WSAEMSGSIZE)
    for (std::size_t taken = 0; taken < at_most; ++taken) {
        // The socket blocks: a zero wait says whether a datagram is queued.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval no_wait{};
        if (::select(0, &readable, nullptr, nullptr, &no_wait) != 1) return;
        if (::recv(socket, &scrap, sizeof scrap, 0) == SOCKET_ERROR && ::WSAGetLastError() != WSAEMSGSIZE) return;
    }
}

void UdpSocket::close() {
    if (handle_ != invalid_handle) {
        ::closesocket(socket_of(release()));
    }
}

namespace {

WSAEVENT event_of(UdpSocket::Handle handle) { return reinterpret_cast<WSAEVENT>(handle); }

}  // namespace

// wake_[0] is set by wake() and never reset, so every later wait ends at once
// too; wake_[1] is the socket's own "a datagram is queued" event.
std::optional<ListeningSocket> ListeningSocket::bind_any(std::uint16_t port, std::uint32_t timeout_ms) {
    auto socket = UdpSocket::bind_any(port);
    if (!socket) return std::nullopt;
    const int buffer = receive_buffer_bytes;
    ::setsockopt(socket_of(socket->handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    ListeningSocket listening(std::move(*socket), timeout_ms);
    for (UdpSocket::Handle& event : listening.wake_) {
        const WSAEVENT made = ::WSACreateEvent();
        if (made == WSA_INVALID_EVENT) return std::nullopt;
        event = reinterpret_cast<UdpSocket::Handle>(made);
    }
    // Also makes the socket non-blocking: a receive waits in WSAWaitForMultipleEvents instead.
    if (::WSAEventSelect(socket_of(listening.socket_.handle_), event_of(listening.wake_[1]), FD_READ) != 0) {
        return std::nullopt;
    }
    return listening;
}

std::size_t ListeningSocket::receive_batch(std::span<DatagramSlot> slots) {
    slots = slots.first(std::min(slots.size(), max_batch));
    if (slots.empty() || !socket_.is_open() || woken_.load(std::memory_order_acquire)) return 0;
    const WSAEVENT events[2] = {event_of(wake_[0]), event_of(wake_[1])};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const DWORD wait = static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
        // When both are set the lower index, the wake, is the one reported.
        if (::WSAWaitForMultipleEvents(2, events, FALSE, wait, FALSE) != WSA_WAIT_EVENT_0 + 1) return 0;
        // Each recv sets the event again while datagrams remain queued.
        ::WSAResetEvent(events[1]);
        std::size_t filled = 0;
        for (; filled < slots.size(); ++filled) {
            auto& slot = slots[filled];
            const int capacity = static_cast<int>(std::min<std::size_t>(slot.buffer.size(), INT_MAX));
            const int got = ::recv(socket_of(socket_.handle_), reinterpret_cast<char*>(slot.buffer.data()), capacity, 0);
            if (got != SOCKET_ERROR) {
                slot.length = static_cast<std::size_t>(got);
            } else if (::WSAGetLastError() == WSAEMSGSIZE) {
                slot.length = slot.buffer.size() + 1;  // its start only, as in UdpSocket::receive
            } else {
                break;  // WSAEWOULDBLOCK: nothing more queued; or any other error
            }
        }
        // An event set with nothing queued after all: wait on, for what is left
        // of the time-out; the deadline bounds the loop.
        if (filled > 0 || wait == 0) return filled;
    }
}

void ListeningSocket::wake() {
    woken_.store(true, std::memory_order_release);
    if (wake_[0] != UdpSocket::invalid_handle) ::WSASetEvent(event_of(wake_[0]));
}

std::optional<std::uint32_t> ListeningSocket::overflow_drops() const { return std::nullopt; }  // not told

void ListeningSocket::close() {
    socket_.close();
    for (UdpSocket::Handle& event : wake_) {
        if (event != UdpSocket::invalid_handle) ::WSACloseEvent(event_of(std::exchange(event, UdpSocket::invalid_handle)));
    }
}

}  // namespace tavro::platform
