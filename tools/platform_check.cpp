// Exercises the platform layer, and the core on top of it, on the system it was
// built for. tools/cross_compile_windows.sh builds it for this machine and for
// Windows (run there under Wine when installed), so both implementations of
// platform/net.hpp and platform/system.hpp meet the same expectations.
// Loopback only; every wait is bounded. Prints one line per check and exits
// non-zero if any fails.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <thread>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "monitor/listener.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::platform::UdpSocket;
using Clock = std::chrono::steady_clock;

int passes = 0;
int failures = 0;

// Each call prints one line and increments exactly one of the two counters. The conditional
// expression yields an lvalue, so `++` applies to whichever counter it picks.
void check(bool passed, const char* what) {
    std::printf("%s  %s\n", passed ? "ok  " : "FAIL", what);
    ++(passed ? passes : failures);
}

// Measures elapsed steady-clock time in whole milliseconds, truncated. The timing checks compare
// this against windows that have slack on both sides.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The interface has no way to ask a socket for its port, so ports are drawn at
// random from the dynamic range until a bind succeeds (a bounded number of tries).
std::optional<std::pair<UdpSocket, std::uint16_t>> bind_some_port() {
    // The search is capped at 64 draws. It also gives up at once if entropy fails, so callers must
    // handle `nullopt`.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::array<std::uint8_t, 2> draw{};
        if (!tavro::platform::fill_entropy(draw)) return std::nullopt;
        // Two random bytes form a 0..65535 value, reduced mod 16000 and offset by 49152. For
        // example, bytes 0x12,0x34 give 4660 and so port 53812. The result always lies in
        // 49152..65151.
        const auto port = static_cast<std::uint16_t>(49152 + ((draw[0] << 8 | draw[1]) % 16000));
        if (auto socket = UdpSocket::bind_any(port)) return std::pair{std::move(*socket), port};
    }
    return std::nullopt;
}

// `.value()` throws `std::bad_optional_access` if resolving the IPv4 literal fails.
tavro::platform::SocketAddress loopback(std::uint16_t port) {
    return tavro::platform::resolve("127.0.0.1", port).value();
}

void check_entropy() {
    // The check fills two separate 32-byte arrays. It passes only if both fills succeed, the
    // arrays differ, and neither is all zero.
    std::array<std::uint8_t, 32> first{}, second{};
    const bool filled = tavro::platform::fill_entropy(first) && tavro::platform::fill_entropy(second);
    const auto zero = [](auto& bytes) { return std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }); };
    check(filled && first != second && !zero(first) && !zero(second), "entropy: two fills of 32 bytes differ");
}

void check_resolve() {
    using tavro::platform::resolve;
    check(resolve("127.0.0.1", 8808).has_value(), "resolve: an IPv4 literal");
    check(resolve("[::1]", 8808).has_value(), "resolve: a bracketed IPv6 literal");
    check(!resolve("[127.0.0.1]", 8808).has_value(), "resolve: brackets hold only IPv6");
    // The explicit length of 11 keeps the NUL and the trailing "x" in the view. A bare C string
    // would end at the NUL and resolve normally.
    check(!resolve(std::string_view("127.0.0.1\0x", 11), 8808).has_value(), "resolve: a name with a NUL fails");
    check(!resolve("", 8808).has_value(), "resolve: an empty name fails");
}

void check_datagrams() {
    auto box = bind_some_port();
    auto client = bind_some_port();
    check(box && client, "bind: two sockets on free ports");
    if (!box || !client) return;
    auto& [box_socket, box_port] = *box;
    auto& [client_socket, client_port] = *client;
    check(!UdpSocket::bind_any(box_port).has_value(), "bind: a port already bound is refused");
    // The client's 200 ms receive time-out is the one the later timing checks measure. The box
    // gets 2000 ms so its first receive has room to wait for the datagram.
    check(box_socket.set_receive_timeout(2000) && client_socket.set_receive_timeout(200) &&
              client_socket.set_send_timeout(1000),
          "time-outs: set");

    // Bytes 0..71 make any reordering or truncation visible in the `std::equal` comparison.
    std::vector<std::uint8_t> command(72);
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 1024> buffer{};
    check(client_socket.send_to(loopback(box_port), command), "send: 72 bytes");
    const auto got = box_socket.receive(buffer);
    check(got == command.size() && std::equal(command.begin(), command.end(), buffer.begin()),
          "receive: the same 72 bytes");

    // `too_long` is one byte larger than the 1024-byte buffer and `exact` fills it. Their distinct
    // fill bytes show which datagram a buffer holds.
    std::vector<std::uint8_t> too_long(1025, 0xAB), exact(1024, 0xCD);
    const bool sent_long = box_socket.send_to(loopback(client_port), too_long);
    const auto got_long = client_socket.receive(buffer);
    // The buffer must hold the datagram's start right up to its last byte. The reported length
    // must still exceed 1024.
    check(sent_long && got_long && *got_long > buffer.size() && buffer[0] == 0xAB && buffer[1023] == 0xAB,
          "receive: a datagram longer than the buffer: its start, and a length above the buffer's");
    check(box_socket.send_to(loopback(client_port), exact) && client_socket.receive(buffer) == 1024u,
          "receive: a datagram filling the buffer exactly");

    using Outcome = tavro::platform::Reception::Outcome;
    const auto other_host = tavro::platform::resolve("127.0.0.2", box_port);
    const bool sent_both = box_socket.send_to(loopback(client_port), too_long) &&
                           box_socket.send_to(loopback(client_port), command);
    // The expected address carries the right host but `box_port + 1`. A `from_host` result
    // therefore shows the comparison ignores the port.
    const auto long_one = client_socket.receive_from(buffer, loopback(box_port + 1));  // the host, not the port
    const auto other = other_host ? client_socket.receive_from(buffer, *other_host) : tavro::platform::Reception{};
    check(sent_both && long_one.outcome == Outcome::from_host && long_one.length > buffer.size() &&
              other.outcome == Outcome::from_elsewhere && other.length == command.size(),
          "receive_from: tells the host's datagrams (any port) from another host's, and marks a long one");

    bool queued = true;
    for (int i = 0; i < 3; ++i) queued = queued && box_socket.send_to(loopback(client_port), command);
    // The pause lets all three datagrams reach the client's queue before the discard. A late
    // arrival would otherwise be read in place of the marker.
    tavro::platform::sleep_milliseconds(50);
    client_socket.discard_queued(16);
    // Five bytes of 0xEE differ in both length and content from the 72-byte commands. A leftover
    // command cannot pass for it.
    const std::vector<std::uint8_t> marker(5, 0xEE);
    const bool marked = box_socket.send_to(loopback(client_port), marker);
    const auto after = client_socket.receive(buffer);
    check(queued && marked && after == marker.size() && buffer[0] == 0xEE,
          "discard_queued: drops what was queued, and the next datagram is received");

    // Nothing is queued now, so this receive runs until the 200 ms time-out. The lower bound of
    // 150 ms allows for timer granularity.
    auto start = Clock::now();
    const bool timed_out = !client_socket.receive(buffer).has_value();
    const auto waited = since(start);
    check(timed_out && waited >= 150ms && waited < 2000ms, "receive: the 200 ms time-out ends the wait");

    // Nothing listens on a port just closed. An error report for that send
    // must not cut the next wait short.
    std::uint16_t closed_port = 0;
    // The scratch socket closes when the `if` ends, which leaves the port unbound. If no port
    // could be bound, `closed_port` stays 0.
    if (auto scratch = bind_some_port()) closed_port = scratch->second;
    start = Clock::now();
    const bool unanswered = client_socket.send_to(loopback(closed_port), command) &&
                            !client_socket.receive(buffer).has_value();
    check(unanswered && since(start) >= 150ms, "receive: waits out its time-out after a send to a closed port");
}

void check_sleep() {
    const auto start = Clock::now();
    tavro::platform::sleep_milliseconds(40);
    const auto slept = since(start);
    // 35 ms rather than 40 tolerates coarse sleep and clock resolution.
    check(slept >= 35ms && slept < 1000ms, "sleep: 40 ms");
}

void check_client() {
    // The variable starts at success, so each check can only pass if `connect` actually wrote a
    // failure code.
    tavro::ResultCode error = tavro::ResultCode::success;
    // A name that fails without a lookup, so no query leaves the machine.
    check(!tavro::Client::connect("[not-an-address]", 8808, "12345678", error) &&
              error == tavro::ResultCode::socket_creation,
          "client: an unresolvable box is a socket-creation failure");
    // The socket stays bound but is never read, so the handshake gets no reply.
    auto silent = bind_some_port();  // a box that never answers
    // This works because `check` returns void.
    if (!silent) return check(false, "client: a port for a silent box");
    const auto start = Clock::now();
    const bool failed = !tavro::Client::connect("127.0.0.1", silent->second, "12345678", error);
    const auto waited = since(start);
    // The window of 2500–6000 ms brackets the expected 3 s with slack for scheduling.
    check(failed && error == tavro::ResultCode::receive_timeout && waited >= 2500ms && waited < 6000ms,
          "client: an unanswered handshake fails after the 3 s read time-out");
}

// The monitor's socket: a batch takes what is queued, a long datagram gives
// its start, and wake() ends a wait under way long before its time-out.
void check_listening_socket() {
    using tavro::platform::DatagramSlot;
    using tavro::platform::ListeningSocket;
    auto free_port = bind_some_port();
    if (!free_port) return check(false, "listening socket: a free port");
    const std::uint16_t port = free_port->second;
    // Resetting closes the probe socket so `ListeningSocket` can bind the same port.
    free_port.reset();
    auto listening = ListeningSocket::bind_any(port, 5000);
    check(listening.has_value(), "listening socket: bound");
    if (!listening) return;
    auto sender = bind_some_port();
    // The datagrams are 40 bytes against 32-byte buffers, so each arrives cut. The first byte
    // carries the send index, 0..2.
    std::vector<std::uint8_t> datagram(40, 7);
    for (int i = 0; i < 3; ++i) {
        datagram[0] = static_cast<std::uint8_t>(i);
        if (sender) (void)sender->first.send_to(loopback(port), datagram);
    }
    std::array<std::array<std::uint8_t, 32>, 8> buffers{};
    std::array<DatagramSlot, 8> slots;
    // Each of the eight slots points at its own 32-byte buffer.
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = buffers[i];
    std::size_t received = 0;
    const auto start = Clock::now();
    while (received < 3 && since(start) < 2000ms) received += listening->receive_batch(std::span(slots).subspan(received));
    // `buffers[2][0] == 2` confirms order, and a length above 32 confirms the cut is reported.
    check(received == 3 && buffers[2][0] == 2 && slots[0].length > 32,
          "listening socket: three datagrams in order, a long one marked as cut");

    std::atomic<bool> returned{false};
    // Nothing more is sent, so this call blocks until `wake()` ends it.
    std::thread waiter([&] {
        (void)listening->receive_batch(slots);
        returned = true;
    });
    tavro::platform::sleep_milliseconds(100);
    // After 100 ms the waiter must still be blocked; otherwise the later timing would prove
    // nothing.
    const bool still_waiting = !returned.load();
    const auto woken_at = Clock::now();
    listening->wake();
    waiter.join();
    // The final `receive_batch` must return 0 immediately, which shows the woken state persists.
    check(still_waiting && since(woken_at) < 2000ms && listening->receive_batch(slots) == 0,
          "listening socket: wake() ends a wait, and every later one returns at once");
}

// The fields are atomics because the sink callbacks run on the listener's threads while the main
// thread polls them.
struct Delivered {
    std::atomic<int> reports{0};
    std::atomic<int> finished{0};
    std::atomic<int> released{0};
    std::atomic<std::int16_t> x{0};
};

void check_listener() {
    Delivered delivered;
    tavro::ReportSink sink{
        &delivered,
        [](void* context, tavro::ReportQueue& queue) {
            auto* d = static_cast<Delivered*>(context);
            // The callback drains the queue until `front()` returns null, recording the last x and
            // counting each report.
            while (const tavro::PhysicalReport* report = queue.front()) {
                d->x = report->mouse.x;
                ++d->reports;
                queue.pop();
            }
            // The callback reports success after every drain, whatever the queue held.
            return true;
        },
        [](void* context) { ++static_cast<Delivered*>(context)->finished; },
        [](void* context) { ++static_cast<Delivered*>(context)->released; },
    };
    auto free_port = bind_some_port();
    if (!free_port) return check(false, "listener: a free port");
    const std::uint16_t port = free_port->second;
    free_port.reset();  // closed, so the listener can bind it
    auto listener = tavro::Listener::start(port, sink, nullptr);
    check(listener.has_value(), "listener: started on its own threads");
    if (!listener) return;

    auto sender = bind_some_port();
    std::vector<std::uint8_t> report(20, 0);
    report[2] = 0xFF;
    // Two 0xFF bytes read as a 16-bit signed value give -1 in either byte order.
    report[3] = 0xFF;  // x = -1
    const auto start = Clock::now();
    if (sender) (void)sender->first.send_to(loopback(port), report);
    while (delivered.reports.load() == 0 && since(start) < 2000ms) tavro::platform::sleep_milliseconds(10);
    // Exactly one report is expected, because only one datagram was sent.
    check(delivered.reports.load() == 1 && delivered.x.load() == -1, "listener: one report delivered and decoded");

    const auto stopping = Clock::now();
    listener->stop_receiving();
    // `wait_for_delivery` is bounded at 2000 ms. Resetting the listener afterwards destroys it,
    // and the check then expects exactly one finished call and one released call.
    const bool joined = listener->wait_for_delivery(2000ms);
    listener.reset();
    check(since(stopping) < 1000ms && joined && delivered.finished.load() == 1 && delivered.released.load() == 1,
          "listener: stops at once, both threads joined");
}

}  // namespace

// Each check is independent and only adds to the counters. A failed setup in one does not stop the
// later ones.
int main() {
    check_entropy();
    check_resolve();
    check_datagrams();
    check_sleep();
    check_listening_socket();
    check_listener();
    check_client();
    std::printf("%d passed, %d failed\n", passes, failures);
    // The exit status is 1 if any check failed and 0 otherwise.
    return failures == 0 ? 0 : 1;
}
