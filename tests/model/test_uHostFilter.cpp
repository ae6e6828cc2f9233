/*
 * Checks which hosts a text filter keeps. A table sets one filter text against one host, given by
 * address and name, and the loop builds a fresh cHostFilter for each row and compares the answer
 * of matches. A second test asks filters whether they are empty or describe a block.
 */
#include "model/uHostFilter.h"

#include <gtest/gtest.h>

using namespace vastrel;

namespace {

// Each part must be 0 to 255, since nothing masks it: 300 as the second part would spill into the
// first.
constexpr ipv4 address(int a, int b, int c, int d) {
    return static_cast<ipv4>(a) << 24 | static_cast<ipv4>(b) << 16 | static_cast<ipv4>(c) << 8 |
           static_cast<ipv4>(d);
}

struct Case {
    const char* text;
    ipv4 address;
    const char* name;
    bool matches;
};

} // namespace

TEST(HostFilter, KeepsHostsByTextInAddressOrNameOrByBlock) {
    const Case cases[] = {
        {"", address(10, 0, 0, 1), "10.0.0.1", true},
        {"   ", address(10, 0, 0, 1), "x", true},
        // A piece of the dotted address or of the name, whatever the case.
        {"0.0.1", address(10, 0, 0, 1), "10.0.0.1", true},
        {"0.0.1", address(10, 0, 0, 2), "10.0.0.2", false},
        {"WEB", address(10, 0, 0, 2), "web-server", true},
        {" web ", address(10, 0, 0, 2), "Web", true},
        {"mail", address(10, 0, 0, 2), "web", false},
        // The address counts even when a name hides it.
        {"192.168", address(192, 168, 1, 1), "printer", true},
        // Blocks.
        {"10.0.0.0/8", address(10, 200, 3, 4), "x", true},
        {"10.0.0.0/8", address(11, 0, 0, 1), "10.0.0.1", false},
        {"192.168.1.0/24", address(192, 168, 1, 255), "x", true},
        {"192.168.1.0/24", address(192, 168, 2, 0), "x", false},
        {"10.1.2.3/32", address(10, 1, 2, 3), "x", true},
        {"10.1.2.3/32", address(10, 1, 2, 4), "x", false},
        {"0.0.0.0/0", address(200, 1, 2, 3), "x", true},
        // Bits beyond the prefix are ignored.
        {"10.1.2.3/8", address(10, 9, 9, 9), "x", true},
        // Not a block: looked for as text, which no host holds.
        {"10.0.0.0/33", address(10, 0, 0, 0), "x", false},
        {"300.0.0.0/8", address(44, 0, 0, 0), "x", false},
        {"10.0.0/8", address(10, 0, 0, 1), "x", false},
        {"10.0.0.0/8", address(10, 0, 0, 1), "has 10.0.0.0/8 in it", true},
    };
    // EXPECT_EQ lets the later rows run after a failure, so the text and name are printed to tell
    // the rows apart.
    for (const Case& c : cases)
        EXPECT_EQ(cHostFilter(c.text).matches(c.address, c.name), c.matches)
            << "'" << c.text << "' on " << c.name;
}

TEST(HostFilter, TellsWhatKindOfFilterItIs) {
    EXPECT_TRUE(cHostFilter("").empty());
    EXPECT_TRUE(cHostFilter("172.16.0.0/12").isBlock());
    EXPECT_FALSE(cHostFilter("172.16").isBlock());
    EXPECT_FALSE(cHostFilter("172.16").empty());
}
