#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vastrel::test {

// Collects what is written on standard output while it lives, the trace lines of every thread
// among it, in order: standard output is sent to a file of its own meanwhile, and back where it
// was after. A test that fails meanwhile gets what was collected shown, its own report among it.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The lines written so far, without their line ends; those Qt Test writes about the test
    // (the toolkit's messages it catches, its verdicts) left out.
    std::vector<std::string> lines() const;

private:
    std::string text() const;

    std::FILE* m_file = nullptr;
    // Where standard output went before.
    int m_previous = -1;
};

} // namespace vastrel::test
