/*
 * Sends the trace lines of each thread to the sink installed for that thread or, with none,
 * straight to standard output. With the per-line policy a sink writes at once under the stream's
 * lock; with blocks it gathers lines in a 64 KiB buffer guarded by its mutex, which a caller of
 * writeOut must already hold. cTraceLines gathers a second time in front of that, without a lock,
 * so one object belongs to one thread. The current sink is a thread-local pointer that cTraceScope
 * sets and puts back, so nested scopes must end in reverse order.
 */
#include "model/uTrace.h"

#include <algorithm>
#include <unistd.h>

namespace vastrel {

namespace {

// Each thread's own: a run reaches the threads it starts by handing its sink to them.
thread_local cTraceSink* threadSink = nullptr;

// Written and flushed under the stream's own lock, so that another thread's line stays out.
void writeNow(std::FILE* stream, std::initializer_list<std::string_view> pieces, bool lineEnd) {
    ::flockfile(stream);
    for (const std::string_view piece : pieces)
        ::fwrite_unlocked(piece.data(), 1, piece.size(), stream);
    if (lineEnd)
        ::fputc_unlocked('\n', stream);
    ::fflush_unlocked(stream);
    ::funlockfile(stream);
}

} // namespace

cTraceSink::cTraceSink(std::FILE* stream, cTraceFlush policy)
    : m_stream(stream), m_policy(policy),
      m_pending(policy == cTraceFlush::blocks ? std::make_unique_for_overwrite<char[]>(blockSize)
                                              : nullptr) {}

cTraceFlush cTraceSink::policyFor(std::FILE* stream) {
    return ::isatty(::fileno(stream)) ? cTraceFlush::perLine : cTraceFlush::blocks;
}

void cTraceSink::line(std::initializer_list<std::string_view> pieces) {
    if (m_policy == cTraceFlush::perLine) {
        writeNow(m_stream, pieces, true);
        return;
    }
    // One byte for the line end, counted before the pieces so that the bounds check covers all
    // that is copied.
    std::size_t size = 1;
    for (const std::string_view piece : pieces)
        size += piece.size();
    const std::lock_guard lock(m_mutex);
    // With 65,530 bytes pending, a line of 10 does not fit in 65,536: the block goes out and the
    // line starts the next one. This comes before the test for an overlong line, so such a line
    // still follows those pending.
    if (m_used + size > blockSize)
        writeOut();
    if (size > blockSize) {
        // Longer than a block: on its own.
        writeNow(m_stream, pieces, true);
        return;
    }
    char* at = m_pending.get() + m_used;
    for (const std::string_view piece : pieces)
        at = std::copy(piece.begin(), piece.end(), at);
    *at = '\n';
    m_used += size;
}

void cTraceSink::lines(std::string_view text) {
    if (m_policy == cTraceFlush::perLine) {
        writeNow(m_stream, {text}, false);
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (m_used + text.size() > blockSize)
        writeOut();
    if (text.size() > blockSize) {
        writeNow(m_stream, {text}, false);
        return;
    }
    std::copy(text.begin(), text.end(), m_pending.get() + m_used);
    m_used += text.size();
}

void cTraceSink::flush() {
    if (m_policy == cTraceFlush::perLine)
        return;
    const std::lock_guard lock(m_mutex);
    writeOut();
}

void cTraceSink::writeOut() {
    if (m_used == 0)
        return;
    writeNow(m_stream, {std::string_view(m_pending.get(), m_used)}, false);
    m_used = 0;
}

cTraceScope::cTraceScope(cTraceSink* sink) : m_previous(threadSink) {
    // The previous sink is remembered even when null is passed, so the destructor can put it back
    // without asking which case it was.
    if (sink)
        threadSink = sink;
}

cTraceScope::~cTraceScope() {
    threadSink = m_previous;
}

cTraceSink* currentTraceSink() {
    return threadSink;
}

void flushTrace() {
    if (threadSink)
        threadSink->flush();
}

void traceLine(std::initializer_list<std::string_view> pieces) {
    if (threadSink)
        threadSink->line(pieces);
    else
        writeNow(stdout, pieces, true);
}

cTraceLines::cTraceLines() : m_block(std::make_unique_for_overwrite<char[]>(blockSize)) {}

void cTraceLines::add(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 1;
    for (const std::string_view piece : pieces)
        size += piece.size();
    if (m_used + size > blockSize)
        flush();
    // By now flush has handed over the gathered lines, so the long one keeps its place behind
    // them.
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
    const std::string_view block(m_block.get(), m_used);
    if (threadSink)
        threadSink->lines(block);
    else
        writeNow(stdout, {block}, false);
    m_used = 0;
}

} // namespace vastrel
