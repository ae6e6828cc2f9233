/*
 * Checks how typed addresses, blocks and removal lists are read, then how expandRemovals turns
 * blocks into hosts to remove. The parsers return a variant, either the result or a text with the
 * reason for refusal. The last test compares two routes over random captures: one removeHosts call
 * with the expanded blocks, and a removeHost call for each address. Both routes must leave the
 * same capture and write the same trace lines in the same order.
 */
#include "app/uHostSelection.h"
#include "capture/uCapture.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace vastrel {
namespace {

using test::ip;

TEST(AddressBlock, ReadsAddressesAndBlocksAndSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* read;  // blockToText of the result; empty when refused
        const char* error; // the start of the reason
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5", ""},
        {"10.1.0.0/16", "10.1.0.0/16", ""},
        {"10.0.0.5/32", "10.0.0.5/32", ""},
        {"0.0.0.0/0", "0.0.0.0/0", ""},
        {"10.1.0.1/16", "",
         "'10.1.0.1/16' has bits set past its /16 prefix; the block is 10.1.0.0/16."},
        {"1.0.0.0/0", "", "'1.0.0.0/0' has bits set"},
        {"10.1.0.0/33", "", "'10.1.0.0/33' has no prefix length"},
        {"10.1.0.0/016", "", "'10.1.0.0/016' has no prefix length"},
        {"10.1.0.0/", "", "'10.1.0.0/' has no prefix length"},
        {"10.01.0.0/16", "", "'10.01.0.0/16' is not an IPv4 address or block"},
        {"host", "", "'host' is not an IPv4 address or block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = readAddressBlock(c.text);
        // An empty `read` marks a refusal, so the variant must then hold the reason instead of a
        // block.
        if (*c.read) {
            ASSERT_TRUE(std::holds_alternative<cAddressBlock>(read));
            EXPECT_EQ(blockToText(std::get<cAddressBlock>(read)), c.read);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read));
            // Compared by its start, so a row can leave out the tail of a long message; the whole
            // message is printed on failure.
            EXPECT_TRUE(std::get<std::string>(read).starts_with(c.error))
                << std::get<std::string>(read);
        }
    }
}

TEST(RemovalList, SkipsBlanksAndCommentsAndNamesABadLine) {
    // The text mixes a comment line, an empty line, leading spaces, a comment after a block, a
    // CRLF ending, a line with just a tab, and a last line with no newline whose comment touches
    // the address.
    const auto read = readRemovalList("# customers\n10.0.0.5\n\n  10.1.0.0/16  # a block\r\n\t\n"
                                      "172.16.0.1#tail",
                                      "list.txt");
    ASSERT_TRUE(std::holds_alternative<std::vector<cAddressBlock>>(read));
    std::vector<std::string> texts;
    for (const cAddressBlock& block : std::get<std::vector<cAddressBlock>>(read))
        texts.push_back(blockToText(block));
    EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.5", "10.1.0.0/16", "172.16.0.1"}));

    // As some editors save it, with a byte order mark.
    const auto marked = readRemovalList("\xEF\xBB\xBF"
                                        "12.122.2.250\r\n",
                                        "notepad.txt");
    ASSERT_TRUE(std::holds_alternative<std::vector<cAddressBlock>>(marked))
        << std::get<std::string>(marked);
    EXPECT_EQ(blockToText(std::get<std::vector<cAddressBlock>>(marked).at(0)), "12.122.2.250");

    const auto bad = readRemovalList("10.0.0.5\n# fine\n10.0.0.300\n", "list.txt");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_TRUE(std::get<std::string>(bad).starts_with("list.txt:3: '10.0.0.300' is not"))
        << std::get<std::string>(bad);
}

// ---- Blocks and lists against removing one host at a time
// ----------------------------------------

std::unique_ptr<cCapture> randomCapture(std::mt19937& random) {
    auto capture = std::make_unique<cCapture>("unused.pcap");
    // From 0 to 59 frames, so a capture without hosts is tried as well.
    const std::size_t frames = random() % 60;
    for (std::size_t i = 0; i < frames; ++i) {
        cFrame frame;
        frame.number = static_cast<std::int32_t>(i + 1);
        const auto pick = [&random] {
            return ip("10.0.0.0") + (random() % 2) * 0x10000 + (random() % 4) * 0x100 +
                   random() % 4;
        };
        frame.setSource(pick(), 1000);
        // About one frame in ten has the address 0 as its destination.
        frame.setDestination(random() % 10 == 0 ? 0 : pick(), 80);
        capture->appendFrame(std::move(frame));
        capture->setSummary(i, "s" + std::to_string(i + 1), 0);
    }
    capture->indexFrames();
    return capture;
}

cAddressBlock randomBlock(std::mt19937& random) {
    const int prefix = std::vector<int>{32, 30, 24, 23, 16, 8, 0}[random() % 7];
    const ipv4 address =
        ip("10.0.0.0") + (random() % 2) * 0x10000 + (random() % 4) * 0x100 + random() % 4;
    // A third of the entries are single addresses. A /32 block with `single` false can come up
    // too, and the comparison below treats it as a block.
    if (random() % 3 == 0)
        return {address, 32, true};
    // Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined. Prefix 30
    // shifts by 2 and clears the last two bits.
    const ipv4 mask = prefix == 0 ? 0 : ~ipv4{0} << (32 - prefix);
    return {address & mask, prefix, false};
}

std::string describe(const cCapture& capture) {
    std::ostringstream out;
    for (std::size_t i = 0; i < capture.hosts().count(); ++i)
        out << addressToText(capture.hosts().get(i)->address()) << " ";
    out << "| " << capture.connexions().count() << " connexions |";
    for (std::size_t i = 0; i < capture.frames().count(); ++i)
        out << " " << capture.frames().get(i)->number;
    return out.str();
}

TEST(ExpandRemovals, BlocksAndListsMatchRemovingOneHostAtATime) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<cAddressBlock> blocks(random() % 5);
        for (cAddressBlock& block : blocks)
            block = randomBlock(random);
        std::mt19937 again(seed * 7919);
        // Copied before use, so both generators hold the same state and randomCapture builds two
        // equal captures from them.
        std::mt19937 same = again;

        test::TraceCapture trace;
        const auto capture = randomCapture(again);
        // The trace also holds what came before the removal, so its length is noted and the lines
        // after it are compared.
        const std::size_t before = trace.lines().size();
        capture->removeHosts(expandRemovals(blocks, capture->hosts()));
        const std::vector<std::string> all = trace.lines();
        const std::vector<std::string> groupLines(all.begin() + before, all.end());

        // One at a time: an address as given, a block as the hosts it holds when its turn comes.
        const auto single = randomCapture(same);
        const std::size_t start = trace.lines().size();
        for (const cAddressBlock& block : blocks) {
            if (block.single) {
                single->removeHost(block.first);
                continue;
            }
            // The addresses are gathered before any removal, as removeHost changes the host list
            // that this loop walks by index.
            std::vector<ipv4> inside;
            for (std::size_t i = 0; i < single->hosts().count(); ++i)
                if (block.contains(single->hosts().get(i)->address()))
                    inside.push_back(single->hosts().get(i)->address());
            for (const ipv4 address : inside)
                single->removeHost(address);
        }
        const std::vector<std::string> rest = trace.lines();
        // An ASSERT ends the test at the first seed that differs, and the scoped trace names that
        // seed.
        ASSERT_EQ(groupLines, std::vector<std::string>(rest.begin() + start, rest.end()));
        ASSERT_EQ(describe(*capture), describe(*single));
    }
}

} // namespace
} // namespace vastrel
