#include "model/uTrace.h"

#include <algorithm>
#include <atomic>

namespace vastrel {

namespace {

std::atomic<std::FILE*> traceOutput = nullptr;
thread_local std::FILE* threadTraceOutput = nullptr;

std::FILE* target() {
    if (threadTraceOutput != nullptr)
        return threadTraceOutput;
    std::FILE* const out = traceOutput.load();
    return out ? out : stdout;
}

} // namespace

void traceLine(std::initializer_list<std::string_view> pieces) {
    std::FILE* const out = target();
    // The stream's own lock, held for the whole line, keeps another thread's line out of it.
    ::flockfile(out);
    for (const std::string_view piece : pieces)
        ::fwrite_unlocked(piece.data(), 1, piece.size(), out);
    ::fputc_unlocked('\n', out);
    ::fflush_unlocked(out);
    ::funlockfile(out);
}

cTraceLines::cTraceLines() : m_block(std::make_unique_for_overwrite<char[]>(blockSize)) {}

void cTraceLines::add(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 1;
    for (const std::string_view piece : pieces)
        size += piece.size();
    if (m_used + size > blockSize)
        flush();
    if (size > blockSize) {
        // Longer than a block: on its own.
        traceLine(pieces);
        return;
    }
    char* at = m_block.get() + m_used;
    for (const std::string_view piece : pieces)
        at = std::copy(piece.begin(), piece.end(), at);
    *at = '\n';
    m_used += size;
}

void cTraceLines::flush() {
    if (m_used == 0)
        return;
    std::FILE* const out = target();
    ::flockfile(out);
    ::fwrite_unlocked(m_block.get(), 1, m_used, out);
    ::fflush_unlocked(out);
    ::funlockfile(out);
    m_used = 0;
}

std::FILE* setTraceOutput(std::FILE* out) {
    return traceOutput.exchange(out);
}

cThreadTraceOutput::cThreadTraceOutput(std::FILE* out) : m_previous(threadTraceOutput) {
    threadTraceOutput = out;
}

cThreadTraceOutput::~cThreadTraceOutput() {
    threadTraceOutput = m_previous;
}

} // namespace vastrel
