#include "monitor/listener.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <vector>

namespace tavro {
namespace {

// Threads stopped from inside their own delivery, waiting to be joined.
std::mutex self_stopped_mutex;
std::vector<std::thread> self_stopped;

void listen(std::shared_ptr<std::atomic<bool>> running, platform::UdpSocket socket, ReportSink sink) {
    sink.begin(sink.context);
    std::array<std::uint8_t, 1024> buffer{};
    while (running->load()) {
        const auto received = socket.receive(buffer);
        if (!received) continue;  // the time-out, or any error: look at the flag again
        // A longer datagram is read from the start that fitted; past 20 bytes nothing counts.
        const std::size_t length = std::min(*received, buffer.size());
        const auto report = decode_report(std::span<const std::uint8_t>(buffer.data(), length));
        if (!report) continue;
        if (!sink.deliver(sink.context, *report, *running)) break;
    }
    // In this order: the flag's share, the socket, then the sink.
    running.reset();
    socket.close();
    sink.release(sink.context);
}

}  // namespace

std::optional<Listener> Listener::start(std::uint16_t port, ReportSink sink, StartError* error) {
    auto socket = platform::UdpSocket::bind_any(port);
    if (!socket || !socket->set_receive_timeout(receive_timeout_ms)) {
        sink.release(sink.context);
        if (error) *error = StartError::socket;
        return std::nullopt;
    }
    try {
        auto running = std::make_shared<std::atomic<bool>>(true);
        std::thread thread(listen, running, std::move(*socket), sink);
        return Listener(std::move(running), std::move(thread));
    } catch (...) {
        // No thread started (or memory ran out first), so nothing else holds
        // the socket or the sink.
        sink.release(sink.context);
        if (error) *error = StartError::thread;
        return std::nullopt;
    }
}

void Listener::stop() {
    if (running_) running_->store(false);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        std::lock_guard lock(self_stopped_mutex);
        self_stopped.push_back(std::move(thread_));
    } else {
        thread_.join();
    }
}

void Listener::join_self_stopped() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(self_stopped_mutex);
        threads.swap(self_stopped);
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(self_stopped_mutex);
            self_stopped.push_back(std::move(thread));  // still inside its delivery: not this time
        } else {
            thread.join();
        }
    }
}

}  // namespace tavro
