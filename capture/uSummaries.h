#pragma once

#include "model/uFrames.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// The failures of loading that reach the window: the dissector cannot be started, or a line of
// its output carries no readable frame number. The message says what failed.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives one line of a program's output, without its line end.
using LineHandler = std::function<void(std::string_view line)>;

// Runs the program with the arguments, each handed over as it is (no shell ever parses them),
// and hands each line it writes on standard output to `onLine` as soon as the line is
// complete. Standard error goes to the null device. Throws CaptureError when the program
// cannot be started; an exception from `onLine` stops the program and passes on.
void runCommand(const std::string& program, const std::vector<std::string>& arguments,
                const LineHandler& onLine);
// The same, returning the lines.
std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments);

// Cuts a text into lines at CR, LF or CR LF; a line break at the very end makes no empty line.
std::vector<std::string> splitLines(std::string_view text);

// Pairs the dissector's lines with the frames by frame number in one forward walk, line by
// line as they come, giving each paired frame its line as summary and the line's time in
// milliseconds; a line holding "Bogus" is used up but pairs nothing. Writes "Erreur decodage
// timestamp: <line>" for a time that does not read. take() throws CaptureError when a line's
// number text does not read as an integer; what was paired before stays.
class cSummaryPairer {
public:
    explicit cSummaryPairer(cFramesList& frames) : m_frames(frames) {}
    void take(std::string_view line);

private:
    cFramesList& m_frames;
    std::size_t m_next = 0; // the frame waiting for its line
};

// The walk over lines that are all at hand.
void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames);

} // namespace vastrel
