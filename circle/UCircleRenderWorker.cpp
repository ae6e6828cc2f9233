/*
 * Runs the drawing loop of a background thread that holds at most one waiting frame. A submit puts
 * its frame in the pending slot and wakes the loop, which takes it, renders it without holding the
 * mutex and hands the result to the callback. The mutex guards the slot, the key being drawn and
 * the stop flag, while the cancel flag is atomic because the renderer reads it unlocked.
 */
#include "circle/UCircleRenderWorker.h"

#include <utility>

namespace vastrel {

TCircleRenderWorker::TCircleRenderWorker(cCircleWorker& helper, Delivery deliver)
    : m_deliver(std::move(deliver)), m_renderer(helper), m_thread([this] { run(); }) {}

TCircleRenderWorker::~TCircleRenderWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        // Set under the same lock as the stop flag: the loop tests stop before it clears cancel,
        // so this cancel cannot be wiped out.
        m_cancel = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TCircleRenderWorker::submit(std::uint64_t generation, TCircleFrame frame) {
    {
        const std::lock_guard lock(m_mutex);
        // The background being drawn is wasted only when the new frame needs another one.
        if (m_drawingKey && *m_drawingKey != frame.backgroundKey)
            m_cancel = true;
        m_pending.emplace(generation, std::move(frame));
    }
    m_wake.notify_one();
}

void TCircleRenderWorker::run() {
    for (;;) {
        std::pair<std::uint64_t, TCircleFrame> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            m_drawingKey = job.second.backgroundKey;
            // Cleared together with recording the new key, so a cancel meant for the previous
            // frame does not stop this one, and a later submit compares with the right key.
            m_cancel = false;
        }
        TCirclePicture picture = m_renderer.render(job.second, &m_cancel);
        {
            const std::lock_guard lock(m_mutex);
            m_drawingKey.reset();
            if (m_stop)
                return;
        }
        // A cancelled drawing comes back as a null image and is not delivered, so generations may
        // be skipped.
        if (!picture.image.isNull())
            m_deliver(job.first, std::move(picture));
    }
}

} // namespace vastrel
