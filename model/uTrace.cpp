#include "model/uTrace.h"

#include <atomic>

namespace vastrel {

namespace {
std::atomic<std::FILE*> traceOutput = nullptr;
}

void traceLine(std::initializer_list<std::string_view> pieces) {
    std::FILE* out = traceOutput.load();
    if (out == nullptr)
        out = stdout;
    // The stream's own lock, held for the whole line, keeps another thread's line out of it.
    ::flockfile(out);
    for (const std::string_view piece : pieces)
        ::fwrite_unlocked(piece.data(), 1, piece.size(), out);
    ::fputc_unlocked('\n', out);
    ::fflush_unlocked(out);
    ::funlockfile(out);
}

std::FILE* setTraceOutput(std::FILE* out) {
    return traceOutput.exchange(out);
}

} // namespace vastrel
