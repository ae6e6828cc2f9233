#pragma once

#include "model/uFrames.h"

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

// Runs the program with the arguments, each handed over as it is (no shell ever parses them),
// and returns what it wrote on standard output, cut into lines. Standard error goes to the
// null device. Throws CaptureError when the program cannot be started.
std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments);

// Cuts a text into lines at CR, LF or CR LF; a line break at the very end makes no empty line.
std::vector<std::string> splitLines(std::string_view text);

// Pairs the dissector's lines with the frames by frame number in one forward walk, giving each
// paired frame its line as summary and the line's time in milliseconds; a line holding "Bogus"
// is used up but pairs nothing. Writes "Erreur decodage timestamp: <line>" for a time that does
// not read. Throws CaptureError when a line's number text does not read as an integer.
void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames);
// The same, taking the paired lines' texts over instead of copying them (the lines that
// runCommand returns are used only here).
void pairSummaries(std::vector<std::string>&& lines, cFramesList& frames);

} // namespace vastrel
