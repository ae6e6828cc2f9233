#pragma once

#include "circle/UCircleFrame.h"
#include "circle/UCircleRenderer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vastrel {

class cCircleWorker;

// Draws frames on a thread of its own, with the helper's help; the caller never waits for a
// picture. A newer frame replaces one still waiting, and stops one being drawn whose
// background it does not share.
class TCircleRenderWorker {
public:
    // Told on the worker's thread of each finished picture.
    using Delivery = std::function<void(std::uint64_t generation, TCirclePicture picture)>;

    // The helper, borrowed, outlives the worker.
    TCircleRenderWorker(cCircleWorker& helper, Delivery deliver);
    // Stops the drawing under way and waits for the thread.
    ~TCircleRenderWorker();
    TCircleRenderWorker(const TCircleRenderWorker&) = delete;
    TCircleRenderWorker& operator=(const TCircleRenderWorker&) = delete;

    void submit(std::uint64_t generation, TCircleFrame frame);

private:
    void run();

    const Delivery m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<std::uint64_t, TCircleFrame>> m_pending;
    // The background key of the frame being drawn; only with m_mutex held.
    std::optional<std::uint64_t> m_drawingKey;
    bool m_stop = false;
    std::atomic<bool> m_cancel = false;
    // Used on the worker's thread only.
    TCircleRenderer m_renderer;
    // Last, so that it starts once the rest is ready.
    std::thread m_thread;
};

} // namespace vastrel
