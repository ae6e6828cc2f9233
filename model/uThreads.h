#pragma once

#include "model/uTrace.h"

#include <atomic>
#include <memory>
#include <sched.h>
#include <thread>
#include <utility>

namespace vastrel {

// Where a thread about to start runs first: on another processor than its starter's, when
// the starter may run on more than one. A new thread otherwise often waits for its starter's
// processor while another one idles; on virtual machines for milliseconds.
class cThreadPlacement {
public:
    // Taken on the starting thread.
    cThreadPlacement();
    // Keeps the new thread off the starter's processor until it releases itself.
    void moveAside(std::thread::native_handle_type thread) const;
    // On the new thread: lets it run wherever its starter could.
    void release() const;

private:
    cpu_set_t m_allowed;
    int m_starterProcessor = -1;
};

// A thread running `work`, started beside the caller (see cThreadPlacement); once running it
// goes wherever the system puts it. Its trace lines go where the caller's go.
template <class Work> std::jthread startBeside(Work work) {
    struct Start {
        cThreadPlacement placement;
        std::atomic<bool> placed = false;
    };
    const auto start = std::make_shared<Start>();
    std::jthread thread([start, sink = currentTraceSink(), work = std::move(work)]() mutable {
        const cTraceScope traced(sink);
        // Released after moveAside, which would otherwise undo the release. A spin, as going
        // to sleep would cost the wake-up the placement saves; moveAside comes right away.
        while (!start->placed.load(std::memory_order_acquire))
            std::this_thread::yield();
        start->placement.release();
        work();
    });
    start->placement.moveAside(thread.native_handle());
    start->placed.store(true, std::memory_order_release);
    return thread;
}

} // namespace vastrel
