#include "monitor/listener_registry.hpp"

#include "monitor/listener_state.hpp"
#include "platform/system.hpp"

namespace tavro {
namespace {

void lock_registry_for_fork() { listener_registry().mutex.lock(); }
void unlock_registry_after_fork() { listener_registry().mutex.unlock(); }

// In the child, only the thread that forked lives on. Every inherited
// listener is dead: its socket is closed here (close only: shutting it down
// would stop the parent's listener too) and nothing of it is ever waited for,
// locked or freed. It stays listed among the live, so that the exit hook
// still lets go of what its monitor holds.
void forget_threads_in_child() {
    ListenerRegistry& r = listener_registry();
    for (ListenerState* state : r.live) {
        state->forked.store(true);
        state->running.store(false);
        state->socket.close();  // the parent's threads are not here to close it
        state->socket_closed = true;
    }
    r.handed_over.clear();
    r.mutex.unlock();
}

}  // namespace

ListenerRegistry& listener_registry() {
    static ListenerRegistry* const made = [] {
        auto* r = new ListenerRegistry;
        platform::at_fork(lock_registry_for_fork, unlock_registry_after_fork, forget_threads_in_child);
        return r;
    }();
    return *made;
}

}  // namespace tavro
