// Any text as the dissector's output, paired with a few frames whose numbers come from the
// first input bytes. A line without a readable number throws CaptureError, which the load
// command reports; anything else must leave the frames consistent.
#include "capture/uSummaries.h"
#include "model/uTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vastrel;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Trace lines go to standard output: nowhere while fuzzing.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Byte 0: how many frames; then one byte per frame: the gap to the previous number (as
    // loading leaves them: increasing, with gaps for refused packets).
    const std::size_t frameCount = std::min<std::size_t>(data[0] % 8, size - 1);
    cFramesList frames;
    std::int32_t number = 0;
    for (std::size_t i = 0; i < frameCount; ++i) {
        number += 1 + data[1 + i] % 4;
        cFrame frame;
        frame.number = number;
        frames.append(std::move(frame));
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + frameCount,
                                size - 1 - frameCount);

    const std::vector<std::string> lines = splitLines(text);
    std::size_t characters = 0;
    for (const std::string& line : lines) {
        check(line.find_first_of("\r\n") == std::string::npos);
        characters += line.size();
    }
    check(characters <= text.size());
    check(lines.size() <= text.size());

    try {
        pairSummaries(lines, frames);
    } catch (const CaptureError&) {
        // An unreadable number ends the pass: what was paired so far stays.
    }

    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        if (frame.summary().empty()) {
            check(frame.time() == 0);
            continue;
        }
        check(frame.summary().find("Bogus") == std::string::npos);
        check(std::find(lines.begin(), lines.end(), frame.summary()) != lines.end());
    }
    return 0;
}
