#include "app/uCaptureLoader.h"

#include "app/uCaptureDocument.h"
#include "app/uFileNames.h"
#include "capture/uCapture.h"
#include "capture/uProgram.h"
#include "capture/uSummaries.h"
#include "model/uTrace.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

namespace vastrel {

namespace {

using Clock = std::chrono::steady_clock;

// Summaries go to the GUI thread at most this often: each batch redraws the grid and the tree.
constexpr std::chrono::milliseconds batchPeriod{50};

// The dissector writes a few KiB at a time: waking for each piece would cost both sides more
// than the pairing. After a read that brought less than this, the pipe is left to fill a moment.
constexpr std::size_t fullRead = 32 * 1024;
constexpr std::chrono::milliseconds fillTime{4};

// Nice values: the GUI thread (0) wins a processor over the worker, and the worker over the
// dissector, so that the window answers while both cores are busy and the views come as soon
// as the frames are indexed. The dissector still has a core to itself once loading is done.
constexpr int workerNiceness = 5;
constexpr int dissectorNiceness = 10;

struct cStageResult {
    TLoadStage stage;
    std::uint64_t total;
};
struct cProgressResult {
    std::uint64_t done;
    std::uint64_t total;
};
struct cIndexedResult {
    std::unique_ptr<cCapture> capture;
};
struct cSummariesResult {
    std::vector<cSummary> batch;
    std::uint64_t walked; // frames passed so far
    std::uint64_t total;
};
// The summaries handed over so far are wrong: they go again.
struct cClearSummariesResult {};
struct cFinishedResult {};
struct cFailedResult {
    std::string reason;
};
// The file is no capture libpcap can read: the document keeps what it holds.
struct cUnreadableResult {
    std::string reason;
};
// The worker is about to end: its thread can be joined.
struct cEndedResult {};

} // namespace

struct TCaptureLoader::cResult {
    std::uint64_t job = 0;
    std::variant<cStageResult, cProgressResult, cIndexedResult, cSummariesResult,
                 cClearSummariesResult, cFinishedResult, cFailedResult, cUnreadableResult,
                 cEndedResult>
        what;
};

struct TCaptureLoader::cJob {
    std::uint64_t id = 0;
    std::string path;
    std::string dissector;
    // The capture the load's took the place of in the document, closed on the worker once it is
    // handed over, before the summaries. Guarded by m_mutex.
    std::unique_ptr<cCapture> replaced;
    bool shown = false; // guarded by m_mutex: the document holds the load's capture
    // Guarded by m_mutex: the worker closes nothing more, and a capture replaced from now on
    // is closed where it is replaced.
    bool ending = false;
    // Last: it starts once the rest stands, and is joined before the rest goes.
    std::jthread thread;
};

TCaptureLoader::TCaptureLoader(TCaptureDocument& document, QObject* parent)
    : QObject(parent), m_document(document) {
    connect(this, &TCaptureLoader::resultsWaiting, this, &TCaptureLoader::applyResults,
            Qt::QueuedConnection);
}

TCaptureLoader::~TCaptureLoader() {
    for (const std::unique_ptr<cJob>& job : m_jobs)
        job->thread.request_stop();
    // Each join waits for a worker to end its dissector.
    m_jobs.clear();
    // A capture handed over and not applied is closed as the document would have closed it.
    for (const std::unique_ptr<cResult>& result : m_results)
        if (auto* const indexed = std::get_if<cIndexedResult>(&result->what))
            closeCapture(std::move(indexed->capture));
}

void TCaptureLoader::start(const std::string& path, const std::string& dissector) {
    cancel();
    auto job = std::make_unique<cJob>();
    job->id = ++m_lastJob;
    job->path = path;
    job->dissector = dissector;
    m_current = job->id;
    m_indexed = false;
    cJob& started = *job;
    m_jobs.push_back(std::move(job));
    // The worker's trace lines go where the window's go.
    started.thread =
        std::jthread([this, &started, sink = currentTraceSink()](std::stop_token stop) {
            const cTraceScope traced(sink);
            work(started, stop);
        });
}

void TCaptureLoader::cancel() {
    if (!isLoading())
        return;
    for (const std::unique_ptr<cJob>& job : m_jobs)
        if (job->id == m_current)
            job->thread.request_stop();
    // What has arrived before the stop is kept. The worker queues the capture under the lock
    // with which it looks for a stop: if it gave it, it is applied here.
    applyResults();
    if (!isLoading())
        return; // it ended meanwhile
    endLoad();
    emit cancelled();
}

void TCaptureLoader::endLoad() {
    m_current = 0;
    m_indexed = false;
}

void TCaptureLoader::post(std::unique_ptr<cResult> result) {
    bool notify = false;
    {
        const std::lock_guard lock(m_mutex);
        notify = queue(std::move(result));
    }
    if (notify)
        emit resultsWaiting(QPrivateSignal());
}

bool TCaptureLoader::queue(std::unique_ptr<cResult> result) {
    // Only the latest progress matters.
    if (auto* progress = std::get_if<cProgressResult>(&result->what);
        progress != nullptr && !m_results.empty() && m_results.back()->job == result->job)
        if (auto* queued = std::get_if<cProgressResult>(&m_results.back()->what)) {
            *queued = *progress;
            return false;
        }
    m_results.push_back(std::move(result));
    return !std::exchange(m_posted, true);
}

void TCaptureLoader::applyResults() {
    // One at a time: a handler may run a nested event loop (a message box) that comes here
    // again, and the order must hold.
    for (;;) {
        std::unique_ptr<cResult> result;
        {
            const std::lock_guard lock(m_mutex);
            m_posted = false;
            if (m_results.empty())
                return;
            result = std::move(m_results.front());
            m_results.pop_front();
        }
        apply(*result);
    }
}

void TCaptureLoader::apply(cResult& result) {
    if (std::holds_alternative<cEndedResult>(result.what)) {
        std::erase_if(
            m_jobs, [&result](const std::unique_ptr<cJob>& job) { return job->id == result.job; });
        return;
    }
    // A stopped load's late results are dropped (a capture among them is closed here).
    if (result.job != m_current) {
        if (auto* const indexed = std::get_if<cIndexedResult>(&result.what))
            closeCapture(std::move(indexed->capture));
        return;
    }
    std::visit(
        [this](auto& what) {
            using T = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<T, cStageResult>) {
                emit stageStarted(what.stage, static_cast<qint64>(what.total));
            } else if constexpr (std::is_same_v<T, cProgressResult>) {
                emit progressed(static_cast<qint64>(what.done), static_cast<qint64>(what.total));
            } else if constexpr (std::is_same_v<T, cIndexedResult>) {
                m_indexed = true;
                std::unique_ptr<cCapture> old = m_document.exchange(std::move(what.capture));
                handOver(std::move(old));
                emit indexed();
            } else if constexpr (std::is_same_v<T, cSummariesResult>) {
                m_document.setSummaries(what.batch);
                emit progressed(static_cast<qint64>(what.walked), static_cast<qint64>(what.total));
            } else if constexpr (std::is_same_v<T, cClearSummariesResult>) {
                m_document.clearSummaries();
            } else if constexpr (std::is_same_v<T, cFinishedResult>) {
                endLoad();
                emit finished();
            } else if constexpr (std::is_same_v<T, cFailedResult>) {
                endLoad();
                emit failed(QString::fromStdString(what.reason));
            } else if constexpr (std::is_same_v<T, cUnreadableResult>) {
                endLoad();
                emit unreadable(fileNameText(what.reason));
            }
        },
        result.what);
}

void TCaptureLoader::handOver(std::unique_ptr<cCapture> old) {
    for (const std::unique_ptr<cJob>& job : m_jobs)
        if (job->id == m_current) {
            {
                const std::lock_guard lock(m_mutex);
                job->shown = true;
                if (!job->ending)
                    job->replaced = std::move(old);
            }
            m_shown.notify_all();
            break;
        }
    // A worker stopped meanwhile closes nothing more.
    closeCapture(std::move(old));
}

void TCaptureLoader::work(cJob& job, std::stop_token stop) {
    const auto result = [&job](auto&& what) {
        return std::make_unique<cResult>(cResult{job.id, std::forward<decltype(what)>(what)});
    };
    const auto post = [this, &result](auto&& what) {
        this->post(result(std::forward<decltype(what)>(what)));
    };
    // The load's capture until it is handed over; one that is not is closed on the way out.
    std::unique_ptr<cCapture> capture;
    struct cEnded {
        std::function<void()> tell;
        ~cEnded() { tell(); }
    } const ended{[this, &job, &post, &capture] {
        closeCapture(std::move(capture));
        std::unique_ptr<cCapture> replaced;
        {
            const std::lock_guard lock(m_mutex);
            replaced = std::move(job.replaced);
            job.ending = true;
        }
        closeCapture(std::move(replaced));
        post(cEndedResult{});
    }};

    // Queues the capture for the document unless a stop was asked for, in one step with the
    // look for it (see cancel). False when stopped.
    const auto handOver = [this, &result, &stop, &capture] {
        bool notify = false;
        {
            const std::lock_guard lock(m_mutex);
            if (stop.stop_requested())
                return false;
            notify = queue(result(cIndexedResult{std::move(capture)}));
        }
        if (notify)
            emit resultsWaiting(QPrivateSignal());
        return true;
    };
    // Closes the capture the load's took the place of, once it is there.
    const auto closeReplaced = [this, &job, &stop] {
        std::unique_lock lock(m_mutex);
        m_shown.wait(lock, stop, [&job] { return job.shown; });
        std::unique_ptr<cCapture> replaced = std::move(job.replaced);
        lock.unlock();
        closeCapture(std::move(replaced));
    };

    // The nice value is per thread: the GUI thread keeps its own.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNiceness);
    try {

        // The dissector reads the file by itself: started first, it runs while the file is read
        // and indexed. What it writes meanwhile is kept until the frames' numbers are known.
        std::optional<cProgramRun> dissector;
        std::string startFailure;
        // Nothing but a regular file is a capture (loading says why); a pipe above all is not
        // given to the dissector, which would take what it holds.
        std::error_code typeError;
        if (std::filesystem::is_regular_file(job.path, typeError)) {
            try {
                dissector.emplace(job.dissector,
                                  std::vector<std::string>{"-r", dissectorInput(job.path)}, stop);
                dissector->lowerPriority(dissectorNiceness);
            } catch (const CaptureError& error) {
                startFailure = error.what();
            }
        }

        capture = std::make_unique<cCapture>(job.path);
        std::error_code sizeError;
        const std::uintmax_t fileSize = std::filesystem::file_size(job.path, sizeError);
        post(cStageResult{TLoadStage::reading, sizeError ? 0 : fileSize});
        std::string early;
        // Emptied now and then, the pipe never holds the dissector back.
        const auto drain = [&] {
            if (dissector)
                dissector->read([&early](std::string_view bytes) { early += bytes; },
                                std::chrono::milliseconds(0));
        };
        const auto progress = [&](std::uint64_t done, std::uint64_t total) {
            post(cProgressResult{done, total});
            drain();
        };
        capture->loadFrames({stop, progress});
        if (stop.stop_requested())
            return;
        // libpcap's trace line told why; the capture shown stays.
        if (!capture->loaded()) {
            post(cUnreadableResult{capture->loadError()});
            return;
        }
        post(cStageResult{TLoadStage::indexing, capture->frames().count()});
        capture->indexFrames({stop, progress});
        if (stop.stop_requested())
            return;

        const bool damaged = !capture->readError().empty();
        // The pairing works on the frames' numbers alone: once handed over, the capture is the
        // document's, which deletes and restores frames while the summaries arrive.
        cSummaryPairer pairer = capture->summaryPairer();
        if (!handOver())
            return;
        // Its trace lines come before the summaries'.
        closeReplaced();
        if (stop.stop_requested())
            return;
        if (!dissector) {
            post(cFailedResult{startFailure});
            return;
        }

        post(cStageResult{TLoadStage::summarising, pairer.frameCount()});
        std::vector<cSummary> batch;
        Clock::time_point sent = Clock::now();
        const auto send = [&] {
            post(cSummariesResult{std::exchange(batch, {}), pairer.walked(), pairer.frameCount()});
            sent = Clock::now();
        };
        const LineHandler pair = [&pairer, &batch](std::string_view line) {
            if (std::optional<cSummary> summary = pairer.take(line))
                batch.push_back(std::move(*summary));
        };
        cLineCutter lines(pair);
        try {
            lines.feed(early);
            std::string().swap(early);
            std::size_t got = 0;
            while (dissector->read(
                [&lines, &got](std::string_view bytes) {
                    got += bytes.size();
                    lines.feed(bytes);
                },
                batchPeriod)) {
                if (Clock::now() - sent >= batchPeriod)
                    send();
                if (std::exchange(got, 0) < fullRead)
                    std::this_thread::sleep_for(fillTime);
            }
            if (stop.stop_requested())
                return;
            const cProgramEnd end = dissector->finish();
            if (end.kind != cProgramEnd::Kind::stopped)
                lines.finish();
            send();
            if (isDissectorFailure(end, damaged))
                post(cFailedResult{dissectorFailure(job.dissector, end).what()});
            else if (!stop.stop_requested())
                post(cFinishedResult{});
        } catch (const SummariesMisaligned& error) {
            // Nothing of what was paired can be trusted.
            dissector.reset();
            post(cClearSummariesResult{});
            post(cFailedResult{error.what()});
        } catch (const CaptureError& error) {
            // What was paired before the bad line stays.
            send();
            dissector.reset();
            post(cFailedResult{error.what()});
        }
    } catch (const std::exception& error) {
        post(cFailedResult{error.what()});
    }
}

} // namespace vastrel
