// What a listener's owner and its two threads share (listener.cpp), and what
// the registry of listeners keeps track of (listener_registry.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "monitor/listener.hpp"
#include "monitor/report_ring.hpp"
#include "platform/net.hpp"

namespace tavro {

// What the owner and the two threads share. It is destroyed only once both
// threads have been joined; a child of fork() never destroys the states it
// inherited (their threads, locks and waiters belong to the parent).
struct ListenerState {
    ListenerState(std::uint16_t port, platform::ListeningSocket socket, ReportSink sink)
        : port(port), socket(std::move(socket)), ring(Listener::queue_capacity), sink(sink) {}

    const std::uint16_t port;
    platform::ListeningSocket socket;
    ReportRing ring;
    const ReportSink sink;
    std::atomic<bool> running{true};
    std::atomic<bool> forked{false};  // set in a child of fork(): nothing here is ours to stop

    // Only the receiver closes the socket, when it ends; a stop wakes it under
    // this lock, so a wake never meets a closed (and perhaps reused) descriptor.
    std::mutex socket_mutex;
    bool socket_closed = false;

    // The delivery thread sleeps on `wake` while nothing is queued and the
    // socket is not its to read, and says on `ended` that it has ended.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::atomic<bool> delivery_sleeping{false};
    std::atomic<bool> delivery_ended{false};

    // Who reads the socket; the rest under `mutex`. The receiver waits on
    // `receiver_wake` while the delivery thread reads it, looking now and then
    // (listener.cpp) whether that thread has been away from its receive since
    // the look before; or parked, without looking, while it has long been
    // waiting in its receive for a stream that stopped.
    enum class Reader : unsigned char { delivery, receiver };
    Reader reader = Reader::delivery;
    bool delivery_receiving = false;   // inside a receive of its own
    std::uint64_t delivery_receives = 0;  // receives it has ended, to tell a new one from the same
    bool delivery_wants_socket = false;   // it has delivered everything and waits for the socket
    bool receiver_parked = false;
    std::condition_variable receiver_wake;

    std::thread receiver;
    std::thread delivery;
};

}  // namespace tavro
