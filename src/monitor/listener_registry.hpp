// Every listener of the process, in one registry: the monitors' exit hook
// finds the live ones there, the delivery threads that outlive their owner are
// joined from there, and a child of fork() learns there which listeners it
// inherited. Made on first use and never destroyed: threads it tracks may
// outlive the process's static destructors.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tavro {

struct ListenerState;

struct ListenerRegistry {
    std::mutex mutex;
    std::condition_variable delivery_ended;
    // Every listener state, from its start until it is destroyed; in a child
    // of fork(), also those inherited (marked forked, never destroyed there).
    std::vector<ListenerState*> live;
    // Those whose owner let go while their delivery thread still ran.
    std::vector<ListenerState*> handed_over;
};

// The one registry. Kept consistent across fork(): no thread holds its lock
// while the process is copied.
ListenerRegistry& listener_registry();

}  // namespace tavro
