#include "model/uAddress.h"
#include "model/uPattern.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace vastrel;

TEST(Pattern, MatchesAnywhereInTheText) {
    EXPECT_TRUE(matchesPattern("b+", "abbc"));
    EXPECT_FALSE(matchesPattern("B", "abc")); // case-sensitive
    EXPECT_TRUE(matchesPattern("", ""));      // an empty match matches every text
    EXPECT_TRUE(matchesPattern("x*", "abc"));
    EXPECT_TRUE(matchesPattern("a.c", "a\nc")); // "." crosses line ends
    EXPECT_TRUE(matchesPattern(R"(\s)", "\f"));
    EXPECT_FALSE(matchesPattern("a$", "a\n"));  // "$" only at the very end
    EXPECT_FALSE(matchesPattern("^b", "a\nb")); // no multi-line mode
}

TEST(Pattern, ReplacesEveryMatchAndKeepsTheRest) {
    const struct {
        const char* pattern;
        const char* text;
        const char* templ;
        const char* expected;
    } cases[] = {
        {"z", "abc", "$1", "abc"},                    // no match: the text unchanged
        {".*>(.*)", "a>b>c d", "$1", "c d"},          // greedy run to the last ">"
        {R"(\s*(\d+).*)", "  12  0.5 x", "$1", "12"}, // the frame-number pattern
        {R"(\s*(\d+).*)", "ab 12 x", "$1", "ab12"},   // text in front of the match stays
        {R"(\s*(\d+).*)", "no digits", "$1", "no digits"},
        {R"( *\d+ +(\d+\.\d+) .*)", "  7 0.250000 10.0.0.1 x", "$1", "0.250000"},
        {R"( *\d+ +(\d+\.\d+) .*)", "  8 3 10.0.0.1 x", "$1", "  8 3 10.0.0.1 x"},
        {"(a)(b)?", "a-ab", "[$1|$2]", "[a|]-[a|b]"}, // an unmatched group gives nothing
        {"a", "banana", "<$0$&>", "b<aa>n<aa>n<aa>"},
        {"(a)", "ab", "${1}1", "a1b"},
        {"(a)", "ab", R"(\$1\\)", R"($1\b)"},
        {"(a)", "ab", "$x$", "$x$b"}, // a "$" naming no group stays
        {"(a)", "ab", "$9", "b"},     // a group that does not exist
        {"x*", "ab", "-", "-a-b-"},   // empty matches move on by one
        {"(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)", "abcdefghijklmnop", "$14$15", "np"},
        {"a.b", "a\nb\rc", "$0", "a\nb\rc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replacePattern(c.pattern, c.text, c.templ), c.expected)
            << c.pattern << " on \"" << c.text << '"';
}

TEST(Pattern, BacktracksToLetTheRestMatch) {
    EXPECT_EQ(replacePattern(R"(.*>(\w+)>)", "x>ab>cd>ef", "$1"), "cdef");
    // The leftmost match starts at the "2": from the "1" no run of three digits meets a dot.
    EXPECT_EQ(replacePattern(R"((\d{1,3})\.)", "1234.5", "$1"), "12345");
}

TEST(Pattern, RefusesAPatternThatDoesNotCompile) {
    EXPECT_THROW(cPattern("(unclosed"), PatternError);
    EXPECT_THROW(matchesPattern("[", "x"), PatternError);
}

TEST(Pattern, TwoThreadsMatchTheSamePatternsAtOnce) {
    // Each thread checks its own results; a shared match state would mix the groups.
    auto work = [](const std::string& text, const std::string& expected, int& wrong) {
        for (int i = 0; i < 5000; ++i)
            if (replacePattern(R"( *\d+ +(\d+\.\d+) .*)", text, "$1") != expected ||
                !isAddressText(text))
                ++wrong;
    };
    int wrongFirst = 0;
    int wrongSecond = 0;
    std::thread first(work, "  12 1.500 10.0.0.1 x", "1.500", std::ref(wrongFirst));
    std::thread second(work, " 3 27.25 192.168.1.1 y", "27.25", std::ref(wrongSecond));
    first.join();
    second.join();
    EXPECT_EQ(wrongFirst, 0);
    EXPECT_EQ(wrongSecond, 0);
}
