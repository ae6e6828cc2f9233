/*
 * Runs queued pieces of work on one background thread, while letting the thread that queued a
 * piece claim it back as long as it still waits. A job goes from waiting to taken to done, and the
 * move to taken happens under m_mutex together with its removal from the queue, so just one side
 * runs it. Destroying the cBeside that beside() returns either runs the job there or blocks until
 * run() has finished it. Without a thread, beside() does the work before returning, and the job
 * starts out done.
 */
#include "circle/uCircleWorker.h"

#include "model/uThreads.h"

#include <algorithm>
#include <system_error>

namespace vastrel {

struct cCircleWorker::cJob {
    enum class State { waiting, taken, done };

    std::function<void()> work;
    State state = State::waiting;
};

cCircleWorker::cCircleWorker() {
    try {
        m_thread = startBeside([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the work is done where it is handed over.
    }
}

cCircleWorker::~cCircleWorker() {
    if (!running())
        return;
    {
        // Set under the lock, so that run() cannot test the condition, miss the change and then
        // sleep through the notification.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_handed.notify_one();
    m_thread.join();
}

cCircleWorker::cBeside cCircleWorker::beside(std::function<void()> work) {
    auto job = std::make_shared<cJob>();
    job->work = std::move(work);
    if (!running()) {
        job->work();
        job->state = cJob::State::done;
        return cBeside(*this, std::move(job));
    }
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.push_back(job);
    }
    m_handed.notify_one();
    return cBeside(*this, std::move(job));
}

void cCircleWorker::run() {
    for (;;) {
        std::shared_ptr<cJob> job;
        {
            std::unique_lock lock(m_mutex);
            m_handed.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            // Checked instead of m_stop: after a stop, the jobs still queued are done before the
            // thread ends.
            if (m_waiting.empty())
                return;
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
            job->state = cJob::State::taken;
        }
        // Done without the lock, so that other threads can hand over or take back work meanwhile.
        job->work();
        {
            const std::lock_guard lock(m_mutex);
            job->state = cJob::State::done;
        }
        m_done.notify_all();
    }
}

bool cCircleWorker::takeBack(const std::shared_ptr<cJob>& job) {
    {
        const std::lock_guard lock(m_mutex);
        if (job->state != cJob::State::waiting)
            return false;
        // The search always finds the job, as a waiting job is in the queue.
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), job));
        job->state = cJob::State::taken;
    }
    // Marked done even when the work throws here, so that nothing waits for it.
    struct cDone {
        cCircleWorker& worker;
        cJob& job;
        ~cDone() {
            const std::lock_guard lock(worker.m_mutex);
            job.state = cJob::State::done;
        }
    } done{*this, *job};
    job->work();
    return true;
}

void cCircleWorker::wait(const std::shared_ptr<cJob>& job) {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&job] { return job->state == cJob::State::done; });
}

cCircleWorker::cBeside::~cBeside() {
    if (!takeBack())
        m_worker.wait(m_job);
}

bool cCircleWorker::cBeside::takeBack() {
    return m_worker.takeBack(m_job);
}

} // namespace vastrel
