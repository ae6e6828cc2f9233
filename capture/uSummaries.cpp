#include "capture/uSummaries.h"

#include "model/uAddress.h"
#include "model/uPattern.h"
#include "model/uTrace.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace vastrel {

namespace {

// The time text must read whole; from_chars ignores the locale, so a comma locale does not
// change how "0.250000" reads.
bool readSeconds(std::string_view text, double& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The blanks of the lines' number: space, tab, line feed, vertical tab, form feed, return.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `prefix` then `group`, as a view of the line when the prefix is empty (the usual line), or
// put together in `scratch`.
std::string_view joined(std::string_view line, std::size_t prefix, std::size_t groupStart,
                        std::size_t groupEnd, std::string& scratch) {
    const std::string_view group = line.substr(groupStart, groupEnd - groupStart);
    if (prefix == 0)
        return group;
    scratch.assign(line.substr(0, prefix));
    scratch.append(group);
    return scratch;
}

} // namespace

std::string_view frameNumberText(std::string_view line, std::string& scratch) {
    std::size_t first = 0;
    while (first < line.size() && !isDigit(line[first]))
        ++first;
    if (first == line.size())
        return line;
    std::size_t start = first;
    while (start > 0 && isBlank(line[start - 1]))
        --start;
    std::size_t end = first;
    while (end < line.size() && isDigit(line[end]))
        ++end;
    return joined(line, start, first, end, scratch);
}

std::string_view frameTimeText(std::string_view line, std::string& scratch) {
    const std::size_t size = line.size();
    const auto skip = [&line, size](std::size_t i, auto is) {
        while (i < size && is(line[i]))
            ++i;
        return i;
    };
    const auto isSpace = [](char c) { return c == ' '; };
    const auto digit = [](char c) { return isDigit(c); };
    std::size_t start = 0;
    while (start < size) {
        if (line[start] != ' ' && !isDigit(line[start])) {
            ++start;
            continue;
        }
        // From here the match is the only one possible: blanks, number, blanks, seconds,
        // point, fraction, blank.
        const std::size_t numberStart = skip(start, isSpace);
        const std::size_t numberEnd = skip(numberStart, digit);
        const std::size_t secondsStart = skip(numberEnd, isSpace);
        const std::size_t secondsEnd = skip(secondsStart, digit);
        const std::size_t fractionEnd =
            secondsEnd < size && line[secondsEnd] == '.' ? skip(secondsEnd + 1, digit) : secondsEnd;
        if (numberEnd > numberStart && secondsStart > numberEnd && secondsEnd > secondsStart &&
            fractionEnd > secondsEnd + 1 && fractionEnd < size && line[fractionEnd] == ' ')
            return joined(line, start, secondsStart, fractionEnd, scratch);
        // A start among the blanks or digits before numberEnd would fail the same way.
        start = std::max(numberEnd, start + 1);
    }
    return line;
}

void cLineCutter::feed(std::string_view bytes) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t start = 0; // the first byte of the line open in `bytes`
    if (m_afterCR && size > 0) {
        m_afterCR = false;
        if (data[0] == '\n')
            start = 1;
    }
    // Line ends are searched for a whole block at a time; the next LF found is kept, so that
    // lines ended by CR alone do not search the rest of the bytes each time.
    std::size_t nextLF = 0;
    bool searched = false;
    while (start < size) {
        if (!searched || nextLF < start) {
            searched = true;
            const void* const found = std::memchr(data + start, '\n', size - start);
            nextLF =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        }
        const void* const cr = std::memchr(data + start, '\r', nextLF - start);
        const std::size_t end =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : nextLF;
        if (end == size)
            break;
        // A line that began in an earlier piece is put together; others are handed on where
        // they lie.
        if (m_open.empty()) {
            m_onLine(bytes.substr(start, end - start));
        } else {
            m_open.append(bytes.substr(start, end - start));
            m_onLine(m_open);
            m_open.clear();
        }
        start = end + 1;
        if (data[end] == '\r') {
            if (start == size)
                m_afterCR = true;
            else if (data[start] == '\n')
                ++start;
        }
    }
    m_open.append(bytes.substr(start));
}

void cLineCutter::finish() {
    if (!m_open.empty())
        m_onLine(m_open);
    m_open.clear();
}

cProgramEnd runCommand(const std::string& program, const std::vector<std::string>& arguments,
                       const LineHandler& onLine, std::stop_token stop) {
    cProgramRun run(program, arguments, std::move(stop));
    // Lines are cut as the pieces arrive, so the work on them overlaps the program's own run.
    cLineCutter lines(onLine);
    while (run.read([&lines](std::string_view bytes) { lines.feed(bytes); })) {
    }
    const cProgramEnd end = run.finish();
    if (end.kind != cProgramEnd::Kind::stopped)
        lines.finish();
    return end;
}

std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments) {
    std::vector<std::string> lines;
    runCommand(program, arguments, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string dissectorInput(const std::string& path) {
    return path.starts_with('-') ? "./" + path : path;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    const LineHandler collect = [&lines](std::string_view line) { lines.emplace_back(line); };
    cLineCutter cutter(collect);
    cutter.feed(text);
    cutter.finish();
    return lines;
}

std::vector<std::int32_t> frameNumbers(const cFramesList& frames) {
    std::vector<std::int32_t> numbers(frames.count());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = frames.get(i)->number;
    return numbers;
}

std::optional<cLineTime> lineTime(std::string_view line) {
    std::size_t at = 0;
    const auto skipBlanks = [&line, &at] {
        const std::size_t start = at;
        while (at < line.size() && line[at] == ' ')
            ++at;
        return at > start;
    };
    // Digits read into a number, at most `most` of them; how many were read.
    const auto readDigits = [&line, &at](std::int64_t& value, std::size_t most) {
        std::size_t count = 0;
        for (; at < line.size() && isDigit(line[at]); ++at, ++count)
            if (count < most)
                value = value * 10 + (line[at] - '0');
        return count;
    };
    skipBlanks();
    std::int64_t number = 0;
    if (readDigits(number, 10) == 0 || !skipBlanks())
        return std::nullopt;
    const bool negative = at < line.size() && line[at] == '-';
    at += negative ? 1 : 0;
    std::int64_t seconds = 0;
    // Nine digits of seconds, three decades, keep the nanoseconds within range.
    const std::size_t secondDigits = readDigits(seconds, 9);
    if (secondDigits == 0 || secondDigits > 9 || at >= line.size() || line[at] != '.')
        return std::nullopt;
    ++at;
    std::int64_t fraction = 0;
    const std::size_t fractionDigits = readDigits(fraction, 9);
    if (fractionDigits == 0 || (at < line.size() && line[at] != ' '))
        return std::nullopt;
    std::int64_t unit = 1;
    for (std::size_t digit = std::min<std::size_t>(fractionDigits, 9); digit < 9; ++digit) {
        fraction *= 10;
        unit *= 10;
    }
    const std::int64_t nanoseconds = seconds * 1000000000 + fraction;
    return cLineTime{negative ? -nanoseconds : nanoseconds, unit};
}

// The walk over frames, driven by the lines: each line is read for its number and compared
// with the frame waiting for one; a line that differs is used up, one that matches pairs (or,
// holding "Bogus", is used up) and the next frame waits. Once every frame has had its turn,
// further lines are not read at all.
void cSummaryPairer::add(std::int32_t number, std::int64_t time) {
    if (m_next == m_frameNumbers.size()) {
        m_frameNumbers.clear();
        m_times.clear();
        m_next = 0;
    }
    m_frameNumbers.push_back(number);
    m_times.push_back(time);
}

std::optional<cSummary> cSummaryPairer::take(std::string_view line) {
    if (m_next >= m_frameNumbers.size())
        return std::nullopt;
    // Only an unusual line needs room of its own for the texts read.
    std::string scratch;
    const std::optional<std::int32_t> number = textToInteger(frameNumberText(line, scratch));
    if (!number)
        throw CaptureError("No frame number in the dissector's line \"" + std::string(line) + "\"");
    if (*number != dissectorNumbers()[m_next])
        return std::nullopt;
    const std::size_t frameIndex = m_next++;
    if (line.find("Bogus") != std::string_view::npos)
        return std::nullopt;
    if (!m_times.empty())
        checkTime(line, frameIndex);
    cSummary summary{m_frameNumbers[frameIndex], std::string(line), 0};
    double seconds = 0;
    if (readSeconds(frameTimeText(line, scratch), seconds))
        summary.time = seconds * 1000;
    else
        traceLine({"Erreur decodage timestamp: ", summary.text});
    return summary;
}

// A line whose time does not read is not checked: it says nothing of the alignment.
void cSummaryPairer::checkTime(std::string_view line, std::size_t frameIndex) {
    const std::optional<cLineTime> time = lineTime(line);
    if (!time)
        return;
    // Differences wrap rather than overflow: time stamps far apart stay far apart.
    const auto difference = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) -
                                         static_cast<std::uint64_t>(b));
    };
    const std::int64_t offset = difference(m_times[frameIndex], time->nanoseconds);
    if (!m_offset) {
        m_offset = offset;
        m_unit = time->unit;
        return;
    }
    const std::int64_t drift = difference(offset, *m_offset);
    const std::uint64_t distance =
        drift < 0 ? 0 - static_cast<std::uint64_t>(drift) : static_cast<std::uint64_t>(drift);
    if (distance <= static_cast<std::uint64_t>(std::max(m_unit, time->unit)))
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(distance) / 1e9);
    throw SummariesMisaligned("The dissector's frame " +
                              std::to_string(dissectorNumbers()[frameIndex]) +
                              " is not the capture's: its time is " + seconds +
                              " s off. The dissector's frames do not line up with the capture's "
                              "(it counts records that libpcap does not), so the summaries are "
                              "left empty.");
}

void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames) {
    cSummaryPairer pairer(frameNumbers(frames));
    for (const std::string& line : lines)
        if (std::optional<cSummary> summary = pairer.take(line))
            frames.setSummaryOf(summary->frameNumber, summary->text, summary->time);
}

CaptureError dissectorFailure(const std::string& program, const cProgramEnd& end) {
    const std::string how = end.describe();
    traceLine({"dissector ", program, " ", how});
    return CaptureError("The dissector " + program + " " + how +
                        "; the summaries received are kept.");
}

} // namespace vastrel
