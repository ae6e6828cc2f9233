/*
 * Checks where trace lines go, when they get there and that they stay whole when several threads
 * write. A line is either written directly with traceLine or gathered in a cTraceLines, which
 * hands its lines on when flushed or destroyed. The destination is a capture, a thread's own file
 * or a sink put in force by a scope object. Order of declaration matters throughout: a gatherer
 * must end before its destination does, and a sink before its file is closed.
 */
#include "model/uThreads.h"
#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vastrel;

TEST(Trace, JoinsPiecesIntoOneLineEach) {
    test::TraceCapture trace;
    // Pieces are joined with nothing between them, and empty ones or trailing blanks are kept as
    // they are; only the line end is added.
    traceLine({"delete ", "12", "  ", ""});
    traceLine("destroy all connexions");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete 12  ", "destroy all connexions"}));
}

TEST(Trace, GoesBackToTheFormerOutputAfterACapture) {
    test::TraceCapture outer;
    {
        test::TraceCapture inner;
        traceLine("inner");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"inner"});
    }
    traceLine("outer");
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"outer"});
}

TEST(Trace, LinesFromTwoThreadsStayWhole) {
    test::TraceCapture trace;
    constexpr int perThread = 2000;
    // Each thread repeats a single letter, so a line put together from both threads' pieces would
    // show mixed letters, and a torn one a wrong length.
    auto write = [](const char* piece) {
        for (int i = 0; i < perThread; ++i)
            traceLine({piece, piece, piece});
    };
    std::thread first(write, "aaaa");
    std::thread second(write, "bbbb");
    first.join();
    second.join();
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 2u * perThread);
    for (const std::string& line : lines)
        EXPECT_TRUE(line == "aaaaaaaaaaaa" || line == "bbbbbbbbbbbb") << line;
}

TEST(Trace, GatheredLinesComeOutWholeAndInOrder) {
    test::TraceCapture trace;
    const std::string longLine(100000, 'x'); // longer than a block
    std::vector<std::string> expected = {"before"};
    traceLine("before");
    {
        cTraceLines lines;
        // Enough lines to fill several blocks, one of them longer than a block.
        for (int i = 0; i < 20000; ++i) {
            const std::string number = std::to_string(i);
            lines.add({"delete ", number, "  ", "summary"});
            expected.push_back("delete " + number + "  summary");
            if (i == 5000) {
                // The long line arrives while shorter ones are still held back, and it must not
                // overtake them.
                lines.add({longLine});
                expected.push_back(longLine);
            }
        }
        // Without this flush, "between" would be written ahead of the lines still gathered. The
        // "last" line below gets no flush and relies on the end of the scope.
        lines.flush();
        traceLine("between");
        expected.push_back("between");
        lines.add({"last"});
        expected.push_back("last");
    }
    EXPECT_EQ(trace.lines(), expected);
}

TEST(Trace, AThreadsOwnOutputTakesItsLinesAndNoOtherThreads) {
    test::TraceCapture shared;
    constexpr int perThread = 2000;
    // Each thread fills its own element and the main thread reads them after both joins, so no
    // lock is needed.
    std::string gathered[2];
    auto write = [&gathered](int which) {
        std::FILE* const own = std::tmpfile();
        ASSERT_NE(own, nullptr);
        {
            // Declared before the gatherer and so destroyed after it: the gathered lines are
            // handed on while the thread's own output is still in force.
            const cThreadTraceOutput output(own);
            cTraceLines lines;
            for (int i = 0; i < perThread; ++i) {
                traceLine({"line ", std::to_string(which)});
                lines.add({"gathered ", std::to_string(which)});
            }
        }
        traceLine({"after ", std::to_string(which)});
        // Rewinding also pushes out what the stream still buffers, so the reads below see
        // everything from the start.
        std::rewind(own);
        for (int c; (c = std::fgetc(own)) != EOF;)
            gathered[which] += static_cast<char>(c);
        std::fclose(own);
    };
    std::thread first(write, 0);
    std::thread second(write, 1);
    traceLine("main");
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        std::string expected;
        for (int i = 0; i < perThread; ++i)
            expected += "line " + std::to_string(which) + "\n";
        // The gathered lines follow all the direct ones, as nothing flushes the gatherer before
        // its scope ends. That needs its 2000 lines of 11 bytes, 22000 bytes in all, to fit in
        // what it holds back.
        for (int i = 0; i < perThread; ++i)
            expected += "gathered " + std::to_string(which) + "\n";
        EXPECT_EQ(gathered[which], expected);
    }
    // Once the object is gone, the thread's lines go where every thread's go.
    std::vector<std::string> lines = shared.lines();
    // The threads decide in which order the three lines arrive, so they are sorted before the
    // comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"after 0", "after 1", "main"}));
}

namespace {

// What a file holds, read where it stands without touching its stream.
std::string written(std::FILE* file) {
    std::string text;
    char block[4096];
    // pread takes its own offset and leaves the file position alone. Bytes still in the stream's
    // buffer do not show, so the tests see just what has really reached the file. The loop ends at
    // the end of the file or on an error.
    for (ssize_t got, at = 0; (got = ::pread(::fileno(file), block, sizeof block, at)) > 0;
         at += got)
        text.append(block, static_cast<std::size_t>(got));
    return text;
}

// Tests declare this before the sink, so the file is closed only after the sink has written its
// last lines.
struct TempFile {
    TempFile() : file(std::tmpfile()) {}
    ~TempFile() { std::fclose(file); }
    std::FILE* const file;
};

} // namespace

TEST(TraceSink, PerLineWritesEachLineAtOnce) {
    const TempFile out;
    ASSERT_NE(out.file, nullptr);
    cTraceSink sink(out.file, cTraceFlush::perLine);
    const cTraceScope scope(&sink);
    traceLine({"delete ", "12"});
    EXPECT_EQ(written(out.file), "delete 12\n");
    cTraceLines lines;
    lines.add({"a"});
    // Writing at once applies to lines that reach the sink; a gathered line gets there only with
    // the gatherer's flush.
    lines.flush();
    EXPECT_EQ(written(out.file), "delete 12\na\n");
}

TEST(TraceSink, BlocksWaitUntilFullAndGoOutWholeAtTheEnd) {
    const TempFile out;
    ASSERT_NE(out.file, nullptr);
    std::string expected;
    {
        cTraceSink sink(out.file, cTraceFlush::blocks);
        const cTraceScope scope(&sink);
        traceLine("first");
        expected += "first\n";
        EXPECT_EQ(written(out.file), "");
        // Lines of 100 bytes until more than a block is pending.
        const std::string line(99, 'x');
        // Runs until the first block goes out. The file then holds 6 bytes for "first" and a whole
        // number of 100-byte lines, while the line that no longer fitted may still be pending.
        while (written(out.file).empty()) {
            traceLine(line);
            expected += line + "\n";
        }
        EXPECT_LE(written(out.file).size(), cTraceSink::blockSize);
        EXPECT_EQ(written(out.file), expected.substr(0, written(out.file).size()));
        EXPECT_TRUE(written(out.file).ends_with('\n'));
        // Longer than a block: out at once, after what was pending.
        const std::string longLine(cTraceSink::blockSize + 10, 'y');
        traceLine(longLine);
        expected += longLine + "\n";
        // Equality, not just a common beginning, shows that the long line left nothing pending
        // behind it.
        EXPECT_EQ(written(out.file), expected);
        traceLine("last");
        expected += "last\n";
    }
    // Leaving the block ended first the scope and then the sink, whose end wrote the pending
    // "last".
    EXPECT_EQ(written(out.file), expected);
}

TEST(TraceSink, AMessageComesAfterThePendingLines) {
    const TempFile out;
    ASSERT_NE(out.file, nullptr);
    cTraceSink sink(out.file, cTraceFlush::blocks);
    const cTraceScope scope(&sink);
    traceLine("remove host 10.0.0.1");
    {
        cTraceLines lines;
        lines.add({"delete ", "1"});
    }
    // The message below goes straight to the file, past the sink. Without this call the two
    // pending lines would come out after it.
    flushTrace();
    std::fputs("vastrel: a message\n", out.file);
    std::fflush(out.file);
    traceLine("after");
    // The sink is still alive when the file is read, so its pending line has to be pushed out by
    // hand.
    sink.flush();
    EXPECT_EQ(written(out.file), "remove host 10.0.0.1\ndelete 1\nvastrel: a message\nafter\n");
}

TEST(TraceSink, ThreadsARunStartsWriteIntoItsSinkWhole) {
    const TempFile out;
    ASSERT_NE(out.file, nullptr);
    constexpr int perThread = 5000;
    {
        cTraceSink sink(out.file, cTraceFlush::blocks);
        const cTraceScope scope(&sink);
        auto write = [](const char* piece) {
            cTraceLines gathered;
            for (int i = 0; i < perThread; ++i) {
                traceLine({piece, piece, piece});
                gathered.add({piece});
            }
        };
        // The threads are declared last, so they are joined first on leaving the block: the lambda
        // they refer to, the scope and the sink all outlive them.
        std::jthread first = startBeside([&write] { write("aaaa"); });
        std::jthread second = startBeside([&write] { write("bbbb"); });
    }
    std::istringstream text(written(out.file));
    std::map<std::string, int> counts;
    for (std::string line; std::getline(text, line);)
        ++counts[line];
    // Lines of the two threads may alternate in any order, so only their counts are compared. A
    // torn or mixed line would appear as an extra key, and a lost one would lower a count.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"aaaa", perThread},
                                                  {"aaaaaaaaaaaa", perThread},
                                                  {"bbbb", perThread},
                                                  {"bbbbbbbbbbbb", perThread}}));
}
