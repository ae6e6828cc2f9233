#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace vastrel {

class TCaptureDocument;
class cCapture;

// The stages of a load, in their order.
enum class TLoadStage {
    reading,     // libpcap reads the file; progress in bytes of the file's size
    indexing,    // hosts, connexions and sessions are built; progress in frames
    summarising, // the dissector's lines arrive; progress in frames passed of all frames
};

// Loads a capture into the document on a worker thread, in stages, so that the window answers
// throughout. The worker reads and indexes the file (sessions included) while the dissector
// starts on it, hands the complete capture over in place of the document's and reads it no
// more, closes the capture it replaced, then pairs the dissector's lines with the frames'
// numbers and hands the summaries over in batches, each summary naming its frame by number.
// Only the GUI thread changes the document, which may delete hosts, undo and redo while
// summaries arrive: each result goes there by value once the worker is done with it. One load
// runs at a time; starting another, or cancel(), stops the running one at once, and its worker
// goes by itself, ending the dissector on its way out.
class TCaptureLoader : public QObject {
    Q_OBJECT

public:
    explicit TCaptureLoader(TCaptureDocument& document, QObject* parent = nullptr);
    // Stops every load and waits for its worker (and so for its dissector to end).
    ~TCaptureLoader() override;
    TCaptureLoader(const TCaptureLoader&) = delete;
    TCaptureLoader& operator=(const TCaptureLoader&) = delete;

    // Stops the running load and loads the file into the document, its summaries from the
    // dissector at that path. The document keeps its capture until the new one is indexed.
    void start(const std::string& path, const std::string& dissector);
    // Stops the running load at once. What has arrived stays: before the new capture is
    // indexed, the document keeps the one it had; after, the new capture stays with the
    // summaries received.
    void cancel();

    // From start until finished, failed or cancelled.
    bool isLoading() const { return m_current != 0; }
    // The capture is in the document and its summaries still arrive.
    bool summariesArriving() const { return isLoading() && m_indexed; }

signals:
    void stageStarted(vastrel::TLoadStage stage, qint64 total);
    void progressed(qint64 done, qint64 total);
    // The document holds the new capture, without summaries yet.
    void indexed();
    // The file is no capture libpcap can open (the reason is its text); the load is over and
    // the document keeps its capture.
    void unreadable(const QString& reason);
    // Every summary has arrived; the load is over.
    void finished();
    // The load is over without all its summaries: the dissector could not start, ended in
    // failure or wrote a line without a frame number, and what arrived before stays; or its
    // frames did not line up with the capture's, and no summary stays.
    void failed(const QString& reason);
    // Stopped by cancel() or by the next start().
    void cancelled();

    // Results wait for the GUI thread; emitted from the worker.
    void resultsWaiting(QPrivateSignal);

private:
    struct cJob;
    struct cResult;

    // Runs on the worker thread.
    void work(cJob& job, std::stop_token stop);
    // From any thread: queues a result for the GUI thread.
    void post(std::unique_ptr<cResult> result);
    // The same with m_mutex held; true when resultsWaiting must be emitted once it is let go.
    bool queue(std::unique_ptr<cResult> result);
    // On the GUI thread: applies the results waiting, in their order.
    void applyResults();
    void apply(cResult& result);
    // The current load's capture is in the document: the one it replaced goes to its worker to
    // be closed there, or is closed here when that worker is on its way out.
    void handOver(std::unique_ptr<cCapture> old);
    void endLoad();

    TCaptureDocument& m_document;
    std::uint64_t m_current = 0; // the running load's number; 0 for none
    std::uint64_t m_lastJob = 0;
    bool m_indexed = false;
    // Loads still running, the current one last; each goes once its worker says it is done.
    std::vector<std::unique_ptr<cJob>> m_jobs;

    std::mutex m_mutex;
    // Told when a load's capture takes the document's place.
    std::condition_variable_any m_shown;
    std::deque<std::unique_ptr<cResult>> m_results; // guarded by m_mutex
    bool m_posted = false; // guarded by m_mutex: resultsWaiting is on its way
};

} // namespace vastrel
