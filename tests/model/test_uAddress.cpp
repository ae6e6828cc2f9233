#include "model/uAddress.h"

#include <gtest/gtest.h>
#include <optional>

using namespace vastrel;

namespace {

// The first byte lands in the top 8 bits, so bytes(10, 0, 0, 1) is 0x0A000001. Nothing is masked:
// an argument above 255 would spill into the byte to its left. The parameters are unsigned so that
// a first byte above 127 can be shifted by 24 without signed overflow.
constexpr ipv4 bytes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

} // namespace

TEST(AddressText, WritesDottedBytesWithoutLeadingZeros) {
    EXPECT_EQ(addressToText(0), "0.0.0.0");
    EXPECT_EQ(addressToText(bytes(10, 0, 0, 1)), "10.0.0.1");
    EXPECT_EQ(addressToText(bytes(192, 168, 0, 1)), "192.168.0.1");
    EXPECT_EQ(addressToText(bytes(1, 20, 100, 7)), "1.20.100.7");
    EXPECT_EQ(addressToText(0xFFFFFFFF), "255.255.255.255");
}

// Each piece is read as a whole integer and then cut to its low 8 bits: 300 is 0x12C and leaves
// 0x2C, which is 44, and -1 leaves 255. One piece that isn't an integer turns the whole result
// into 0, whatever the other three hold.
TEST(AddressText, ReadsTextTheWayTheIntegerConversionDoes) {
    const struct {
        const char* text;
        ipv4 expected;
    } cases[] = {
        {"192.168.0.1", bytes(192, 168, 0, 1)},
        {"0.0.0.0", 0},
        {"10.0.1", 0},                   // only two dots
        {"1.2.3.4.5", 0},                // five pieces: the last one keeps a dot
        {"1.2.3.4 ", 0},                 // a blank after the last piece
        {" 1.2.3.4", bytes(1, 2, 3, 4)}, // blanks before a piece are allowed
        {"1.\t2.3.4", bytes(1, 2, 3, 4)},
        {"300.1.1.1", bytes(44, 1, 1, 1)}, // only the low 8 bits count
        {"-1.0.0.0", bytes(255, 0, 0, 0)},
        {"0x0A.0.0.1", bytes(10, 0, 0, 1)},
        {"$ff.X10.x1f.0XA", bytes(255, 16, 31, 10)},
        {"%101.&17.+3.007", bytes(5, 15, 3, 7)},
        {"", 0},
        {"1..2.3", 0}, // an empty piece
        {"a.b.c.d", 0},
        {"1.2.3.0x", 0},   // a prefix without digits
        {"1.2.3.-", 0},    // a sign without digits
        {"1.2.3.%102", 0}, // a digit outside the base
        {"1.2.3.2147483647", bytes(1, 2, 3, 255)},
        {"1.2.3.2147483648", 0}, // beyond the 32-bit range
        {"-2147483648.0.0.1", bytes(0, 0, 0, 1)},
        {"srv-10.0.0.1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToAddress(c.text), c.expected) << '"' << c.text << '"';
}

TEST(AddressText, IntegerConversionRefusesTrailingText) {
    EXPECT_EQ(textToInteger("42"), 42);
    EXPECT_EQ(textToInteger("  -$10"), -16);
    EXPECT_EQ(textToInteger("42 "), std::nullopt);
    EXPECT_EQ(textToInteger("4 2"), std::nullopt);
    EXPECT_EQ(textToInteger(""), std::nullopt);
    EXPECT_EQ(textToInteger(" "), std::nullopt);
    EXPECT_EQ(textToInteger("99999999999999999999"), std::nullopt);
}

// A true answer doesn't promise that the text converts: an address with "srv-" in front is found
// here, yet textToAddress gives 0 for such text.
TEST(AddressText, FindsADottedAddressAnywhereInTheText) {
    EXPECT_TRUE(isAddressText("10.0.0.1"));
    EXPECT_TRUE(isAddressText("srv-10.0.0.1-old"));
    EXPECT_TRUE(isAddressText("1234.1.1.1")); // the last three digits of the first group
    EXPECT_FALSE(isAddressText("10.0.0"));
    EXPECT_FALSE(isAddressText(""));
    EXPECT_FALSE(isAddressText("a.b.c.d"));
}

// The columns go from strict to lenient. A leading zero as in "010" needs zeroPadded, and "0255"
// needs integers, which also cuts to 8 bits, so 256 becomes 0.
TEST(AddressText, EachFormTakesItsOwnPieces) {
    const std::optional<ipv4> none;
    struct Case {
        const char* text;
        std::optional<ipv4> plain, zeroPadded, integers;
    };
    const Case cases[] = {
        {"10.0.0.1", bytes(10, 0, 0, 1), bytes(10, 0, 0, 1), bytes(10, 0, 0, 1)},
        {"010.0.0.1", none, bytes(10, 0, 0, 1), bytes(10, 0, 0, 1)},
        {"10.0.0.256", none, none, bytes(10, 0, 0, 0)},
        {"10.0.0.0255", none, none, bytes(10, 0, 0, 255)},
        {" 10.0.0.1", none, none, bytes(10, 0, 0, 1)},
        {"10.0.0.$ff", none, none, bytes(10, 0, 0, 255)},
        {"10.0.0.1 ", none, none, none},
        {"10.0.0", none, none, none},
        {"10.0.0.1.2", none, none, none},
        {"10..0.1", none, none, none},
        {"", none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Called without a form, readAddress is held to the plain column.
        EXPECT_EQ(readAddress(c.text), c.plain);
        EXPECT_EQ(readAddress(c.text, cDottedForm::zeroPadded), c.zeroPadded);
        EXPECT_EQ(readAddress(c.text, cDottedForm::integers), c.integers);
    }
}

// The form governs the prefix length as well as the address, so "/08" fails as plain and reads as
// 8 when zero-padded. An empty prefixLength comes both with a missing prefix and with a faulty
// one, so only `fault` tells them apart.
TEST(AddressText, BlocksTellWhichPartIsWrong) {
    using Fault = cBlockReading::Fault;
    struct Case {
        const char* text;
        cDottedForm form;
        Fault fault;
        std::optional<int> prefixLength;
    };
    const Case cases[] = {
        {"10.1.2.3", cDottedForm::plain, Fault::none, std::nullopt},
        {"10.1.2.3/16", cDottedForm::plain, Fault::none, 16}, // bits past the prefix kept
        {"10.0.0.0/0", cDottedForm::plain, Fault::none, 0},
        {"10.0.0.0/32", cDottedForm::plain, Fault::none, 32},
        {"10.0.0.0/08", cDottedForm::plain, Fault::prefixLength, std::nullopt},
        {"10.0.0.0/08", cDottedForm::zeroPadded, Fault::none, 8},
        {"10.0.0.0/33", cDottedForm::zeroPadded, Fault::prefixLength, std::nullopt},
        {"10.0.0.0/", cDottedForm::plain, Fault::prefixLength, std::nullopt},
        {"10.0.0.0/8/8", cDottedForm::plain, Fault::prefixLength, std::nullopt},
        {"10.0.0.0/100", cDottedForm::zeroPadded, Fault::prefixLength, std::nullopt},
        {"10.0.0/8", cDottedForm::plain, Fault::address, std::nullopt},
        {"010.0.0.0/8", cDottedForm::plain, Fault::address, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const cBlockReading read = readBlock(c.text, c.form);
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_EQ(read.prefixLength, c.prefixLength);
    }
    EXPECT_EQ(readBlock("10.1.2.3/16", cDottedForm::plain).address, bytes(10, 1, 2, 3));
}

// The first two checks sit on both sides of the boundary at 224.0.0.0.
TEST(AddressChecks, MulticastReservedBroadcastAndPairs) {
    EXPECT_FALSE(isMulticastOrReserved(bytes(223, 255, 255, 255)));
    EXPECT_TRUE(isMulticastOrReserved(bytes(224, 0, 0, 0)));
    EXPECT_TRUE(isMulticastOrReserved(bytes(239, 255, 255, 250)));
    EXPECT_TRUE(isMulticastOrReserved(0xFFFFFFFF));
    EXPECT_FALSE(isMulticastOrReserved(0));

    EXPECT_TRUE(isBroadcastMac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(isBroadcastMac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_FALSE(isBroadcastMac({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}));

    EXPECT_TRUE(samePair(1, 2, 2, 1));
    EXPECT_TRUE(samePair(1, 2, 1, 2));
    EXPECT_FALSE(samePair(1, 2, 1, 3));
    EXPECT_TRUE(samePair(5, 5, 5, 5));
    // Looking up each address of one pair in the other isn't enough: 5 and 5 both occur in (5, 6),
    // yet the pairs differ.
    EXPECT_FALSE(samePair(5, 5, 5, 6));
}
