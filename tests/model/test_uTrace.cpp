#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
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
