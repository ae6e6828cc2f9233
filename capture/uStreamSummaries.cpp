/*
 * Runs the dissector on a thread of its own and pairs its lines with the frames of a pass going on
 * beside it. The thread queues lines under a mutex; next takes them until its frame has had its
 * turn, and finish drains the rest and tells why the summaries cannot be used. The pairing state
 * belongs to the calling thread alone.
 */
#include "capture/uStreamSummaries.h"

#include "capture/uCapture.h"
#include "capture/uCaptureFile.h"

#include <limits>

namespace vastrel {

cSummariesBeside::cSummariesBeside(const std::string& dissector, const std::string& path)
    : m_dissector(dissector),
      m_dissectorOnly(dissectorOnlyRecords(path, std::numeric_limits<std::int32_t>::max())) {
    // Started last, once the members it uses are ready. The path is copied because the thread can
    // outlive the argument.
    m_run = std::jthread([this, path](std::stop_token stop) {
        std::optional<cProgramEnd> end;
        std::string startError;
        try {
            end = runCommand(
                m_dissector, {"-r", dissectorInput(path)},
                [this](std::string_view text) {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_lines.emplace_back(text);
                    }
                    m_arrived.notify_one();
                },
                stop);
        } catch (const CaptureError& error) {
            // Kept as text for finish, since an exception leaving the thread would end the
            // process.
            startError = error.what();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            m_end = end;
            m_startError = std::move(startError);
        }
        m_arrived.notify_one();
    });
}

cSummariesBeside::~cSummariesBeside() {
    // Only asks; the jthread, declared last, joins before the queue and mutex are destroyed.
    m_run.request_stop();
}

std::optional<std::string> cSummariesBeside::line() {
    std::unique_lock lock(m_mutex);
    m_arrived.wait(lock, [this] { return !m_lines.empty() || m_ended; });
    // Lines still queued are handed out even after the dissector has ended.
    if (m_lines.empty())
        return std::nullopt;
    std::string text = std::move(m_lines.front());
    m_lines.pop_front();
    return text;
}

std::optional<std::string> cSummariesBeside::next(std::int32_t packet, std::int64_t time) {
    if (!m_error.empty())
        return std::nullopt;
    // The dissector's number for it, as the walk over a capture held whole counts it.
    while (m_before < m_dissectorOnly.size() && m_dissectorOnly[m_before] < packet)
        ++m_before;
    // With one dissector-only record after two packets, packet 2 stays 2 and packet 3 becomes 4.
    m_pairer.add(packet + static_cast<std::int32_t>(m_before), time);
    try {
        while (m_pairer.walked() < m_pairer.frameCount()) {
            std::optional<std::string> text = line();
            if (!text)
                return std::nullopt;
            if (std::optional<cSummary> summary = m_pairer.take(*text))
                return std::move(summary->text);
        }
    } catch (const CaptureError& error) {
        m_error = error.what();
    }
    return std::nullopt;
}

std::string cSummariesBeside::finish(bool damaged) {
    // What comes after the last frame pairs nothing, as in the walk.
    while (line()) {
    }
    // After the join, the thread's results can be read without the lock.
    m_run.join();
    if (!m_error.empty())
        return m_error;
    if (!m_startError.empty())
        return m_startError;
    if (m_end && isDissectorFailure(*m_end, damaged))
        return dissectorFailure(m_dissector, *m_end).what();
    return {};
}

} // namespace vastrel
