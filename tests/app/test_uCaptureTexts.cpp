/*
 * Checks the short texts shown for connexions, sessions and frames, and the rule that cuts a
 * dissector's summary line down to what follows the destination address. Fixed strings and
 * hand-built objects cover the edge cases. The last test instead writes a small capture, has
 * tshark summarise it and applies the same reduction to the real lines; it is skipped where tshark
 * is absent.
 */
#include "app/uCaptureTexts.h"
#include "capture/uCapture.h"
#include "support/PcapWriter.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

using namespace vastrel;
using namespace vastrel::test;

namespace {

struct cReduction {
    const char* name;
    const char* summary;
    const char* reduced;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// cReduction. Without it a failing case would be reported as raw bytes.
void PrintTo(const cReduction& reduction, std::ostream* out) {
    *out << reduction.name;
}

class ReduceSummary : public ::testing::TestWithParam<cReduction> {};

TEST_P(ReduceSummary, KeepsWhatFollowsTheDestination) {
    EXPECT_EQ(reduceSummary(GetParam().summary), GetParam().reduced);
}

// Where no arrow is followed by both an address and a blank, the line must come back whole. In the
// unicode case the second arrow leads to 1025, which is no address, so the cut stays at the first
// arrow and both ports survive.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReduceSummary,
    ::testing::Values(
        cReduction{"ascii arrow",
                   "    1   0.000000 10.0.0.1 -> 10.0.0.2     TCP 74 1025 > 80 [SYN]",
                   "TCP 74 1025 > 80 [SYN]"},
        // The arrow as newer dissectors write it, also inside the information.
        cReduction{"unicode arrow",
                   "2 0.1 10.0.0.1 \xE2\x86\x92 10.0.0.2 TCP 54 80 \xE2\x86\x92 1025 [ACK]",
                   "TCP 54 80 \xE2\x86\x92 1025 [ACK]"},
        // The last arrow followed by an address and blanks counts.
        cReduction{"last arrow", "3 0.2 1.1.1.1 -> 2.2.2.2 ICMP redirect -> 3.3.3.3  gateway",
                   "gateway"},
        cReduction{"no arrow", "no arrow here", "no arrow here"},
        cReduction{"no blank after the address", "4 0.3 1.1.1.1 -> 2.2.2.2",
                   "4 0.3 1.1.1.1 -> 2.2.2.2"},
        cReduction{"no blank after the arrow", "5 0.3 1.1.1.1 ->2.2.2.2 UDP",
                   "5 0.3 1.1.1.1 ->2.2.2.2 UDP"},
        cReduction{"empty", "", ""}));

TEST(NodeTexts, AreWritten) {
    const cConnexion connexion(textToAddress("192.168.1.10"), textToAddress("8.8.8.8"));
    EXPECT_EQ(connexionText(connexion), "connexion  : 192.168.1.10-->8.8.8.8");

    const cConnexion wildcard(textToAddress("10.0.0.1"), 0);
    EXPECT_EQ(connexionText(wildcard), "connexion  : 10.0.0.1-->0.0.0.0");

    cFramesList frames;
    cFrame& frame = frames.append({});
    frame.number = 12;
    frames.setSummary(0, "12 1.5 192.168.1.10 -> 8.8.8.8  DNS Standard query", 1500);
    cSession session;
    session.portA = 0;
    session.portB = 65535;
    session.append(&frame);
    EXPECT_EQ(sessionText(session), "session 0-->65535  1");
    EXPECT_EQ(frameText(frame), "12: DNS Standard query");

    // The same frame appended again raises the count to 2: duplicates are not filtered.
    session.append(&frame);
    EXPECT_EQ(sessionText(session), "session 0-->65535  2");
}

TEST(NodeTexts, OnlySessionsOfTheConnexionsPairAreShown) {
    const cConnexion connexion(1, 2);
    cSession same;
    same.addressA = 2;
    same.addressB = 1;
    cSession other;
    other.addressA = 1;
    other.addressB = 0;
    // The session holds the pair the other way round, 2 and 1 against 1 and 2, and still matches.
    // Sharing only address 1 is not enough.
    EXPECT_TRUE(isShownSession(connexion, same));
    EXPECT_FALSE(isShownSession(connexion, other));
}

// The dissector installed here writes its own arrow; the reduction must take it.
TEST(ReduceSummaryOfDissector, LeavesProtocolAndInformation) {
    if (!std::filesystem::exists("/usr/bin/tshark"))
        GTEST_SKIP() << "tshark is not installed";
    const TempDir temp;
    const std::string path = temp.file("real.pcap");
    ASSERT_TRUE(writePcap(path, {{tcpPacket(ip("10.0.0.1"), 40000, ip("10.0.0.2"), 40001, 4)},
                                 {udpPacket(ip("10.0.0.2"), 50000, ip("10.0.0.1"), 50001, 4)}}));
    cCapture capture(path);
    // Frames come first, since the summaries read next are kept on them.
    capture.loadFrames();
    capture.readSummaries("/usr/bin/tshark");
    ASSERT_EQ(capture.frames().count(), 2u);

    const char* const protocols[] = {"TCP ", "UDP "};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string_view summary = capture.frames().get(i)->summary();
        const std::string reduced = reduceSummary(summary);
        // rfind limited to position 0 is a prefix test. The protocols stand in the order the
        // packets were written.
        EXPECT_EQ(reduced.rfind(protocols[i], 0), 0u) << summary;
        // Only the tail of the line remains.
        EXPECT_LT(reduced.size(), summary.size());
        EXPECT_EQ(summary.substr(summary.size() - reduced.size()), reduced);
        EXPECT_EQ(reduced.find("10.0.0."), std::string::npos) << reduced;
    }
}

} // namespace
