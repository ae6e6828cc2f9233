#pragma once
// What the runs without window share: how their trace lines, messages and listings go out,
// and how they load a capture whole.

#include "app/uCommandLine.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "model/uTrace.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vastrel {

std::string fileName(const QString& path);

// The trace of a run without window, for the object's span: its lines, their order and their
// stream those of the window, written per line on a terminal and in large writes to a file or a
// pipe (removing a busy host writes a line per frame, and a system call per line costs more
// than the work itself). The threads the run starts write theirs into it too.
class cRunTrace {
public:
    explicit cRunTrace(std::FILE* stream)
        : m_sink(stream, cTraceSink::policyFor(stream)), m_scope(&m_sink) {}

private:
    cTraceSink m_sink;
    cTraceScope m_scope;
};

// A message of the program, on standard error after the trace lines written so far unless it
// goes elsewhere.
void tell(const std::string& message, std::FILE* to = stderr);

// Tells of a capture damaged part way: a failure unless the line asks to keep going, a
// warning then. True when the run goes on.
bool goOnAfterDamage(const cCommandLine& line, const std::string& path, const std::string& error,
                     std::int32_t packetsRead, bool mixedInterfaces, std::FILE* to = stderr);

// The dissector the line asks for, in `dissector`; false, once told, when it cannot be run.
bool findDissector(const cCommandLine& line, std::string& dissector, std::FILE* to = stderr);

// Loads the capture, with the dissector's summaries when asked, and indexes it; none, once
// the failure is told, when the capture cannot be used. A run frees its capture without a
// trace line: only the window tells of a capture's end (see closeCapture).
std::unique_ptr<cCapture> loadCapture(const cCommandLine& line);

// Tells, on standard error, which removed addresses the saved records still carry, numbered
// by their places in the saved file, and which of their Ethernet addresses kept hosts carry as
// their own (not looked for); nothing when neither. True when an address remains.
bool tellRemnants(const cRemnantReport& report, const std::string& output, std::FILE* to = stderr);

// Lines gathered into large writes: a tree has a line per frame.
class cListing {
public:
    cListing() { m_buffer.reserve(capacity); }
    ~cListing() { flush(); }
    cListing(const cListing&) = delete;
    cListing& operator=(const cListing&) = delete;

    void line(std::string_view indent, std::string_view text) {
        m_buffer += indent;
        m_buffer += text;
        m_buffer += '\n';
        if (m_buffer.size() >= capacity)
            flush();
    }
    // False when standard output did not take everything.
    bool finish() {
        flush();
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

private:
    static constexpr std::size_t capacity = 1 << 16;
    void flush() {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        m_buffer.clear();
    }
    std::string m_buffer;
};

} // namespace vastrel
