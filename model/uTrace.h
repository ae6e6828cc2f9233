#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace vastrel {

// Writes one trace line: the pieces joined with nothing between them, then a line end, and
// flushes, so the line is out at the moment of the event. Joining here spares callers on hot
// paths (one line per removed frame) from building a string first. Lines written from several
// threads never mix; each comes out whole, in the order the writers got to it.
void traceLine(std::initializer_list<std::string_view> pieces);
inline void traceLine(std::string_view line) {
    traceLine({line});
}

// Lines that one operation writes by the thousand (removing hosts writes one per frame),
// gathered and handed to the trace output in blocks: the lines traceLine would write, in the
// same order, without a flush per line. Each line comes out whole; another thread's line may
// come between two blocks. What is gathered is out once flush returns, and when the object
// ends.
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
    static constexpr std::size_t blockSize = std::size_t{1} << 16;
    std::unique_ptr<char[]> m_block;
    std::size_t m_used = 0;
};

// Sends trace lines to `out` (standard output when null) and returns the previous target.
// The command line sends them to standard error when standard output carries a listing; tests
// collect them. Set before the work whose lines it is to take starts.
std::FILE* setTraceOutput(std::FILE* out);

// Sends the calling thread's trace lines to `out` while the object lives, whatever the target
// set above: captures cleaned on several threads at once keep each one's lines together.
class cThreadTraceOutput {
public:
    explicit cThreadTraceOutput(std::FILE* out);
    ~cThreadTraceOutput();
    cThreadTraceOutput(const cThreadTraceOutput&) = delete;
    cThreadTraceOutput& operator=(const cThreadTraceOutput&) = delete;

private:
    std::FILE* m_previous;
};

} // namespace vastrel
