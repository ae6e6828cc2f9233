#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vastrel {

// One thread, started once, that does part of the circle's work beside the thread that asks
// for it: the half of a scene that reads the connexions, the background of a dense picture.
// Work is done in the order it was handed over, one piece at a time. A thread started for each
// piece would cost its start and, on virtual machines, often a wait for a processor.
class cCircleWorker {
public:
    class cBeside;

    // Starts the thread; without one to be had (see running), work is done by whoever hands
    // it over.
    cCircleWorker();
    // Every cBeside of this worker must be gone before it: then no work is left to do.
    ~cCircleWorker();
    cCircleWorker(const cCircleWorker&) = delete;
    cCircleWorker& operator=(const cCircleWorker&) = delete;

    bool running() const { return m_thread.joinable(); }

    // Hands the work over, to be done after what was handed over before it. The work must not
    // throw, and must not wait for its caller unless running() is true: without a thread, it is
    // done here and now.
    [[nodiscard]] cBeside beside(std::function<void()> work);

private:
    struct cJob;

    void run();
    // Does the job on the calling thread; false when the worker had already taken it.
    bool takeBack(const std::shared_ptr<cJob>& job);
    // Until the job is done, wherever.
    void wait(const std::shared_ptr<cJob>& job);

    std::mutex m_mutex;
    std::condition_variable m_handed;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<cJob>> m_waiting;
    bool m_stop = false;
    // Last, so that it starts once the rest is ready.
    std::jthread m_thread;
};

// Work handed over to the worker, until it is done: waits for it when it goes, or does it on
// the calling thread when the worker has not taken it yet.
class cCircleWorker::cBeside {
public:
    cBeside(const cBeside&) = delete;
    cBeside& operator=(const cBeside&) = delete;
    ~cBeside();

    // Does the work here if the worker has not started it, which then waits no longer behind
    // earlier work; true when it did. The caller then has nothing to wait for.
    bool takeBack();

private:
    friend class cCircleWorker;
    cBeside(cCircleWorker& worker, std::shared_ptr<cJob> job)
        : m_worker(worker), m_job(std::move(job)) {}

    cCircleWorker& m_worker;
    const std::shared_ptr<cJob> m_job;
};

} // namespace vastrel
