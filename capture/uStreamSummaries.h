#pragma once
// The dissector run beside a streamed pass over the same file, its lines paired with the frames
// by number as both come.

#include "capture/uSummaries.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vastrel {

class cSummariesBeside {
public:
    // Starts the dissector on the capture file, which must be a regular file: it is read again.
    cSummariesBeside(const std::string& dissector, const std::string& path);
    // Ends the dissector if it still runs.
    ~cSummariesBeside();
    cSummariesBeside(const cSummariesBeside&) = delete;
    cSummariesBeside& operator=(const cSummariesBeside&) = delete;

    // The summary of the next frame, libpcap's packet `packet` with its time stamp in
    // nanoseconds, once the dissector's lines reach it; none when the walk leaves it without.
    // Frames come in file order. Writes the trace line of a time that does not read, as the
    // walk over a capture held whole does. After a failure (see finish) every frame is without.
    std::optional<std::string> next(std::int32_t packet, std::int64_t time);

    // Waits for the dissector's end; the reason the summaries are not to be used, empty when
    // they are. `damaged`: the capture ends in damage, where the dissector stops too.
    std::string finish(bool damaged);

private:
    // The next line, waiting for it; none once the dissector has ended and all are taken.
    std::optional<std::string> line();

    std::string m_dissector;
    // For each record of the file that the dissector counts and libpcap does not, how many
    // packets come before it.
    std::vector<std::int32_t> m_dissectorOnly;
    std::size_t m_before = 0;
    cSummaryPairer m_pairer{{}};
    std::string m_error;

    // The lines come on the dissector's thread; only those not yet paired are held.
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_lines;
    bool m_ended = false;
    std::optional<cProgramEnd> m_end;
    std::string m_startError;
    std::jthread m_run;
};

} // namespace vastrel
