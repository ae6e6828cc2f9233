#include "model/uTrace.h"

namespace vastrel {

namespace {
std::FILE* traceOutput = nullptr;
}

void traceLine(std::initializer_list<std::string_view> pieces) {
    std::FILE* const out = traceOutput ? traceOutput : stdout;
    for (const std::string_view piece : pieces)
        std::fwrite(piece.data(), 1, piece.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

std::FILE* setTraceOutput(std::FILE* out) {
    std::FILE* const previous = traceOutput;
    traceOutput = out;
    return previous;
}

} // namespace vastrel
