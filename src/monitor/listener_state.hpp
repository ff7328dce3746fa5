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

    // The delivery thread sleeps on `wake` while the queue is empty, and says
    // on `ended` that it has ended.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::atomic<bool> delivery_sleeping{false};
    std::atomic<bool> delivery_ended{false};

    std::thread receiver;
    std::thread delivery;
};

}  // namespace tavro
