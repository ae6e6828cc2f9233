#include "capture/uCapture.h"
#include "capture/uSummaries.h"
#include "model/uPattern.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <locale>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vastrel {
namespace {

using test::ip;
using test::Record;
using test::TempDir;

// A line as the dissector writes it: number and time right-aligned, the arrow as U+2192.
std::string line(int number, std::string_view time,
                 std::string_view rest = "10.0.0.1 \xE2\x86\x92 10.0.0.2     TCP 54 1000 "
                                         "\xE2\x86\x92 80 [ACK] Seq=1 Ack=1 Win=65535 Len=0") {
    // Pads the number to five characters; a longer one stays whole, and the comparison keeps the
    // unsigned subtraction from wrapping. line(12, "0.5", "x") gives three blanks, 12, three
    // blanks, 0.5, five blanks and x.
    std::string text = std::to_string(number);
    text.insert(0, text.size() < 5 ? 5 - text.size() : 0, ' ');
    return text + "   " + std::string(time) + "     " + std::string(rest);
}

// Builds frames that carry nothing but their number. A gap in the numbers stands for a packet the
// capture refused, whose line the dissector still writes.
std::unique_ptr<cFramesList> framesNumbered(const std::vector<int>& numbers) {
    auto frames = std::make_unique<cFramesList>();
    for (const int number : numbers) {
        cFrame frame;
        frame.number = number;
        frames->append(std::move(frame));
    }
    return frames;
}

// Both ends are included; a last number below the first gives an empty list.
std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

TEST(SplitLines, CutsAtEveryKindOfLineEnd) {
    // A line end closes a line and does not open another, so "a\n" gives one line and an empty
    // text none. CR LF counts as one end, but LF CR as two, which leaves an empty line between
    // them.
    const struct {
        std::string_view text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"\n\n", {"", ""}},
        {"\r\r\n", {"", ""}},
        {"\n\r", {"", ""}},
        {"", {}},
        {"abc", {"abc"}},
        {"  1 \xE2\x86\x92 \t\n", {"  1 \xE2\x86\x92 \t"}},
        {"ab\rcd\ref\r\ngh\n\rij", {"ab", "cd", "ef", "gh", "", "ij"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(splitLines(c.text), c.lines);
        // Cut into three pieces anywhere (empty ones too), the bytes give the same lines.
        for (std::size_t i = 0; i <= c.text.size(); ++i)
            for (std::size_t j = i; j <= c.text.size(); ++j) {
                // The cuts run over all pairs of positions, so one of them falls between a CR and
                // its LF. The cutter must then remember the CR over the call, or an empty line too
                // many would appear.
                std::vector<std::string> lines;
                // The handler copies the text into a string of its own, so the comparison does not
                // depend on how long the bytes behind the view stay valid.
                const LineHandler collect = [&lines](std::string_view line) {
                    lines.emplace_back(line);
                };
                cLineCutter cutter(collect);
                cutter.feed(c.text.substr(0, i));
                cutter.feed(c.text.substr(i, j - i));
                cutter.feed(c.text.substr(j));
                // Hands over a last line that has no line end, as in "abc"; without this call it
                // would be missing.
                cutter.finish();
                EXPECT_EQ(lines, c.lines) << "pieces end at " << i << " and " << j;
            }
    }
}

TEST(PairSummaries, PassesOverLinesOfRefusedPackets) {
    const std::vector<std::string> lines = {line(1, "0.000000"), line(2, "0.100000"),
                                            line(3, "0.250000"), line(4, "0.400000"),
                                            line(5, "1.5")};
    // Frames 1, 3 and 5 meet five lines, so the lines numbered 2 and 4 have to be passed over
    // without a trace line. The column is in seconds and the frame's time in milliseconds:
    // 0.250000 becomes 250.
    const auto frames = framesNumbered({1, 3, 5});
    test::TraceCapture trace;
    pairSummaries(lines, *frames);
    EXPECT_EQ(frames->get(0)->summary(), lines[0]);
    EXPECT_EQ(frames->get(1)->summary(), lines[2]);
    EXPECT_EQ(frames->get(2)->summary(), lines[4]);
    EXPECT_DOUBLE_EQ(frames->get(0)->time(), 0);
    EXPECT_DOUBLE_EQ(frames->get(1)->time(), 250);
    EXPECT_DOUBLE_EQ(frames->get(2)->time(), 1500);
    EXPECT_TRUE(trace.lines().empty());
}

// The walk over hand-made output: which line each frame gets (-1: none), its time, and the
// trace lines written.
TEST(PairSummaries, WalkCases) {
    const std::string bogus = line(1, "0.100000", "10.0.0.1 \xE2\x86\x92 10.0.0.2 [Bogus IP]");
    const std::string abc = line(7, "abc");
    const std::string three = line(8, "3");
    // Ten lines for twenty frames.
    std::vector<std::string> tenLines;
    std::vector<int> tenPaired;
    std::vector<double> tenTimes;
    for (int n = 1; n <= 20; ++n) {
        // Frames 1 to 10 get the lines with index 0 to 9, and frames 11 to 20 find no line left
        // and stay empty.
        if (n <= 10)
            tenLines.push_back(line(n, "1.000000"));
        tenPaired.push_back(n <= 10 ? n - 1 : -1);
        tenTimes.push_back(n <= 10 ? 1000 : 0);
    }
    // The lines out of order show the walk: frame 2 passes over number 3 and takes the line behind
    // it; frame 3 then sees just number 4, passes over that too, and nothing is left for frame 4.
    // In the case of the missing number, frame 2 uses up both lines in its search, so frame 3 gets
    // none although its line was there.
    const struct {
        const char* name;
        std::vector<int> frames;
        std::vector<std::string> lines;
        // An index into lines, not a line number: the line numbered 1 has index 0.
        std::vector<int> paired;
        // In milliseconds. A frame without a line and one whose time did not read both have 0
        // here; the summary tells them apart.
        std::vector<double> times;
        std::vector<std::string> trace;
    } cases[] = {
        {"Bogus line used up, next frame paired",
         {1, 2},
         {bogus, line(2, "0.500000")},
         {-1, 1},
         {0, 500},
         {}},
        {"Bogus line with an unreadable time writes nothing",
         {1},
         {line(1, "abc Bogus")},
         {-1},
         {0},
         {}},
        {"time abc", {7}, {abc}, {0}, {0}, {"Erreur decodage timestamp: " + abc}},
        {"time without a decimal point",
         {8},
         {three},
         {0},
         {0},
         {"Erreur decodage timestamp: " + three}},
        {"time at the line's end, no blank behind it",
         {1},
         {"    1   0.250000"},
         {0},
         {0},
         {"Erreur decodage timestamp: " + std::string("    1   0.250000")}},
        {"no blanks in front, many digits", {12}, {"12 123.456789 a"}, {0}, {123456.789}, {}},
        {"output stops early", range(1, 20), tenLines, tenPaired, tenTimes, {}},
        {"lines out of order: the cursor never goes back",
         {1, 2, 3, 4},
         {line(1, "0.1"), line(3, "0.3"), line(2, "0.2"), line(4, "0.4")},
         {0, 2, -1, -1},
         {100, 200, 0, 0},
         {}},
        {"a missing number runs the cursor out",
         {2, 3},
         {line(1, "0.1"), line(3, "0.3")},
         {-1, -1},
         {0, 0},
         {}},
        {"no output", {1, 2}, {}, {-1, -1}, {0, 0}, {}},
        {"a bad line the cursor never reaches", {1}, {line(1, "0.1"), "no digits"}, {0}, {100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = framesNumbered(c.frames);
        test::TraceCapture trace;
        pairSummaries(c.lines, *frames);
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const cFrame& f = *frames->get(i);
            EXPECT_EQ(f.summary(), c.paired[i] < 0 ? "" : c.lines[c.paired[i]])
                << "frame " << f.number;
            EXPECT_DOUBLE_EQ(f.time(), c.times[i]) << "frame " << f.number;
        }
        // Compares the full list, so an unexpected extra line fails as much as a missing one.
        EXPECT_EQ(trace.lines(), c.trace);
    }
}

TEST(PairSummaries, LineWithoutReadableNumberEndsThePass) {
    // No digits at all, a word before the number, an empty line, and a number too large for an
    // int.
    for (const std::string bad : {"no digits here", "abc 2 0.1 x", "", "    99999999999 0.1 x"}) {
        SCOPED_TRACE(bad);
        // The bad line stands where the search for frame 2 has to read it. Behind the last frame's
        // line it would not be reached, as the last of the walk cases shows.
        const std::vector<std::string> lines = {line(1, "0.5"), bad, line(2, "0.6")};
        const auto frames = framesNumbered({1, 2});
        try {
            pairSummaries(lines, *frames);
            ADD_FAILURE() << "no CaptureError";
        } catch (const CaptureError& error) {
            EXPECT_NE(std::string(error.what()).find('"' + bad + '"'), std::string::npos)
                << error.what();
        }
        // What was paired before the exception stays on the frame at this level; clearing it again
        // is not part of pairSummaries.
        EXPECT_EQ(frames->get(0)->summary(), lines[0]);
        EXPECT_EQ(frames->get(1)->summary(), "");
    }
}

// The number and the time are read by a scan of the line; the patterns they stand for are the
// reference, on lines chosen at their edges and on random lines of the characters that matter.
TEST(PairSummaries, LinesReadAsThePatternsReadThem) {
    // Both readers are held against the regular expressions. The number may follow any white
    // space, but the time needs plain blanks before it, digits on both sides of the point and a
    // blank behind it, so "1 2.5" without a last blank has no time.
    const auto check = [](std::string_view text) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        std::string scratch;
        EXPECT_EQ(frameNumberText(text, scratch), replacePattern(R"(\s*(\d+).*)", text, "$1"));
        EXPECT_EQ(frameTimeText(text, scratch),
                  replacePattern(R"( *\d+ +(\d+\.\d+) .*)", text, "$1"));
    };
    using namespace std::string_view_literals;
    // The two texts with a zero byte in them are built with an explicit length, 8 and 9, because a
    // view made from a plain pointer would end at that byte.
    for (const std::string_view text : {""sv,
                                        " "sv,
                                        "abc"sv,
                                        "12"sv,
                                        "  12"sv,
                                        "x12 5.5 a"sv,
                                        "-5 1.0 a"sv,
                                        "$ff"sv,
                                        "\t\v\f\r\n7 1.5 a"sv,
                                        "a \t7 1.5 a"sv,
                                        "1 2.5"sv,
                                        "1 2.5x"sv,
                                        "1 2. x"sv,
                                        "1 .5 x"sv,
                                        "1  2.5 x"sv,
                                        "1\t2.5 x"sv,
                                        " 1 2 3.25 x"sv,
                                        "5x 1 2.5 y"sv,
                                        "- 1 2.5 x"sv,
                                        "1 2.5.6 x"sv,
                                        "1 2 3 4.5 6.7 z"sv,
                                        "a1b2 3.4 c"sv,
                                        "12 123.456789 a"sv,
                                        std::string_view("1\0 2.5 x", 8),
                                        std::string_view("\0 1 2.5 x", 9),
                                        "\xE2\x86\x92 1 2.5 x"sv,
                                        "    99999999999 0.1 x"sv}) {
        check(text);
        // The same text is read again in the place of the time, behind a regular number, so its
        // oddities also meet the second half of the scan.
        check(line(1, text));
    }
    // The standard fixes the output of mt19937, and plain remainders are taken from it, so the
    // same 20000 texts are checked on every platform.
    std::mt19937 random(19);
    // Three of the 19 characters are blanks and ten are digits, which makes texts that nearly fit
    // the patterns frequent.
    const std::string_view alphabet = "0123456789 .  x-\t\va";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 13, so empty texts are checked too.
        std::string text(random() % 14, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        check(text);
    }
}

// A comma as decimal separator, in the C locale when one is installed and in the global C++
// locale always, must not change how the time reads.
TEST(PairSummaries, TimesIgnoreACommaLocale) {
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // Saves both locales and puts them back when the test ends, by whichever way it ends. Other
    // tests in the same process would otherwise run with the comma.
    struct Restore {
        // Copied into a string because a later setlocale may overwrite the text it returned. It
        // has to be declared before cppLocale: members are initialised in that order, and setting
        // the global C++ locale may change the C locale.
        std::string cLocale = std::setlocale(LC_ALL, nullptr);
        // Installs the comma and keeps the previous locale, which global() returns. The new locale
        // owns the facet and deletes it.
        std::locale cppLocale = std::locale::global(std::locale(std::locale(), new CommaPunct));
        ~Restore() {
            // The C locale comes last because setting a named C++ locale sets the C locale as
            // well.
            std::locale::global(cppLocale);
            std::setlocale(LC_ALL, cLocale.c_str());
        }
    } restore;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE",
                             "fr_FR", "nl_NL.UTF-8", "it_IT.UTF-8"}) {
        // setlocale returns null for a locale that is not installed and changes nothing. The
        // decimal point is looked at too, as the name alone does not prove a comma.
        if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',')
            break;
        std::setlocale(LC_ALL, restore.cLocale.c_str());
    }

    const std::vector<std::string> lines = {line(1, "0.250000")};
    const auto frames = framesNumbered({1});
    test::TraceCapture trace;
    pairSummaries(lines, *frames);
    // A reader that followed the locale would stop at the point and not arrive at 250.
    EXPECT_DOUBLE_EQ(frames->get(0)->time(), 250);
    EXPECT_TRUE(trace.lines().empty());
}

// Stand-in programs: shell scripts written into a temporary directory.
std::string writeScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // That has to happen before the script runs: Linux refuses to execute a file that is still
    // open for writing. An existing script at the path is replaced.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
}

// The count includes the entries for the folder itself and its parent, and the descriptor that
// opendir opened. These are the same at each call, so just the difference between two counts means
// something.
std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* const dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir))
        ++count;
    if (dir)
        ::closedir(dir);
    return count;
}

TEST(RunCommand, ReadsStandardOutputOnly) {
    const TempDir dir;
    // The program ends with status 3 and writes to standard error, and neither shows in the
    // result: the three lines come back and nothing is thrown.
    const std::string program =
        writeScript(dir.file("p"), "printf 'one\\r\\ntwo\\rthree\\n'\necho warning >&2\nexit 3\n");
    EXPECT_EQ(runCommand(program, {}), (std::vector<std::string>{"one", "two", "three"}));
    const std::string silent = writeScript(dir.file("silent"), "exit 0\n");
    EXPECT_TRUE(runCommand(silent, {}).empty());
}

// More than a pipe holds on both outputs: stdout must be read while the program runs and
// stderr must never fill up.
TEST(RunCommand, LargeOutputsDoNotStall) {
    const TempDir dir;
    // The megabyte on standard error comes first. Without someone to take it, the script would
    // block there and not write a single line to standard output. Then follow 3000 short lines and
    // one of a megabyte that has no line end.
    const std::string program =
        writeScript(dir.file("p"), "head -c 1048576 /dev/zero >&2\n"
                                   "i=0; while [ $i -lt 3000 ]; do "
                                   "printf '%05d 0123456789012345678901234567890123456789\\n' $i; "
                                   "i=$((i+1)); done\n"
                                   "head -c 1048576 /dev/zero | tr '\\0' x\n");
    const std::vector<std::string> lines = runCommand(program, {});
    // An assertion, since the lines below are read by index. The count is the 3000 numbered lines
    // plus the long one.
    ASSERT_EQ(lines.size(), 3001u);
    EXPECT_EQ(lines[2999], "02999 0123456789012345678901234567890123456789");
    EXPECT_EQ(lines[3000], std::string(1048576, 'x'));
}

// The pieces a program writes arrive in separate reads: a CR LF cut in two stays one line
// end, and a line spread over many writes and longer than the first buffer stays whole.
TEST(RunCommand, LineEndsSplitAcrossWritesAndReads) {
    const TempDir dir;
    // The pauses make the pieces arrive apart. In order: a CR whose LF comes later, which ends one
    // line; two CRs apart, which leave an empty line between them; a word in two halves; and a
    // long line that ends with a lone CR at the end of the output.
    const std::string program = writeScript(
        dir.file("p"), "printf 'one\\r'; sleep 0.1; printf '\\ntwo\\r'; sleep 0.1\n"
                       "printf '\\r'; sleep 0.1; printf 'thr'; sleep 0.1; printf 'ee\\n\\n'\n"
                       "head -c 100000 /dev/zero | tr '\\0' y; sleep 0.1; printf 'z\\r'\n");
    EXPECT_EQ(runCommand(program, {}), (std::vector<std::string>{"one", "two", "", "three", "",
                                                                 std::string(100000, 'y') + "z"}));
}

TEST(RunCommand, ArgumentsArriveAsTheyAre) {
    const TempDir dir;
    const std::string program =
        writeScript(dir.file("p"), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    // Blanks, quotes, a variable, a command separator, a wildcard, an empty text and a command
    // substitution: a shell between the caller and the program would change them. None holds a
    // line end, so the output has one line for each argument and can be compared with the list.
    const std::vector<std::string> arguments = {"a b", "\"q\" 'r'", "$HOME", "x; echo y",
                                                "*",   "",          "`id`"};
    EXPECT_EQ(runCommand(program, arguments), arguments);
}

TEST(RunCommand, ProgramThatCannotStartThrows) {
    const TempDir dir;
    // Without an execute bit the start fails with EACCES, for root as well.
    const std::string notExecutable = writeScript(dir.file("plain"), "echo 1\n", 0644);
    const struct {
        std::string program;
        int error;
    } cases[] = {{dir.file("missing"), ENOENT}, {notExecutable, EACCES}};
    for (const auto& c : cases) {
        try {
            const std::vector<std::string> lines = runCommand(c.program, {"-r", "x"});
            ADD_FAILURE() << c.program << " gave " << lines.size() << " lines";
        } catch (const CaptureError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.program), std::string::npos) << message;
            // The message has to give the system's reason and not just the program's name, so that
            // a missing program can be told from one that may not be executed.
            EXPECT_NE(message.find(std::strerror(c.error)), std::string::npos) << message;
        }
    }
}

TEST(RunCommand, LeavesNoDescriptorOrChildBehind) {
    const TempDir dir;
    const std::string program = writeScript(dir.file("p"), "echo out\necho err >&2\n");
    // Counted after the script was written and before the first run, so the difference comes from
    // the runs alone.
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(runCommand(program, {}).size(), 1u);
        // The failing start is repeated along with the good one, because it leaves by an exception
        // and has to close its pipes and collect its child on that way too.
        EXPECT_THROW(runCommand(dir.file("missing"), {}), CaptureError);
    }
    EXPECT_EQ(openDescriptors(), before);
    errno = 0;
    // With WNOHANG, 0 would mean a child that still runs and a positive number one that ended but
    // was not collected until now. Just -1 with ECHILD says that there is no child. errno is
    // cleared first so that an old value cannot pass for it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(LineTime, ReadsTheColumnBehindTheNumber) {
    const struct {
        std::string_view line;
        std::optional<std::int64_t> nanoseconds;
        // The worth of the last printed digit in nanoseconds: six decimals give 1000, nine give 1,
        // and the two of 12.25 give 10000000. It is 0 in the rows without a time, where it is not
        // compared.
        std::int64_t unit;
    } cases[] = {
        {"    1   0.000000     10.0.0.1 x", 0, 1000},
        {"    2 0.000000001              x", 1, 1},
        {"   17  12.25 x", 12250000000, 10000000},
        {"    3  -0.500000 x", -500000000, 1000},
        {"    4   abc x", std::nullopt, 0},
        {"    5   3 x", std::nullopt, 0},
        {"    6   0.5x", std::nullopt, 0},
        {"    7                         PCAPNG 4 Custom Block", std::nullopt, 0},
        {"x 8 0.5 y", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const std::optional<cLineTime> time = lineTime(c.line);
        // An assertion, because the optional is read below and the two must agree on whether there
        // is a time.
        ASSERT_EQ(time.has_value(), c.nanoseconds.has_value());
        if (time) {
            EXPECT_EQ(time->nanoseconds, *c.nanoseconds);
            EXPECT_EQ(time->unit, c.unit);
        }
    }
}

// With the frames' time stamps, every paired line's time must keep the distance the first one
// has from its frame's, give or take the last digit printed.
TEST(PairSummaries, LinesWhoseTimesDoNotFitTheirFramesAreMisaligned) {
    constexpr std::int64_t second = 1000000000;
    const std::int64_t start = 1700000000 * second;
    const struct {
        const char* name;
        // The time stamps of frames 1 and 2 in nanoseconds. They are absolute while the lines
        // count from the first record, so distances are compared and not the values.
        std::vector<std::int64_t> times;
        std::vector<std::string> lines;
        bool misaligned;
    } cases[] = {
        {"aligned", {start, start + second / 4}, {line(1, "0.000000"), line(2, "0.250000")}, false},
        {"within the last digit",
         {start + 1, start + second / 4 + 999},
         {line(1, "0.000000"), line(2, "0.250000")},
         false},
        {"a frame before the first",
         {start, start - second / 2},
         {line(1, "0.000000"), line(2, "-0.500000")},
         false},
        {"a time that does not read is not checked",
         {start, start + second},
         {line(1, "0.000000"), line(2, "abc")},
         false},
        {"a Bogus line is not checked",
         {start, start + second},
         {line(1, "0.000000"), line(2, "0.5", "Bogus")},
         false},
        {"beyond the last digit",
         {start, start + second / 4 + 1001},
         {line(1, "0.000000"), line(2, "0.250000")},
         true},
        {"the line of another record",
         {start, start + second / 1000},
         {line(1, "0.000000"), line(2, "0.500000")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TraceCapture trace;
        cSummaryPairer pairer({1, 2}, c.times);
        // The first line sets the distance for those after it, so it cannot be misaligned itself.
        // It returns true here while frame 2 still waits for its line.
        EXPECT_TRUE(pairer.take(c.lines[0]));
        if (c.misaligned)
            EXPECT_THROW(pairer.take(c.lines[1]), SummariesMisaligned);
        else
            EXPECT_NO_THROW(pairer.take(c.lines[1]));
    }
}

// readSummaries through a capture, with a stand-in dissector or the real one.
class ReadSummaries : public testing::Test {
protected:
    // The stand-in dissector's path.
    std::string useStandIn(const std::string& body) {
        writeScript(dir.file("tshark"), body);
        return dir.file("tshark");
    }
    // The tests that use this path need tshark to be installed in the default directory.
    const std::string realDissector = std::string(defaultTsharkDirectory) + "tshark";

    // Packets 1, 3 and 5 are kept; 2 (ARP) and 4 (to the broadcast MAC) are refused.
    std::string writeCapture(const std::string& name, bool empty = false) {
        std::vector<Record> records;
        if (!empty) {
            test::EthernetHeader broadcast;
            std::memset(broadcast.dst, 0xFF, sizeof broadcast.dst);
            records = {
                {test::tcpPacket(ip("10.0.0.1"), 1000, ip("10.0.0.2"), 80, 0), 0, 1700000000, 0},
                {test::arpPacket(), 0, 1700000000, 100000},
                {test::udpPacket(ip("10.0.0.2"), 40000, ip("10.0.0.1"), 40001, 4), 0, 1700000000,
                 250000},
                {test::udpPacket(ip("10.0.0.1"), 40000, ip("10.0.0.3"), 40001, 4, broadcast), 0,
                 1700000000, 400000},
                {test::tcpPacket(ip("10.0.0.1"), 1000, ip("10.0.0.2"), 80, 10), 0, 1700000001,
                 500000},
            };
        }
        const std::string path = dir.file(name);
        // An expectation and not an assertion, because GoogleTest's ASSERT macros can be used just
        // in functions that return void.
        EXPECT_TRUE(test::writePcap(path, records));
        return path;
    }

    std::string readText(const std::string& name) const {
        const test::Bytes bytes = test::readFile(dir.file(name));
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir dir;
};

TEST_F(ReadSummaries, StandInSeesTheFileNameAsOneArgument) {
    const std::string bogus = "    3   0.250000     10.0.0.2 \xE2\x86\x92 10.0.0.1  [Bogus]";
    const std::string abc = "    5   abc     10.0.0.1 \xE2\x86\x92 10.0.0.2  TCP";
    // The script leaves a line in runs at each start and writes its second argument, the capture's
    // file name, to a file without a line end, so that both can be read back exactly. The noise on
    // standard error must not be taken for a line.
    const std::string dissector =
        useStandIn("echo run >> '" + dir.file("runs") + "'\n" + "printf '%s' \"$2\" > '" +
                   dir.file("argument") + "'\n" + "echo noise >&2\n" + "printf '%s\\n' '" +
                   line(1, "0.000000") + "' '" + line(2, "0.1") + "' '" + bogus + "' '" +
                   line(4, "0.4") + "' '" + abc + "'\n");
    // The name holds blanks, double quotes, a dollar sign and a semicolon. Passed through a shell
    // it would arrive changed or in pieces.
    cCapture capture(writeCapture("a b \"c\" $HOME; d.pcap"));
    capture.loadFrames();
    ASSERT_EQ(capture.frames().count(), 3u);
    test::TraceCapture trace;
    capture.readSummaries(dissector);

    EXPECT_EQ(readText("argument"), capture.fileName());
    EXPECT_EQ(readText("runs"), "run\n");
    EXPECT_EQ(capture.frames().get(0)->summary(), line(1, "0.000000"));
    // The line for packet 3 is marked Bogus: it is used up without giving the frame a summary, and
    // packet 5 still finds its own line.
    EXPECT_EQ(capture.frames().get(1)->summary(), "");
    // An unreadable time does not cost the frame its summary. The time stays 0 and the line is
    // named in the trace.
    EXPECT_EQ(capture.frames().get(2)->summary(), abc);
    EXPECT_DOUBLE_EQ(capture.frames().get(2)->time(), 0);
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"Erreur decodage timestamp: " + abc});
}

TEST_F(ReadSummaries, EmptyCaptureRunsTheDissectorOnce) {
    // Even without a frame to fill, the dissector is started. The script writes no output, and
    // that is no failure.
    const std::string dissector = useStandIn("echo run >> '" + dir.file("runs") + "'\n");
    cCapture capture(writeCapture("empty.pcap", true));
    capture.loadFrames();
    capture.readSummaries(dissector);
    EXPECT_EQ(capture.frames().count(), 0u);
    EXPECT_EQ(readText("runs"), "run\n");
}

TEST_F(ReadSummaries, FailuresReachTheCaller) {
    cCapture capture(writeCapture("a.pcap"));
    capture.loadFrames();
    // This has to come before the first useStandIn, which creates a script at this very path.
    EXPECT_THROW(capture.readSummaries(dir.file("tshark")), CaptureError); // no tshark there

    // A message in place of lines begins without a number, and that makes it a failure.
    EXPECT_THROW(capture.readSummaries(useStandIn("echo 'tshark: The file could not be opened'\n")),
                 CaptureError);

    // A bad line stops a dissector that would go on writing; none is left behind.
    EXPECT_THROW(capture.readSummaries(useStandIn(
                     "echo '1 0.1 x'\necho 'no digits'\nwhile :; do echo '1 0.1 x'; done\n")),
                 CaptureError);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ReadSummaries, RealDissector) {
    // The name holds both kinds of quotes and a blank, this time for the real program.
    cCapture capture(writeCapture("it's \"a\" capture.pcap"));
    capture.loadFrames();
    ASSERT_EQ(capture.frames().count(), 3u);
    test::TraceCapture trace;
    capture.readSummaries(realDissector);

    // The numbers are 1, 3 and 5 because the dissector also counts the two refused packets, and a
    // frame keeps its packet's place in the file.
    const struct {
        const char* start;
        const char* addresses;
        double time;
    } expected[] = {
        {"    1   0.000000 ", "10.0.0.1 \xE2\x86\x92 10.0.0.2", 0},
        {"    3   0.250000 ", "10.0.0.2 \xE2\x86\x92 10.0.0.1", 250},
        {"    5   1.500000 ", "10.0.0.1 \xE2\x86\x92 10.0.0.2", 1500},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const cFrame& f = *capture.frames().get(i);
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(f.summary().rfind(expected[i].start, 0), 0u) << f.summary();
        EXPECT_NE(f.summary().find(expected[i].addresses), std::string::npos) << f.summary();
        EXPECT_DOUBLE_EQ(f.time(), expected[i].time);
    }
    EXPECT_TRUE(trace.lines().empty());
}

// Blocks of a pcapng file that libpcap passes over and the dissector shows as records: frames
// get the lines the dissector numbers after them, and every summary is the frame's own.
TEST_F(ReadSummaries, RealDissectorCountsTheRecordsLibpcapPassesOver) {
    constexpr std::uint64_t start = 1700000000000000; // microseconds
    // The journal entry lies half a second after the first packet, while the packets are one
    // millisecond apart, so its line cannot pass for that of a packet beside it.
    const test::PcapngBlock journal = test::journalBlock(start + 500000, "a journal entry");
    const test::PcapngBlock custom = {0x00000BAD, {0xD9, 0x7E, 0, 0, 'a', 'b', 'c', 'd'}};
    const struct {
        const char* name;
        // The blocks before each of the four packets.
        std::vector<std::vector<test::PcapngBlock>> before;
    } cases[] = {
        {"a journal entry between the first two packets", {{}, {journal}, {}, {}}},
        {"a custom block and two journal entries", {{}, {custom}, {journal, journal}, {}}},
        {"none", {{}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<test::PcapngPacket> packets;
        for (std::uint32_t i = 0; i < 4; ++i)
            packets.push_back({0, start + i * 1000,
                               test::udpPacket(ip("10.0.0.1"), 1000, ip("10.0.0.1") + 1 + i, 53, 4),
                               c.before[i]});
        const std::string path = dir.file("journal.pcapng");
        ASSERT_TRUE(test::writePcapng(path, {{}}, packets));
        cCapture capture(path);
        capture.loadFrames();
        ASSERT_EQ(capture.frames().count(), 4u);
        test::TraceCapture trace;
        capture.readSummaries(realDissector);
        for (std::size_t i = 0; i < 4; ++i) {
            const cFrame& f = *capture.frames().get(i);
            EXPECT_NE(f.summary().find("10.0.0.1 \xE2\x86\x92 10.0.0." + std::to_string(i + 2)),
                      std::string::npos)
                << f.summary();
            EXPECT_DOUBLE_EQ(f.time(), static_cast<double>(i));
        }
        EXPECT_TRUE(trace.lines().empty());
    }
}

// A dissector whose lines, paired by number, carry other records' times: no summary is kept,
// not even those paired before the line that showed it.
TEST_F(ReadSummaries, LinesThatDoNotLineUpLeaveNoSummary) {
    cCapture capture(writeCapture("a.pcap"));
    capture.loadFrames();
    ASSERT_EQ(capture.frames().count(), 3u);
    // The lines for packets 1 and 3 fit. Packet 5 stands 1.5 s after the first but its line says
    // 0.9, so the mismatch shows when two summaries have already been paired.
    const std::string dissector = useStandIn(
        "printf '%s\\n' '" + line(1, "0.000000") + "' '" + line(2, "0.100000") + "' '" +
        line(3, "0.250000") + "' '" + line(4, "0.400000") + "' '" + line(5, "0.900000") + "'\n");
    test::TraceCapture trace;
    try {
        capture.readSummaries(dissector);
        ADD_FAILURE() << "no SummariesMisaligned";
    } catch (const SummariesMisaligned& error) {
        EXPECT_NE(std::string(error.what()).find("summaries are left empty"), std::string::npos)
            << error.what();
    }
    // All three frames are looked at, since the first two had their summaries before the exception
    // and must have lost them again.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(capture.frames().get(i)->summary(), "") << i;
}

TEST_F(ReadSummaries, RealDissectorOnAnEmptyCapture) {
    cCapture capture(writeCapture("empty.pcap", true));
    capture.loadFrames();
    test::TraceCapture trace;
    // A capture with a header and no records makes tshark write no lines, which must not be
    // mistaken for a failure.
    EXPECT_NO_THROW(capture.readSummaries(realDissector));
    EXPECT_EQ(capture.frames().count(), 0u);
    EXPECT_TRUE(trace.lines().empty());
}

} // namespace
} // namespace vastrel
