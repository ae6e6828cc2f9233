#pragma once

#include "capture/uProgram.h"
#include "model/uFrames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// The failures of loading that reach the window: the dissector cannot be started, ends in
// failure, or a line of its output carries no readable frame number. The message says what
// failed.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame's summary as the dissector gives it: the frame's number (which stays the frame's
// whatever leaves the list before it), the dissector's whole line for it and the line's time in
// milliseconds.
struct cSummary {
    std::int32_t frameNumber = 0;
    std::string text;
    double time = 0;
};

// Receives one line of a program's output, without its line end.
using LineHandler = std::function<void(std::string_view line)>;

// Cuts bytes that arrive in pieces into lines at CR, LF or CR LF; a CR LF cut in two by the
// pieces stays one line end. A line break at the very end makes no empty line.
class cLineCutter {
public:
    explicit cLineCutter(const LineHandler& onLine) : m_onLine(onLine) {}
    // Hands on every line these bytes complete.
    void feed(std::string_view bytes);
    // The open line, if any, is the last.
    void finish();

private:
    const LineHandler& m_onLine;
    std::string m_open; // the start of a line not complete yet
    bool m_afterCR = false;
};

// Runs the program (see cProgramRun) and hands each line it writes on standard output to
// `onLine` as soon as the line is complete; returns how the program ended. Throws CaptureError
// when the program cannot be started; an exception from `onLine` ends the program and passes
// on. A stop request ends the program; the lines after it are not handed on.
cProgramEnd runCommand(const std::string& program, const std::vector<std::string>& arguments,
                       const LineHandler& onLine, std::stop_token stop = {});
// The lines the program writes, however it ends.
std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments);

// The capture's path as the dissector's "-r" takes it: a relative path that starts with "-"
// ("-" itself above all, which would be standard input) gets "./" in front.
std::string dissectorInput(const std::string& path);

// Cuts a text into lines at CR, LF or CR LF; a line break at the very end makes no empty line.
std::vector<std::string> splitLines(std::string_view text);

// The numbers of the frames, in list order: what the pairing needs of them.
std::vector<std::int32_t> frameNumbers(const cFramesList& frames);

// The texts a dissector's line gives for its frame number and its time, as the patterns
// `\s*(\d+).*` and ` *\d+ +(\d+\.\d+) .*` replaced by their group give them: what comes
// before the first match, then the group; the whole line when nothing matches. Each is a view
// of the line, or of `scratch` when the text had to be put together.
std::string_view frameNumberText(std::string_view line, std::string& scratch);
std::string_view frameTimeText(std::string_view line, std::string& scratch);

// The dissector's frames do not line up with the capture's: a line paired by its number carries
// a time that the frame's own time stamp does not match. The summaries are not to be kept.
class SummariesMisaligned : public CaptureError {
public:
    using CaptureError::CaptureError;
};

// Pairs the dissector's lines with frames by frame number in one forward walk, line by line as
// they come: each paired frame gets its line as summary and the line's time in milliseconds; a
// line holding "Bogus" is used up but pairs nothing. Writes "Erreur decodage timestamp: <line>"
// for a time that does not read. Works on the frames' numbers alone, so it can run apart from
// the frames.
class cSummaryPairer {
public:
    // The frames' numbers, in list order. With the frames' time stamps (nanoseconds, in the
    // same order), each paired line's time, counted from the dissector's first record, must
    // stand as far from its frame's time stamp as the first paired line's does, give or take
    // the last digit the dissector prints. The numbers the dissector gives the same frames,
    // when it counts records the frames' numbers do not, come last; none means the same.
    explicit cSummaryPairer(std::vector<std::int32_t> numbers, std::vector<std::int64_t> times = {},
                            std::vector<std::int32_t> dissectorNumbers = {})
        : m_frameNumbers(std::move(numbers)), m_times(std::move(times)),
          m_dissectorNumbers(std::move(dissectorNumbers)) {}
    // The summary the line gives, if it pairs. Throws CaptureError when the line's number text
    // does not read as an integer, SummariesMisaligned when its time does not match its frame's.
    std::optional<cSummary> take(std::string_view line);
    // One more frame, for a walk over frames that come one by one (the pairer made without
    // any): once the frames before it have had their turn, only it is held.
    void add(std::int32_t number, std::int64_t time);
    // How many frames have had their turn, paired or not.
    std::size_t walked() const { return m_next; }
    std::size_t frameCount() const { return m_frameNumbers.size(); }

private:
    void checkTime(std::string_view line, std::size_t frameIndex);
    const std::vector<std::int32_t>& dissectorNumbers() const {
        return m_dissectorNumbers.empty() ? m_frameNumbers : m_dissectorNumbers;
    }

    std::vector<std::int32_t> m_frameNumbers;
    std::vector<std::int64_t> m_times; // empty: times are not checked
    std::vector<std::int32_t> m_dissectorNumbers;
    std::size_t m_next = 0; // the frame waiting for its line
    // The first checked line's frame time minus its time, and the unit of its last digit.
    std::optional<std::int64_t> m_offset;
    std::int64_t m_unit = 0;
};

// The time column of a dissector's line, right behind its number: seconds with a fraction, a
// sign perhaps, followed by a blank. In nanoseconds, with the unit of its last digit; none when
// the line has no such column.
struct cLineTime {
    std::int64_t nanoseconds;
    std::int64_t unit;
};
std::optional<cLineTime> lineTime(std::string_view line);

// The walk over lines that are all at hand, writing into the frames. Throws as take() does;
// what was paired before stays.
void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames);

// A dissector that ended in failure: writes the trace line "dissector <program> <how it
// ended>" and returns the error to report.
CaptureError dissectorFailure(const std::string& program, const cProgramEnd& end);

} // namespace vastrel
