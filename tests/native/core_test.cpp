// Tests of the Python-free core, in C++: parsers, report rules, the exchange
// (with a count of heap allocations) and the listener's stop paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "monitor/listener.hpp"
#include "monitor/report_ring.hpp"
#include "platform/net.hpp"

namespace {

std::atomic<long> allocations{0};
std::atomic<bool> allocations_fail{false};  // operator new throws std::bad_alloc while set
int failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            std::fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

void test_parse_mac() {
    struct Case { std::string_view text; std::uint32_t word; };
    const Case cases[] = {
        {"12345678", 0x12345678}, {"1234-5678", 0x12345678}, {"12:34:56:78", 0x12345678},
        {"12-34:56-78", 0x12345678}, {"+12345678", 0x12345678}, {"abcdef01", 0xABCDEF01},
        {"ABCDEF01", 0xABCDEF01}, {"0000000012345678", 0x12345678}, {"123456789", 0}, {"0x1234", 0},
        {"12 34", 0}, {"", 0}, {"+", 0}, {"-1", 1}, {"++1", 0}, {"1+", 0}, {"ffffffff", 0xFFFFFFFF},
        {"\xc3\xa9", 0},
    };
    for (const Case& c : cases) CHECK(tavro::parse_mac(c.text) == c.word);
}

void test_parse_ipv4() {
    const std::string_view refused[] = {"192.168.02.188", "1.2.3", "1.2.3.4 ", "256.0.0.1", "", "1..2.3",
                                        "1.2.3.4.5", "+1.2.3.4", "1.2.3.4.", "0001.2.3.4", "a.b.c.d", "1.2.3.-4"};
    for (auto text : refused) CHECK(!tavro::parse_ipv4(text));
    const auto accepted = tavro::parse_ipv4("192.168.2.188");
    CHECK(accepted && (*accepted)[0] == 192 && (*accepted)[1] == 168 && (*accepted)[2] == 2 && (*accepted)[3] == 188);
    CHECK(tavro::parse_ipv4("0.0.0.0"));
    CHECK(tavro::parse_ipv4("255.255.255.255"));
}

void test_keyboard_rules() {
    tavro::KeyboardReport report;
    for (int key = 0x04; key <= 0x0E; ++key) report.press(key);  // eleven keys: the first is dropped
    CHECK(report.keys[0] == 0x05 && report.keys[9] == 0x0E);
    report.press(0);  // all slots full: drops the oldest and leaves slot 9 empty
    CHECK(report.keys[0] == 0x06 && report.keys[9] == 0);
    report.release(0x08);
    CHECK(report.keys[2] == 0x09 && report.keys[8] == 0);
    report.press(0x1E1);  // only the low byte counts: left shift
    CHECK(report.modifiers == 0x02);
    report.release(0xE1);
    CHECK(report.modifiers == 0);
}

// A box on a thread: this test holds no interpreter lock, so it can answer.
struct EchoBox {
    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> running{true};
    std::thread thread;

    EchoBox() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread = std::thread([this] {
            unsigned char buffer[2048];
            while (running) {
                sockaddr_in from{};
                socklen_t from_length = sizeof from;
                ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
                if (got >= 0) ::sendto(fd, "ok", 2, 0, reinterpret_cast<sockaddr*>(&from), from_length);
            }
        });
    }
    ~EchoBox() {
        running = false;
        thread.join();
        ::close(fd);
    }
};

void test_exchange_allocates_nothing() {
    const long at_start = allocations.load();
    EchoBox box;
    CHECK(allocations.load() > at_start);  // the counter sees allocations: std::thread makes one
    tavro::ResultCode error{};
    auto client = tavro::Client::connect("127.0.0.1", box.port, "12345678", error);
    CHECK(client.has_value());
    if (!client) return;
    CHECK(client->mouse_move(1, 1, tavro::Cipher::plain).is_ok());  // warm-up: the thread's generator
    const long before = allocations.load();
    for (int i = 0; i < 1000; ++i) {
        CHECK(client->mouse_move(1, -1, tavro::Cipher::plain).is_ok());
        CHECK(client->keydown(4, tavro::Cipher::enciphered).is_ok());
    }
    CHECK(client->lcd_color(0xF800).is_ok());
    CHECK(allocations.load() == before);
    CHECK(client->sequence() == 2041);
    CHECK(client->mouse_report().x == 0 && client->mouse_report().y == 0);
}

void test_connect_failures() {
    tavro::ResultCode error{};
    // Names that fail without a lookup: no query leaves the machine.
    CHECK(!tavro::Client::connect("[not-an-address]", 1, "1", error) && error == tavro::ResultCode::socket_creation);
    CHECK(!tavro::Client::connect(std::string_view("127.0.0.1\0x", 11), 1, "1", error) &&
          error == tavro::ResultCode::socket_creation);
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

tavro::PhysicalReport numbered_report(int number) {
    tavro::PhysicalReport report{};
    report.mouse.x = static_cast<std::int16_t>(number);
    return report;
}

// The queue on one thread: first in, first out; full at its capacity; and back
// to its first slot whenever it is found empty at the start of a page, so its
// resident memory stays as small as its longest backlog.
void test_report_ring() {
    constexpr std::size_t capacity = 1024;
    tavro::ReportRing ring(capacity);
    CHECK(ring.front() == nullptr);
    for (std::size_t i = 0; i < capacity; ++i) CHECK(ring.push(numbered_report(static_cast<int>(i))));
    CHECK(!ring.push(numbered_report(-1)));  // full: refused, nothing overwritten
    const tavro::PhysicalReport* first_slot = ring.front();
    bool in_order = true;
    for (std::size_t i = 0; i < capacity; ++i) {
        const tavro::PhysicalReport* report = ring.front();
        in_order = in_order && report && report->mouse.x == static_cast<std::int16_t>(i);
        ring.pop();
    }
    CHECK(in_order && ring.front() == nullptr);

    // Emptied at a page boundary (index 1024 + 256): the next report goes to the first slot.
    for (std::size_t i = 0; i < tavro::ReportRing::slots_per_page; ++i) {
        CHECK(ring.push(numbered_report(1)));
        ring.front();
        ring.pop();
    }
    CHECK(ring.push(numbered_report(7)));
    CHECK(ring.front() == first_slot && ring.front()->mouse.x == 7);
    ring.pop();

    // A restart the consumer has not seen yet takes nothing from the capacity.
    for (std::size_t i = 1; i < tavro::ReportRing::slots_per_page; ++i) {
        CHECK(ring.push(numbered_report(1)));
        ring.front();
        ring.pop();
    }
    std::size_t accepted = 0;
    while (accepted <= capacity && ring.push(numbered_report(static_cast<int>(accepted)))) ++accepted;
    CHECK(accepted == capacity);
    in_order = true;
    for (std::size_t i = 0; i < capacity; ++i) {
        const tavro::PhysicalReport* report = ring.front();
        in_order = in_order && report && report->mouse.x == static_cast<std::int16_t>(i);
        if (i == 0) in_order = in_order && report == first_slot;
        ring.pop();
    }
    CHECK(in_order && ring.front() == nullptr);
}

// Bytes waiting in the receive queue of the socket bound to `port`, from
// /proc/net/udp; -1 when no such socket is listed.
long queued_bytes(std::uint16_t port) {
    std::FILE* table = std::fopen("/proc/net/udp", "r");
    if (!table) return -1;
    char line[512];
    long queued = -1;
    while (std::fgets(line, sizeof line, table)) {
        unsigned local_port = 0;
        unsigned long rx = 0;
        if (std::sscanf(line, " %*u: %*x:%x %*x:%*x %*x %*x:%lx", &local_port, &rx) == 2 && local_port == port) {
            queued = static_cast<long>(rx);
        }
    }
    std::fclose(table);
    return queued;
}

// Sends `count` numbered reports (x = number) in bursts small enough for the
// socket's buffer, each once the listener has taken the one before, so none is
// lost to a listener that is slow to be scheduled.
void send_numbered(int fd, std::uint16_t port, int count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (int number = 0; number < count;) {
        for (int burst = 0; burst < 50 && number < count; ++burst, ++number) {
            unsigned char report[20] = {0, 0, static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8)};
            ::sendto(fd, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        for (int wait = 0; wait < 2000 && queued_bytes(port) != 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool wait_until(const std::function<bool()>& condition) {
    for (int wait = 0; wait < 5000; ++wait) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Waits (a bounded time) for every delivery thread that was let go of.
bool join_handed_over() {
    for (int i = 0; i < 100; ++i) {
        if (tavro::Listener::wait_for_handed_over(std::chrono::milliseconds(50))) return true;
    }
    return false;
}

struct Recorder {
    std::mutex mutex;
    std::vector<int> numbers;
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};  // deliver waits while this is set
    std::atomic<int> finished{0};
    std::atomic<int> released{0};
    tavro::Listener* stop_inside = nullptr;  // stopped from inside the first delivery

    static bool deliver(void* context, tavro::ReportQueue& queue) {
        auto* r = static_cast<Recorder*>(context);
        ++r->calls;
        while (r->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (queue.running()) {
            const tavro::PhysicalReport* report = queue.front();
            if (!report) break;
            {
                std::lock_guard lock(r->mutex);
                r->numbers.push_back(static_cast<std::uint16_t>(report->mouse.x));
            }
            queue.pop();
            if (r->stop_inside) r->stop_inside->stop_receiving();  // must not wait for its own thread
        }
        return true;
    }
    tavro::ReportSink sink() {
        return {this, deliver, [](void* c) { ++static_cast<Recorder*>(c)->finished; },
                [](void* c) { ++static_cast<Recorder*>(c)->released; }};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return numbers.size();
    }
};

// A receive is ended by wake() from another thread, long before its time-out,
// and every later receive returns at once.
void test_listening_socket_wakes() {
    const std::uint16_t port = free_port();
    auto socket = tavro::platform::ListeningSocket::bind_any(port, 10'000);
    CHECK(socket.has_value());
    if (!socket) return;
    std::array<std::uint8_t, 32> buffer{};
    tavro::platform::DatagramSlot slot{buffer, 0};
    std::atomic<bool> returned{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        CHECK(socket->receive_batch({&slot, 1}) == 0);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHECK(!returned.load());
    socket->wake();
    receiver.join();
    CHECK(socket->receive_batch({&slot, 1}) == 0);
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
}

void test_listener_receives_while_its_delivery_is_held_up() {
    EchoBox sender;  // only its socket is used, to send from
    const std::uint16_t port = free_port();
    Recorder recorder;
    recorder.hold = true;
    tavro::Listener::StartError start_error{};
    auto listener = tavro::Listener::start(port, recorder.sink(), &start_error);
    CHECK(listener.has_value());
    if (!listener) return;
    constexpr int count = 1000;  // far beyond what the socket's own buffer holds
    send_numbered(sender.fd, port, count);
    CHECK(wait_until([&] { return recorder.calls.load() > 0; }));
    CHECK(recorder.count() == 0);
    // The receiver took the socket over from the held-up delivery thread and drained it.
    CHECK(queued_bytes(port) == 0);
    recorder.hold = false;
    CHECK(wait_until([&] { return recorder.count() == count; }));
    {
        std::lock_guard lock(recorder.mutex);
        bool in_order = recorder.numbers.size() == count;
        for (int i = 0; in_order && i < count; ++i) in_order = recorder.numbers[i] == i;
        CHECK(in_order);
    }
    // A second listener on the taken port fails and leaves its sink unused.
    Recorder other;
    CHECK(!tavro::Listener::start(port, other.sink(), &start_error));
    CHECK(start_error == tavro::Listener::StartError::socket && other.released.load() == 0);

    const auto started = std::chrono::steady_clock::now();
    listener->stop_receiving();
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(1));
    CHECK(listener->wait_for_delivery(std::chrono::seconds(5)));
    CHECK(recorder.finished.load() == 1 && recorder.released.load() == 0);
    listener.reset();
    CHECK(recorder.released.load() == 1);
    // The port was free as soon as stop_receiving() returned.
    auto again = tavro::Listener::start(port, other.sink(), &start_error);
    CHECK(again.has_value());
    // Let go without waiting, its delivery thread is handed over: the sink is
    // used until that thread ends, and released once it has been joined.
    again.reset();
    CHECK(join_handed_over());
    CHECK(other.finished.load() == 1 && other.released.load() == 1);
}

void test_listener_stops_from_its_own_delivery() {
    EchoBox sender;
    const std::uint16_t port = free_port();
    Recorder recorder;
    tavro::Listener::StartError start_error{};
    auto listener = tavro::Listener::start(port, recorder.sink(), &start_error);
    CHECK(listener.has_value());
    if (!listener) return;
    recorder.stop_inside = &*listener;
    send_numbered(sender.fd, port, 3);
    CHECK(wait_until([&] { return recorder.finished.load() == 1; }));  // ended on its own
    CHECK(recorder.count() == 1);                                    // nothing after the stop
    CHECK(!listener->running());
    listener.reset();  // handed over, or joined at once when it has ended already
    CHECK(join_handed_over());
    CHECK(recorder.released.load() == 1);
}
// Memory that runs out as a listener starts: a thrown std::bad_alloc, caught
// inside, becomes an error value; nothing stays open and the sink is unused.
void test_listener_start_without_memory() {
    const std::uint16_t port = free_port();
    Recorder recorder;
    tavro::Listener::StartError start_error{};
    allocations_fail = true;
    auto listener = tavro::Listener::start(port, recorder.sink(), &start_error);
    allocations_fail = false;
    CHECK(!listener.has_value());
    CHECK(start_error == tavro::Listener::StartError::thread);
    CHECK(recorder.released.load() == 0 && recorder.calls.load() == 0);
    auto again = tavro::Listener::start(port, recorder.sink(), &start_error);  // the port was let go
    CHECK(again.has_value());
    if (!again) return;
    again->stop_receiving();
    CHECK(again->wait_for_delivery(std::chrono::seconds(5)));
}

// An interpreter that finalizes ends a thread asking for its lock with
// pthread_exit, which unwinds the thread's stack, the listener's frames
// included, with the unwinder glibc loads (libgcc_s). Where the C++ runtime's
// personality routine was bound to another unwinder, that crashed the process.
struct EndedByItsHost {
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};  // set by a destructor the unwinding runs
    std::atomic<int> finished{0};

    struct NoteUnwinding {
        std::atomic<bool>& unwound;
        ~NoteUnwinding() { unwound = true; }
    };
    static bool deliver(void* context, tavro::ReportQueue&) {
        auto* ended = static_cast<EndedByItsHost*>(context);
        NoteUnwinding note{ended->unwound};
        ended->entered = true;
        pthread_exit(nullptr);
    }
    tavro::ReportSink sink() {
        return {this, deliver, [](void* c) { ++static_cast<EndedByItsHost*>(c)->finished; }, [](void*) {}};
    }
};

// Last: the ended delivery thread is handed over for good, so nothing may
// wait for every handed-over thread after it.
void test_listener_outlives_a_delivery_thread_its_host_ended() {
    EchoBox sender;
    const std::uint16_t port = free_port();
    static EndedByItsHost ended;  // the listener's state keeps using it: it outlives the test
    tavro::Listener::StartError start_error{};
    auto listener = tavro::Listener::start(port, ended.sink(), &start_error);
    CHECK(listener.has_value());
    if (!listener) return;
    send_numbered(sender.fd, port, 1);
    CHECK(wait_until([&] { return ended.unwound.load(); }));
    CHECK(ended.entered.load() && ended.finished.load() == 0);
    listener->stop_receiving();
    listener.reset();
    // The receiver stopped and freed the port, though its partner never came back.
    Recorder recorder;
    auto again = tavro::Listener::start(port, recorder.sink(), &start_error);
    CHECK(again.has_value());
    if (!again) return;
    again->stop_receiving();
    CHECK(again->wait_for_delivery(std::chrono::seconds(5)));  // so it is joined, not handed over
}
}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail.load()) throw std::bad_alloc();
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
    test_parse_mac();
    test_parse_ipv4();
    test_keyboard_rules();
    test_exchange_allocates_nothing();
    test_connect_failures();
    test_report_ring();
    test_listening_socket_wakes();
    test_listener_receives_while_its_delivery_is_held_up();
    test_listener_stops_from_its_own_delivery();
    test_listener_start_without_memory();
    test_listener_outlives_a_delivery_thread_its_host_ended();
    if (failures) {
        std::fprintf(stderr, "%d failed\n", failures);
        return 1;
    }
    std::printf("core tests passed (%ld heap allocations in all, none in the exchanges)\n", allocations.load());
    return 0;
}
