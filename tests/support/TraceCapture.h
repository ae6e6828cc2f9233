#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vastrel::test {

// Collects the trace lines written while it lives, in order.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The lines written so far, without their line ends.
    std::vector<std::string> lines() const;

private:
    std::FILE* m_file = nullptr;
    std::FILE* m_previous = nullptr;
};

} // namespace vastrel::test
