// The monitor's listener: one UDP socket and one thread that hands every
// report to a sink. No Python here: the module supplies the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "monitor/report.hpp"
#include "platform/net.hpp"

namespace tavro {

// Where reports go. All three run on the listener thread: `begin` once before
// the first receive, `deliver` for each report (false ends the listener), and
// `release` last, to let go of `context`. When no thread could be started,
// `release` runs on the starting thread instead and `begin` never ran.
struct ReportSink {
    void* context;
    void (*begin)(void* context);
    bool (*deliver)(void* context, const PhysicalReport& report, const std::atomic<bool>& running);
    void (*release)(void* context);
};

class Listener {
public:
    static constexpr std::uint32_t receive_timeout_ms = 100;

    enum class StartError { socket, thread };

    // Binds 0.0.0.0:port and starts the thread. On failure the sink is
    // released before returning and nothing stays open.
    static std::optional<Listener> start(std::uint16_t port, ReportSink sink, StartError* error);

    Listener(Listener&&) noexcept = default;
    // Stops this listener first, then takes over the other's thread.
    Listener& operator=(Listener&& other) noexcept {
        if (this != &other) {
            stop();
            running_ = std::move(other.running_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Stops and waits: see stop().
    ~Listener() { stop(); }

    bool running() const { return running_ && running_->load(); }

    // Clears the running flag and waits for the thread to end (at most one
    // receive time-out plus a delivery under way). Called on the listener's
    // own thread, from inside a delivery, it cannot wait for itself: the
    // thread ends on its own once the delivery returns, and is waited for by
    // join_self_stopped().
    void stop();

    // Waits for every listener thread that was stopped from its own thread,
    // except the caller's.
    static void join_self_stopped();

private:
    Listener(std::shared_ptr<std::atomic<bool>> running, std::thread thread)
        : running_(std::move(running)), thread_(std::move(thread)) {}

    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
};

}  // namespace tavro
