#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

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
