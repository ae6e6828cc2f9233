#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace vastrel;

TEST(Trace, JoinsPiecesIntoOneLineEach) {
    test::TraceCapture trace;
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
                lines.add({longLine});
                expected.push_back(longLine);
            }
        }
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
    std::string gathered[2];
    auto write = [&gathered](int which) {
        std::FILE* const own = std::tmpfile();
        ASSERT_NE(own, nullptr);
        {
            const cThreadTraceOutput output(own);
            cTraceLines lines;
            for (int i = 0; i < perThread; ++i) {
                traceLine({"line ", std::to_string(which)});
                lines.add({"gathered ", std::to_string(which)});
            }
        }
        traceLine({"after ", std::to_string(which)});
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
        for (int i = 0; i < perThread; ++i)
            expected += "gathered " + std::to_string(which) + "\n";
        EXPECT_EQ(gathered[which], expected);
    }
    // Once the object is gone, the thread's lines go where every thread's go.
    std::vector<std::string> lines = shared.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"after 0", "after 1", "main"}));
}
