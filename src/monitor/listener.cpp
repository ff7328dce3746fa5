#include "monitor/listener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "monitor/drops.hpp"
#include "monitor/listener_registry.hpp"
#include "monitor/listener_state.hpp"
#include "monitor/report_ring.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"

namespace tavro {

const PhysicalReport* ReportQueue::front() { return own_next_ < own_count_ ? &own_[own_next_] : ring_.front(); }

void ReportQueue::pop() {
    if (own_next_ < own_count_) {
        ++own_next_;
    } else {
        ring_.pop();
    }
}

namespace {

using Reader = ListenerState::Reader;

thread_local bool is_delivery_thread = false;

// Clears the running flag and wakes both threads, once; from any thread.
void begin_stop(ListenerState& state) {
    if (!state.running.exchange(false)) return;
    {
        std::lock_guard lock(state.socket_mutex);
        if (!state.socket_closed) state.socket.wake();
    }
    std::lock_guard lock(state.mutex);
    state.wake.notify_one();
    state.receiver_wake.notify_one();
}

// Called by the receiver after it queued reports.
void wake_delivery(ListenerState& state) {
    // Pairs with the fence in sleep_until_queued: either the delivery thread
    // sees the new reports before it sleeps, or this sees it sleeping.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (state.delivery_sleeping.load(std::memory_order_relaxed)) {
        std::lock_guard lock(state.mutex);
        state.wake.notify_one();
    }
}

// A stream whose datagrams come less than `dense_gap` apart, on average since
// the last receive, is dense (above 50 kHz); when a receive took less than a
// full batch of it, the receiver pauses for `gathering_pause` before the next,
// so the socket gathers a batch meanwhile. Measured over the pause too, so a
// pause alone never makes a slow stream look dense.
constexpr auto dense_gap = std::chrono::microseconds(20);
constexpr auto gathering_pause = std::chrono::microseconds(30);

// Whether `received` datagrams, `since` the last receive that took any, are of a dense stream.
bool is_dense(std::size_t received, std::chrono::steady_clock::duration since) {
    return received > 0 && since < dense_gap * received;
}
// Through a long burst of full batches, the delivery thread is still woken this often.
constexpr std::size_t wake_at_least_every = 4096;

// While the queue is full the receiver stops taking datagrams, where the
// system counts the ones it drops for a full socket buffer: receiving a report
// only to drop it would take the processor from the delivery thread, which is
// already behind; the system drops the newer ones at no cost here. It looks
// again after each `full_queue_pause`, and takes datagrams again once the queue
// is half empty.
constexpr auto full_queue_pause = std::chrono::milliseconds(1);

// While the delivery thread reads the socket itself, the receiver looks now
// and then whether it has been away from its receive since the look before
// (in a callback, or waiting for the interpreter lock): then the receiver
// reads the socket instead, and what came meanwhile waits in the socket's
// buffer (6 ms of an 8 kHz stream are 48 reports). It looks again after
// `look_after_away` when it found the delivery thread away, otherwise after
// `look_after_receiving`: a look is a wake-up on the processor the stream
// needs, and looking every millisecond showed in the tail of a 1 kHz stream
// on one processor.
constexpr auto look_after_away = std::chrono::milliseconds(1);
constexpr auto look_after_receiving = std::chrono::milliseconds(5);
// Looks that find the delivery thread waiting in the same receive before the
// receiver stops looking until that receive ends with reports: an idle
// monitor wakes for nothing but the receive's time-out. Fewer than a
// receive's time-out holds, so that a silent stream parks it.
constexpr unsigned idle_looks_before_parking = 10;

// Datagrams as the listener receives them: a datagram of 20 bytes or more is
// a report, and only its first 20 bytes are read.
struct Batch {
    static constexpr std::size_t slot_bytes = 32;
    std::array<std::array<std::uint8_t, slot_bytes>, platform::ListeningSocket::max_batch> buffers;
    std::array<platform::DatagramSlot, platform::ListeningSocket::max_batch> slots;
    std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();

    Batch() {
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = buffers[i];
    }
    std::optional<PhysicalReport> report(std::size_t i) const {
        const std::size_t length = std::min(slots[i].length, slot_bytes);
        return decode_report(std::span<const std::uint8_t>(buffers[i].data(), length));
    }
};

// The receiver's wait while the delivery thread reads the socket: true once
// the socket is the receiver's to read, false once the listener stops.
bool wait_for_the_socket(ListenerState& state) {
    std::unique_lock lock(state.mutex);
    std::uint64_t receives_seen = state.delivery_receives;
    bool away_seen = false;  // the delivery thread was away from its receive at the last look
    unsigned idle_looks = 0;
    for (;;) {
        if (!state.running.load(std::memory_order_acquire)) return false;
        if (state.reader == Reader::receiver) return true;
        const bool same_receive = state.delivery_receives == receives_seen;
        if (!state.delivery_receiving && away_seen && same_receive) {
            state.reader = Reader::receiver;  // held up since the last look
            return true;
        }
        idle_looks = state.delivery_receiving && same_receive ? idle_looks + 1 : 0;
        away_seen = !state.delivery_receiving;
        receives_seen = state.delivery_receives;
        if (idle_looks < idle_looks_before_parking) {
            state.receiver_wake.wait_for(lock, away_seen ? look_after_away : look_after_receiving);
            continue;
        }
        state.receiver_parked = true;
        state.receiver_wake.wait(lock, [&] { return !state.receiver_parked || !state.running.load(); });
        state.receiver_parked = false;
        idle_looks = 0;
        away_seen = false;
        receives_seen = state.delivery_receives;
    }
}

// The receiver, after a batch that drained the socket of a sparse stream:
// gives the socket back to a delivery thread that has delivered everything.
bool hand_back_if_wanted(ListenerState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.delivery_wants_socket) return false;
    state.delivery_wants_socket = false;
    state.reader = Reader::delivery;
    state.wake.notify_one();
    return true;
}

// The receiver, as it ends: the delivery thread leaves a receive of its own
// at once once the stop has woken the socket, and only then may it close.
void wait_until_the_delivery_thread_leaves_the_socket(ListenerState& state) {
    std::unique_lock lock(state.mutex);
    state.receiver_wake.wait(lock, [&] { return !state.delivery_receiving; });
}

// The receiver, while the socket is its to read: never takes a lock that
// another thread holds for long, and never waits for the delivery thread.
void receive_reports(ListenerState& state) {
    Batch batch;
    auto& slots = batch.slots;
    Drops drops(state.socket, state.port);
    bool has_socket = false;
    bool waiting_for_room = false;
    std::size_t unwoken = 0;  // reports queued since the delivery thread was last woken
    while (state.running.load(std::memory_order_acquire)) {
        if (!has_socket) {
            if (!wait_for_the_socket(state)) break;
            has_socket = true;
            batch.last_received = std::chrono::steady_clock::now();
        }
        if (waiting_for_room) {
            if (state.ring.queued() > state.ring.capacity() / 2) {
                std::this_thread::sleep_for(full_queue_pause);
                continue;
            }
            waiting_for_room = false;
        }
        const std::size_t received = state.socket.receive_batch(slots);
        const auto now = std::chrono::steady_clock::now();
        const bool dense = is_dense(received, now - batch.last_received);
        if (received > 0) batch.last_received = now;
        // Said before anything newer is queued, so the line precedes the
        // reports delivered after the gap.
        drops.report_if_over(state.ring.queued());
        std::size_t queued = 0;
        for (std::size_t i = 0; i < received; ++i) {
            const auto report = batch.report(i);
            if (!report) continue;
            if (state.ring.push(*report)) {
                ++queued;
            } else if (drops.one_more()) {
                waiting_for_room = true;
            }
        }
        // The delivery thread is woken once the socket is drained (a short
        // batch), not between full batches: woken in the middle of a burst it
        // would take the processor from the receiver while the socket fills.
        unwoken += queued;
        if (unwoken > 0 && (received < slots.size() || waiting_for_room || unwoken >= wake_at_least_every)) {
            wake_delivery(state);
            unwoken = 0;
        }
        // The socket drained, of a sparse stream: back to a delivery thread
        // that has caught up, which then reads it itself. Not while more than
        // one datagram comes at a time, so that a dense stream whose receiver
        // was kept waiting does not change hands at every batch.
        if (received <= 1 && !waiting_for_room && hand_back_if_wanted(state)) {
            has_socket = false;
            continue;
        }
        // A dense stream, taken faster than it comes: without a pause the receiver
        // and the delivery thread would wake for every few reports, and spend
        // more on waking than on reports. With it they wake once per batch; the
        // socket's buffer holds a few hundred datagrams meanwhile. A sparse
        // stream is taken at once, without the pause's latency.
        if (dense && received < slots.size() && !waiting_for_room) std::this_thread::sleep_for(gathering_pause);
    }
    drops.report();
    wait_until_the_delivery_thread_leaves_the_socket(state);
    std::lock_guard lock(state.socket_mutex);
    state.socket.close();
    state.socket_closed = true;
}

// Sleeps until a report is queued, the socket is handed back, or the listener stops.
void sleep_until_queued(ListenerState& state, std::unique_lock<std::mutex>& lock) {
    state.delivery_sleeping.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    state.wake.wait(lock, [&] {
        return state.ring.front() != nullptr || state.reader == Reader::delivery ||
               !state.running.load(std::memory_order_acquire);
    });
    state.delivery_sleeping.store(false, std::memory_order_relaxed);
}

// The delivery thread, with nothing left to deliver: receives on the socket
// when it is this thread's to read, and otherwise asks for it back and sleeps
// until reports are queued or it is handed back. True when reports wait.
bool wait_for_reports(ListenerState& state, ReportQueue& queue, Batch& batch) {
    {
        std::unique_lock lock(state.mutex);
        if (!state.running.load(std::memory_order_acquire)) return false;
        if (state.ring.front() != nullptr) return true;  // queued before the socket came back
        if (state.reader != Reader::delivery) {
            state.delivery_wants_socket = true;
            sleep_until_queued(state, lock);
            return state.ring.front() != nullptr;
        }
        state.delivery_receiving = true;
    }
    const std::size_t received = state.socket.receive_batch(batch.slots);
    const auto now = std::chrono::steady_clock::now();
    const bool dense = is_dense(received, now - batch.last_received);
    if (received > 0) batch.last_received = now;
    std::span<PhysicalReport> own = queue.own_space();
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < received; ++i) {
        if (const auto report = batch.report(i)) own[decoded++] = *report;
    }
    queue.set_own(decoded);
    bool wake_receiver = false;
    {
        std::lock_guard lock(state.mutex);
        state.delivery_receiving = false;
        ++state.delivery_receives;
        if (!state.running.load(std::memory_order_acquire)) {
            wake_receiver = true;  // it may be waiting to close the socket
        } else if (dense || received == batch.slots.size()) {
            // A dense stream is the receiver's, which takes it in batches
            // without waking for every few reports; it starts on the rest
            // while these are delivered.
            state.reader = Reader::receiver;
            state.receiver_parked = false;
            wake_receiver = true;
        } else if (decoded > 0 && state.receiver_parked) {
            state.receiver_parked = false;  // looking again, in case these reports hold this thread up
            wake_receiver = true;
        }
    }
    if (wake_receiver) state.receiver_wake.notify_one();
    return decoded > 0;
}

// The delivery thread. Its host may end it from inside the sink's deliver
// (an interpreter ends foreign threads that way while it finalizes), unwinding
// this frame: nothing here may need a destructor that touches the host.
void deliver_reports(ListenerState& state) {
    is_delivery_thread = true;
    Batch batch;
    ReportQueue queue(state.ring, state.running);
    bool keep_delivering = true;
    while (keep_delivering && state.running.load(std::memory_order_acquire)) {
        if (queue.front() == nullptr && !wait_for_reports(state, queue, batch)) continue;
        keep_delivering = state.sink.deliver(state.sink.context, queue);
    }
    if (!keep_delivering) begin_stop(state);  // the receiver ends too, and frees the port
    state.sink.finish(state.sink.context);
    // In a child of fork() that this thread forked in, the locks may be held
    // by threads that no longer exist, and nobody waits for this thread.
    if (state.forked.load()) return;
    {
        std::lock_guard lock(state.mutex);
        state.delivery_ended.store(true);
        state.ended.notify_all();
    }
    ListenerRegistry& r = listener_registry();
    std::lock_guard lock(r.mutex);
    r.delivery_ended.notify_all();
}

// Joins a state's threads and frees it, with its sink; its delivery thread has ended.
void destroy(ListenerState* state) {
    if (state->receiver.joinable()) state->receiver.join();
    if (state->delivery.joinable()) state->delivery.join();
    {
        ListenerRegistry& r = listener_registry();
        std::lock_guard lock(r.mutex);
        r.live.erase(std::remove(r.live.begin(), r.live.end(), state), r.live.end());
    }
    state->sink.release(state->sink.context);
    delete state;
}

bool is_own_delivery_thread(const ListenerState& state) {
    return state.delivery.get_id() == std::this_thread::get_id();
}

}  // namespace

std::optional<Listener> Listener::start(std::uint16_t port, ReportSink sink, StartError* error) {
    auto socket = platform::ListeningSocket::bind_any(port, receive_timeout_ms);
    if (!socket) {
        if (error) *error = StartError::socket;
        return std::nullopt;
    }
    std::unique_ptr<ListenerState> state;
    try {
        state = std::make_unique<ListenerState>(port, std::move(*socket), sink);
    } catch (...) {
        if (error) *error = StartError::thread;  // memory ran out before any thread could start
        return std::nullopt;
    }
    // Registered and started under the registry's lock, so a fork() meanwhile
    // finds it with both threads or with none.
    ListenerRegistry& r = listener_registry();
    std::lock_guard lock(r.mutex);
    try {
        r.live.reserve(r.live.size() + 1);
        const platform::NewThreadsTakeNoSignals signals_stay_with_the_program;
        state->receiver = std::thread(receive_reports, std::ref(*state));
        state->delivery = std::thread(deliver_reports, std::ref(*state));
    } catch (...) {
        begin_stop(*state);
        if (state->receiver.joinable()) state->receiver.join();
        // The sink was never used: its context stays the caller's.
        if (error) *error = StartError::thread;
        return std::nullopt;
    }
    r.live.push_back(state.get());
    return Listener(state.release());
}

Listener::~Listener() {
    if (!state_ || state_->forked.load()) return;  // a parent's listener, inherited: left alone
    stop_receiving();
    ListenerState* state = std::exchange(state_, nullptr);
    if (state->delivery_ended.load() && !is_own_delivery_thread(*state)) {
        destroy(state);
        return;
    }
    ListenerRegistry& r = listener_registry();
    std::lock_guard lock(r.mutex);
    r.handed_over.push_back(state);
}

bool Listener::running() const { return state_ && state_->running.load(); }

void Listener::request_stop() {
    if (state_ && !state_->forked.load()) begin_stop(*state_);
}

void Listener::stop_receiving() {
    if (!state_ || state_->forked.load()) return;
    begin_stop(*state_);
    if (state_->receiver.joinable()) state_->receiver.join();  // it closed the socket as it ended
}

bool Listener::wait_for_delivery(std::chrono::milliseconds timeout) {
    if (!state_ || state_->forked.load()) return true;
    ListenerState& state = *state_;
    if (!state.delivery.joinable()) return true;
    if (is_own_delivery_thread(state)) return false;
    std::unique_lock lock(state.mutex);
    if (!state.ended.wait_for(lock, timeout, [&] { return state.delivery_ended.load(); })) return false;
    lock.unlock();
    state.delivery.join();
    return true;
}

bool Listener::on_delivery_thread() { return is_delivery_thread; }

void Listener::join_ended() {
    std::vector<ListenerState*> ended;
    {
        ListenerRegistry& r = listener_registry();
        std::lock_guard lock(r.mutex);
        auto still_running = [](ListenerState* state) {
            return !state->delivery_ended.load() || is_own_delivery_thread(*state);
        };
        auto split = std::partition(r.handed_over.begin(), r.handed_over.end(), still_running);
        ended.assign(split, r.handed_over.end());
        r.handed_over.erase(split, r.handed_over.end());
    }
    for (ListenerState* state : ended) destroy(state);
}

void Listener::for_each_sink(void (*visit)(void* context, void* argument), void* argument) {
    ListenerRegistry& r = listener_registry();
    std::lock_guard lock(r.mutex);
    for (auto state = r.live.rbegin(); state != r.live.rend(); ++state) visit((*state)->sink.context, argument);
}

bool Listener::wait_for_handed_over(std::chrono::milliseconds timeout) {
    join_ended();
    ListenerRegistry& r = listener_registry();
    auto only_own_left = [&r] {
        return std::all_of(r.handed_over.begin(), r.handed_over.end(),
                           [](ListenerState* state) { return is_own_delivery_thread(*state); });
    };
    {
        std::unique_lock lock(r.mutex);
        if (only_own_left()) return true;
        r.delivery_ended.wait_for(lock, timeout, [&] {
            return std::any_of(r.handed_over.begin(), r.handed_over.end(),
                               [](ListenerState* state) { return state->delivery_ended.load(); });
        });
    }
    join_ended();
    std::lock_guard lock(r.mutex);
    return only_own_left();
}

}  // namespace tavro
