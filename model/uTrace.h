#pragma once

#include <cstdio>
#include <initializer_list>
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

// Sends trace lines to `out` (standard output when null) and returns the previous target.
// The command line sends them to standard error when standard output carries a listing; tests
// collect them. Set before the work whose lines it is to take starts.
std::FILE* setTraceOutput(std::FILE* out);

} // namespace vastrel
