// Tests of the Python-free core, in C++: parsers, report rules, the exchange
// (with a count of heap allocations) and the listener's stop paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "monitor/listener.hpp"

namespace {

std::atomic<long> allocations{0};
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

struct Counter {
    std::atomic<int> begun{0};
    std::atomic<int> delivered{0};
    std::atomic<int> released{0};
    tavro::Listener* stop_inside = nullptr;  // stop from inside the first delivery
};

void test_listener() {
    Counter counter;
    tavro::ReportSink sink{
        &counter,
        [](void* context) { ++static_cast<Counter*>(context)->begun; },
        [](void* context, const tavro::PhysicalReport& report, const std::atomic<bool>&) {
            auto* c = static_cast<Counter*>(context);
            CHECK(report.mouse.x == -1 && report.keyboard.data[9] == 9);
            ++c->delivered;
            if (c->stop_inside) c->stop_inside->stop();  // must not wait for its own thread
            return true;
        },
        [](void* context) { ++static_cast<Counter*>(context)->released; },
    };
    EchoBox sender;  // only its socket is used, to send from
    const std::uint16_t port = free_port();
    tavro::Listener::StartError start_error{};
    auto listener = tavro::Listener::start(port, sink, &start_error);
    CHECK(listener.has_value());
    if (!listener) return;
    counter.stop_inside = &*listener;
    unsigned char report[20] = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (int i = 0; i < 50 && counter.released.load() == 0; ++i) {
        ::sendto(sender.fd, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::sendto(sender.fd, report, 19, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CHECK(counter.begun.load() == 1);
    CHECK(counter.delivered.load() == 1);  // stopped inside the first delivery
    CHECK(counter.released.load() == 1);   // and the thread released its sink on its own
    listener.reset();
    tavro::Listener::join_self_stopped();  // the thread that stopped itself is waited for here

    // A second listener on a taken port fails and releases its sink at once.
    auto first = tavro::Listener::start(port, sink, &start_error);
    Counter other;
    tavro::ReportSink other_sink{&other, sink.begin, sink.deliver, sink.release};
    auto second = tavro::Listener::start(port, other_sink, &start_error);
    CHECK(first.has_value() && !second.has_value());
    CHECK(start_error == tavro::Listener::StartError::socket && other.released.load() == 1);
    CHECK(other.begun.load() == 0);  // no thread: nothing began
    const auto started = std::chrono::steady_clock::now();
    first.reset();  // stops and waits: at most one receive time-out
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(1));
}

}  // namespace

void* operator new(std::size_t size) {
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
    test_listener();
    if (failures) {
        std::fprintf(stderr, "%d failed\n", failures);
        return 1;
    }
    std::printf("core tests passed (%ld heap allocations in all, none in the exchanges)\n", allocations.load());
    return 0;
}
