#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

namespace vastrel {

// When the trace lines a sink takes reach its stream.
enum class cTraceFlush {
    // Each line as it is written: the window and terminals, where a line shows at the moment
    // of its event.
    perLine,
    // In large writes: when the buffer is full, before a message of the program on the same
    // stream (see cTraceSink::flush) and at the end. For a file or a pipe, where a system call
    // per line costs more than the work that writes the line (removing a busy host writes one
    // per frame).
    blocks,
};

// Where the trace lines of a run go: a stream and when they reach it. Lines written from
// several threads never mix; each comes out whole, in the order the writers got to it.
class cTraceSink {
public:
    cTraceSink(std::FILE* stream, cTraceFlush policy);
    // Writes out what is pending.
    ~cTraceSink() { flush(); }
    cTraceSink(const cTraceSink&) = delete;
    cTraceSink& operator=(const cTraceSink&) = delete;

    // Per line on a terminal, in blocks anywhere else.
    static cTraceFlush policyFor(std::FILE* stream);

    std::FILE* stream() const { return m_stream; }
    // One line: the pieces joined with nothing between them, then a line end.
    void line(std::initializer_list<std::string_view> pieces);
    // Whole lines, each with its line end.
    void lines(std::string_view text);
    // Writes out what is pending, so that what comes next on the stream comes after it.
    void flush();

    static constexpr std::size_t blockSize = std::size_t{1} << 16;

private:
    void writeOut();

    std::FILE* const m_stream;
    const cTraceFlush m_policy;
    std::mutex m_mutex;
    // With blocks: the lines not yet written out, m_used bytes of them.
    std::unique_ptr<char[]> m_pending;
    std::size_t m_used = 0;
};

// Sends the trace lines of the calling thread to the sink while the object lives, then to the
// one before it. A run installs its sink so for its own span; a thread the run starts installs
// the starter's (currentTraceSink, taken before it starts), so its lines go where the run's go.
// Without any, lines go to standard output, each at once.
class cTraceScope {
public:
    // A null sink keeps the one in use.
    explicit cTraceScope(cTraceSink* sink);
    ~cTraceScope();
    cTraceScope(const cTraceScope&) = delete;
    cTraceScope& operator=(const cTraceScope&) = delete;

private:
    cTraceSink* m_previous;
};

// The sink of the calling thread's trace lines; null for standard output, each line at once.
cTraceSink* currentTraceSink();

// Sends the calling thread's trace lines to a sink of its own on `out` (none: the one in use)
// while the object lives: captures cleaned on several threads at once keep each one's lines
// together.
class cThreadTraceOutput {
public:
    explicit cThreadTraceOutput(std::FILE* out, cTraceFlush policy = cTraceFlush::perLine)
        : m_sink(out, policy), m_scope(out ? &m_sink : nullptr) {}

private:
    cTraceSink m_sink;
    cTraceScope m_scope;
};

// Writes out what the calling thread's sink holds: a message of the program written next comes
// after the trace lines written before it, on their stream or on one that shares its end (as
// with 2>&1).
void flushTrace();

// Writes one trace line to the calling thread's sink: the pieces joined with nothing between
// them, then a line end. Joining here spares callers on hot paths (one line per removed frame)
// from building a string first.
void traceLine(std::initializer_list<std::string_view> pieces);
inline void traceLine(std::string_view line) {
    traceLine({line});
}

// Lines that one operation writes by the thousand (removing hosts writes one per frame),
// gathered and handed to the sink in blocks: the lines traceLine would write, in the same order,
// with one hand-over (and one lock) per block rather than per line. Each line comes out whole;
// another thread's line may come between two blocks. What is gathered is handed over once flush
// returns, and when the object ends; the sink's policy decides when it reaches the stream.
class cTraceLines {
public:
    cTraceLines();
    ~cTraceLines() { flush(); }
    cTraceLines(const cTraceLines&) = delete;
    cTraceLines& operator=(const cTraceLines&) = delete;

    // One line: the pieces joined with nothing between them.
    void add(std::initializer_list<std::string_view> pieces);
    void flush();

private:
    static constexpr std::size_t blockSize = cTraceSink::blockSize;
    std::unique_ptr<char[]> m_block;
    std::size_t m_used = 0;
};

} // namespace vastrel
