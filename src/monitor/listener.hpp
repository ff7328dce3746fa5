// The monitor's listener: one UDP socket and two threads. The delivery thread
// hands reports to a sink, in order, and may wait as long as the sink does.
// While it keeps up with a sparse stream it reads the socket itself, so that a
// report wakes one thread, not two. Once it has been held up for a moment, or
// the stream is dense, the receiver reads the socket instead: it takes
// datagrams in batches, decodes them and queues the reports, and waits for
// nothing but its socket. No Python here: the module supplies the sink.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "monitor/report.hpp"
#include "platform/net.hpp"

namespace tavro {

class ReportRing;
struct ListenerState;

// The delivery thread's view of the reports to deliver: those it received
// itself, then those the receiver queued after them.
class ReportQueue {
public:
    ReportQueue(ReportRing& ring, const std::atomic<bool>& running) : ring_(ring), running_(running) {}

    // The oldest report not yet delivered, or nullptr when none is waiting.
    const PhysicalReport* front();
    void pop();
    // False once a stop has begun: nothing more is to be delivered.
    bool running() const { return running_.load(std::memory_order_acquire); }

    // For the delivery thread, with nothing waiting: room for the reports it
    // receives itself, then how many it put there.
    std::span<PhysicalReport> own_space() { return own_; }
    void set_own(std::size_t count) { own_count_ = count, own_next_ = 0; }

private:
    ReportRing& ring_;
    const std::atomic<bool>& running_;
    std::array<PhysicalReport, platform::ListeningSocket::max_batch> own_;
    std::size_t own_count_ = 0;
    std::size_t own_next_ = 0;
};

// Where reports go.
struct ReportSink {
    void* context;
    // On the delivery thread whenever reports are queued: delivers them in
    // order until none is left or the queue stops running. False ends the
    // delivery thread.
    bool (*deliver)(void* context, ReportQueue& queue);
    // On the delivery thread, last, when it ends by returning (it may also be
    // ended by its host from inside `deliver`, and then this never runs).
    // When `deliver` returned false, the receiver has been stopped too.
    void (*finish)(void* context);
    // Frees `context` and touches nothing else: on the thread that destroys
    // the listener, once its threads have been joined.
    void (*release)(void* context);
};

class Listener {
public:
    static constexpr std::uint32_t receive_timeout_ms = 100;
    // Reports queued between the two threads; newer ones are dropped while it is full.
    static constexpr std::size_t queue_capacity = 65536;

    enum class StartError { socket, thread };

    // Binds 0.0.0.0:port and starts both threads. On failure nothing stays
    // open and the sink is not used: its context is still the caller's.
    static std::optional<Listener> start(std::uint16_t port, ReportSink sink, StartError* error);

    Listener(Listener&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Stops receiving (see stop_receiving) and lets go of the delivery thread
    // without waiting for it: joined at once if it has ended, otherwise later,
    // by join_ended() or wait_for_handed_over(). The sink stays in use until
    // then, and is released after.
    ~Listener();

    bool running() const;

    // Clears the running flag and wakes both threads; waits for neither.
    void request_stop();

    // request_stop(), then waits for the receiver, which waits for nothing
    // but its socket (and for the delivery thread to leave a receive, which
    // the stop ends at once) and closes it as it ends: the port is free on return.
    // The delivery thread delivers nothing more and ends once a delivery
    // under way returns. Safe from any thread, the listener's own included.
    void stop_receiving();

    // Waits at most `timeout` for the delivery thread to end; true once it
    // has ended and been joined. Never waits for the calling thread itself.
    bool wait_for_delivery(std::chrono::milliseconds timeout);

    // True on any listener's delivery thread.
    static bool on_delivery_thread();

    // Joins the handed-over delivery threads that have ended; waits for none.
    static void join_ended();

    // Waits at most `timeout` for a handed-over delivery thread to end, and
    // joins those that have. True when none is left but the caller's own.
    static bool wait_for_handed_over(std::chrono::milliseconds timeout);

    // Calls `visit` with the sink context of every listener not yet destroyed
    // (handed over, or inherited through fork(), included), newest first,
    // under the registry's lock: `visit` may neither start nor end a listener.
    // Each context stays valid while its listener is held.
    static void for_each_sink(void (*visit)(void* context, void* argument), void* argument);

private:
    explicit Listener(ListenerState* state) : state_(state) {}

    ListenerState* state_;  // owned; handed over by the destructor while its delivery thread runs
};

}  // namespace tavro
