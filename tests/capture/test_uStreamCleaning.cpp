// Cleaning as a stream against the window's way (the whole capture loaded, the hosts removed,
// the rest saved and checked): the same saved bytes, trace lines and reports.
#include "app/uHostSelection.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "capture/uStreamCleaning.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace vastrel {
namespace {

using test::Bytes;
using test::ip;
using test::LinkType;
using test::Record;
using test::TempDir;

// What a cleaning leaves: the saved file, the trace lines, and the reports.
struct Outcome {
    // Stays false on each path that ends before a successful save: a capture that does not load, a
    // read error without keepGoing, failed summaries or a failed save.
    bool saved = false;
    Bytes bytes;
    std::vector<std::string> trace;
    // Holds the save's report or, when the summaries failed, the text of that failure. A save that
    // fails leaves it empty in both helpers, so such a case is compared by its flag, bytes and
    // trace lines.
    std::string report;
    std::vector<std::string> remnants;

    // Compares member by member, so the order of the trace and remnant lines counts as well as
    // their text.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Outcome. It prints the number of saved bytes and not the bytes, so two outcomes that differ
// inside files of equal length can print alike although the comparison failed.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.saved ? "saved " : "not saved ") << outcome.bytes.size() << " bytes; "
         << outcome.report << "\n";
    for (const std::string& line : outcome.trace)
        *out << "  trace: " << line << "\n";
    for (const std::string& line : outcome.remnants)
        *out << "  remnant: " << line << "\n";
}

// The window's way, as the command line cleaned before it streamed.
// With a dissector, its summaries are read once the capture is loaded; a failure of theirs
// saves nothing.
Outcome byWholeCapture(const std::string& input, const std::string& output,
                       const std::vector<cAddressBlock>& blocks, bool keepGoing,
                       const std::string& dissector = {}) {
    Outcome outcome;
    // The capture's own end writes lines of its own, which no run without window writes.
    const test::TraceCapture quiet;
    // Locals end in reverse order of declaration: the capture goes before quiet does, and the
    // inner trace is gone by then. Moving this line above quiet would let the capture's last lines
    // escape the collector.
    cCapture capture(input);
    {
        const test::TraceCapture trace;
        capture.loadFrames();
        bool summarised = true;
        // A capture that broke off while loading has its summaries read just when the caller keeps
        // going, the same condition that guards the removal below.
        if (capture.loaded() && (capture.readError().empty() || keepGoing) && !dissector.empty()) {
            try {
                capture.readSummaries(dissector);
            } catch (const CaptureError& error) {
                // The flag keeps the failure apart from a capture that did not load. The removal
                // below is skipped, so saved stays false and the report keeps the error's text.
                summarised = false;
                outcome.report = error.what();
            }
        }
        if (capture.loaded() && (capture.readError().empty() || keepGoing) && summarised) {
            capture.indexFrames({}, cIndexing::withoutSessions);
            // The result is kept in a named variable so that it lives to the end of this branch.
            // As a discarded temporary it would end on this line, before the search for remnants,
            // the save and the copy of the trace.
            const auto removal = capture.removeHosts(expandRemovals(blocks, capture.hosts()));
            // The search runs on what is left after the removal, but its lines are made further
            // down, once the save has succeeded.
            const cRemnantReport report = findRemnants(capture, capture.removedHosts());
            const cSaveResult saved = capture.saveAs(output);
            outcome.saved = saved.saved;
            if (saved) {
                outcome.report = saveReport(saved.framesSaved, capture.leftOut());
                outcome.remnants = remnantLines(report, capture.frames(), output);
            }
            // The lines are copied while the removal's result is still alive, so nothing that
            // happens at its end can enter the outcome.
            outcome.trace = trace.lines();
            // What the removal took ends here, silently, before the capture.
        } else {
            outcome.trace = trace.lines();
        }
    }
    outcome.bytes = test::readFile(output);
    // Both helpers are given the same output path, one after the other. Deleting the file here
    // keeps the second run from finding the first one's bytes; for a path that does not exist,
    // remove returns false and does not throw.
    std::filesystem::remove(output);
    return outcome;
}

// Runs cleanStream and puts its result in the same shape as byWholeCapture does, field by field,
// so that the two can be compared with one equality.
Outcome byStream(const std::string& input, const std::string& output,
                 const std::vector<cAddressBlock>& blocks, bool keepGoing,
                 const std::string& dissector = {}) {
    Outcome outcome;
    // The first callback below holds a reference to this set, and the second one to blocks, so
    // both must outlive the call of cleanStream.
    const cAddressBlockSet removed(blocks);
    // The removal is given in two forms: a test on a single address, which needs no host list, and
    // an expansion over a finished host list, which gives the hosts to remove in order. Both come
    // from the same blocks and have to agree.
    const cStreamRemovals removals{
        [&removed](ipv4 address) { return removed.contains(address); },
        [&blocks](const cHostsList& hosts) { return expandRemovals(blocks, hosts); }};
    const test::TraceCapture trace;
    // The callback answers whether to go on with a damaged capture. It ignores the state it is
    // handed and gives the fixed answer that byWholeCapture takes from the same parameter.
    const cStreamCleaning result = cleanStream(
        input, output, removals, [keepGoing](const cStreamCleaning&) { return keepGoing; },
        dissector);
    outcome.trace = trace.lines();
    outcome.saved = result.saved.saved;
    // Set before the check for success, as in byWholeCapture. A successful save would overwrite it
    // with its own report.
    if (!result.summariesError.empty())
        outcome.report = result.summariesError;
    if (result.saved) {
        outcome.report = saveReport(result.saved.framesSaved, result.leftOut);
        // A saved file without a remnant report is a failure of its own, with checkError as the
        // explanation. The test below then keeps the empty optional from being read.
        EXPECT_TRUE(result.remnants.has_value()) << result.checkError;
        if (result.remnants)
            outcome.remnants = remnantLines(*result.remnants, output);
    }
    outcome.bytes = test::readFile(output);
    std::filesystem::remove(output);
    return outcome;
}

// Builds blocks in the order of the texts and keeps duplicates, which the removal table relies on.
// The texts must read as address blocks; removalTable calls this while the program starts, where
// an exception would end the test program before the first test.
std::vector<cAddressBlock> blocksOf(std::initializer_list<const char*> texts) {
    std::vector<cAddressBlock> blocks;
    for (const char* text : texts)
        blocks.push_back(std::get<cAddressBlock>(readAddressBlock(text)));
    return blocks;
}

// Runs both ways on one input and compares everything they leave. It must be called with an input
// in a folder that can be written to, and it leaves no output file behind, so it can be called in
// a loop.
void expectSameCleaning(const std::string& input, const std::vector<cAddressBlock>& blocks,
                        bool keepGoing, const std::string& what,
                        const std::string& dissector = {}) {
    // Both runs use one path because the path is passed on to remnantLines; two names could make
    // the outcomes differ for no other reason.
    const std::string output = std::filesystem::path(input).parent_path() / "out.pcap";
    const Outcome whole = byWholeCapture(input, output, blocks, keepGoing, dissector);
    const Outcome streamed = byStream(input, output, blocks, keepGoing, dissector);
    EXPECT_EQ(streamed, whole) << what;
}

// Sets the last byte of the two Ethernet addresses: the destination fills bytes 0 to 5 and the
// source bytes 6 to 11. The packet is taken by value, so the caller's copy stays as it was, and it
// must have at least 12 bytes.
Bytes withMacs(Bytes packet, std::uint8_t to, std::uint8_t from) {
    packet[5] = to;
    packet[11] = from;
    return packet;
}

// A capture of every kind of record: TCP and UDP among several hosts, some behind one router's
// Ethernet address, records not analysed, a padded short datagram, an offloaded segment, a
// datagram to 0.0.0.0, and payloads that name removed hosts.
std::vector<Bytes> mixedPackets() {
    const ipv4 a = ip("10.0.0.1"), b = ip("10.0.0.2"), c = ip("10.0.0.3"), d = ip("10.1.0.4"),
               e = ip("10.1.0.5"), remote = ip("192.168.1.9");
    // The order matters, since packets 3 and 4 are changed by index below. The address bytes
    // follow the hosts, 1 for a up to 5 for e, while traffic with the remote host carries 0xFE, so
    // that an Ethernet address need not belong to the IP address beside it.
    std::vector<Bytes> packets{
        withMacs(test::tcpPacket(a, 40000, b, 80, 100), 2, 1),
        withMacs(test::tcpPacket(b, 80, a, 40000, 1200), 1, 2),
        test::arpPacket(),
        withMacs(test::udpPacket(c, 53, d, 5353, 4), 4, 3), // padded below 60 bytes
        withMacs(test::tcpPacket(d, 22, e, 50000, 30), 5, 4),
        withMacs(test::udpPacket(remote, 53, a, 1000, 20), 1, 0xFE), // through the router
        withMacs(test::udpPacket(b, 53, remote, 1000, 20), 0xFE, 2),
        withMacs(test::udpPacket(e, 68, 0, 67, 10), 0xFF, 5),
        withMacs(test::udpPacket(e, 68, ip("224.0.0.1"), 67, 10), 0xFF, 5),
        withMacs(test::tcpPacket(a, 40001, e, 443, 0), 5, 1),
    };
    // Padding behind a short datagram, and a trailer behind a TCP segment.
    packets[3].resize(60, 0xAB);
    // These four bytes lie behind the end that the IP total length gives, so they belong to the
    // frame but not to the TCP payload.
    packets[4].insert(packets[4].end(), {0xDE, 0xAD, 0xBE, 0xEF});
    // An offloaded segment: total length 0.
    Bytes offloaded = withMacs(test::tcpPacket(c, 1, a, 2, 300), 1, 3);
    // The total length of an IPv4 header stands at its bytes 2 and 3, which is 16 and 17 behind
    // the 14 bytes of Ethernet header.
    offloaded[16] = offloaded[17] = 0;
    packets.push_back(offloaded);
    // Payloads carrying a removed address as text and as bytes, and a removed host's MAC.
    Bytes named = withMacs(test::udpPacket(b, 53, c, 9, 40), 3, 2);
    const std::string dotted = "at 10.0.0.1 and 010.001.000.005";
    std::copy(dotted.begin(), dotted.end(), named.end() - 40);
    packets.push_back(named);
    Bytes quoting = withMacs(test::udpPacket(c, 53, b, 9, 20), 2, 3);
    // Writes 10, 1, 0, 5 into the middle of the 20-byte payload, which is host e's address as four
    // raw bytes.
    quoting[quoting.size() - 10] = 10;
    quoting[quoting.size() - 9] = 1;
    quoting[quoting.size() - 8] = 0;
    quoting[quoting.size() - 7] = 5;
    quoting[quoting.size() - 6] = 2; // 02:00:00:00:00:01 partly
    packets.push_back(quoting);
    // Repeats the addresses and ports of the first packet, so the last frame adds no new host. The
    // case where it does add one has a test of its own.
    packets.push_back(withMacs(test::tcpPacket(a, 40000, b, 80, 0), 2, 1));
    return packets;
}

// Turns packets into records with distinct, rising time stamps. For a link type other than
// Ethernet, each packet is first rebuilt with that type's header.
std::vector<Record> recordsOf(const std::vector<Bytes>& packets,
                              LinkType link = LinkType::ethernet) {
    std::vector<Record> records;
    std::uint32_t fraction = 0;
    for (const Bytes& packet : packets) {
        Record record;
        record.bytes = link == LinkType::ethernet ? packet : test::relinked(packet, link);
        // Adds before it assigns: the records get 1001, 2002, 3003 and so on. The values stay far
        // below a million here, so they are valid as microseconds and as nanoseconds alike, and
        // they are not whole thousands.
        record.fraction = fraction += 1001;
        // Claims three bytes more than were captured, so a cleaning that wrote the captured length
        // in place of the original one would give different bytes.
        record.wireLength = static_cast<std::uint32_t>(record.bytes.size() + 3);
        records.push_back(record);
    }
    return records;
}

// In order: one host; two hosts against address order; a block; a block that overlaps single
// addresses before and after it; the zero address, which one datagram is sent to; an address no
// packet has; and the same address twice.
const std::vector<std::vector<cAddressBlock>> removalTable = {
    blocksOf({"10.0.0.1"}),
    blocksOf({"10.0.0.2", "10.0.0.1"}),
    blocksOf({"10.1.0.0/16"}),
    blocksOf({"10.1.0.5", "10.0.0.0/8", "10.0.0.3"}),
    blocksOf({"0.0.0.0"}),
    blocksOf({"172.16.0.1"}),
    blocksOf({"192.168.1.9", "192.168.1.9"}),
};

TEST(StreamCleaning, SavesTheWindowsBytesTraceLinesAndReportsOnEveryLinkType) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    for (const LinkType link : {LinkType::ethernet, LinkType::linuxCooked, LinkType::linuxCooked2,
                                LinkType::raw, LinkType::ipv4})
        for (const bool nanosecond : {false, true}) {
            // An assertion, not an expectation: without a fresh input the cleanings would run on
            // the file of the previous round.
            ASSERT_TRUE(
                test::writePcap(input, recordsOf(mixedPackets(), link), nanosecond, 262144, link));
            for (std::size_t r = 0; r < removalTable.size(); ++r)
                expectSameCleaning(input, removalTable[r], false,
                                   "link " + std::to_string(int(link)) + (nanosecond ? " ns" : "") +
                                       ", removal " + std::to_string(r));
        }
}

// The host list stands in address order but for a host added by the last frame, which stays
// last: a block removes its hosts in that order.
TEST(StreamCleaning, AHostAddedByTheLastFrameIsRemovedLastByABlock) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    const ipv4 a = ip("10.0.0.1"), b = ip("10.0.0.2"), c = ip("10.0.0.3");
    ASSERT_TRUE(test::writePcap(
        input, recordsOf({test::tcpPacket(a, 1, c, 2, 10), test::tcpPacket(c, 2, a, 1, 10),
                          test::udpPacket(c, 3, b, 4, 10)})));
    for (const auto& removal : {blocksOf({"10.0.0.0/24"}), blocksOf({"10.0.0.3", "10.0.0.0/30"})})
        expectSameCleaning(input, removal, false, "block");
}

TEST(StreamCleaning, PcapngKeepsMicrosecondsUnlessATimeStampNeedsMore) {
    const TempDir folder;
    const std::string input = folder.file("in.pcapng");
    const std::vector<Bytes> packets = mixedPackets();
    // The second interface counts in nanoseconds: whole microseconds, then not.
    for (const std::uint64_t extra : {0u, 7u}) {
        // Both interfaces describe the same moments, i microseconds after one start: packet 2
        // counts them in microseconds and packet 3 in nanoseconds. With extra at 7, packet 3
        // stands at 3007 ns, which microseconds cannot express.
        std::vector<test::PcapngPacket> records;
        for (std::size_t i = 0; i < packets.size(); ++i)
            records.push_back(
                {std::uint32_t(i % 2),
                 i % 2 ? 1'700'000'000'000'000'000 + i * 1000 + extra : 1'700'000'000'000'000 + i,
                 packets[i]});
        ASSERT_TRUE(test::writePcapng(
            input, {{LinkType::ethernet, 262144, 6}, {LinkType::ethernet, 262144, 9}}, records));
        for (const auto& removal : removalTable)
            expectSameCleaning(input, removal, false, "extra " + std::to_string(extra));
    }
}

// Saved into a device, the records are read again from the capture for the check.
TEST(StreamCleaning, TheCheckReadsTheCaptureWhenTheSavedFileCannotBeRead) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    ASSERT_TRUE(test::writePcap(input, recordsOf(mixedPackets())));
    for (const auto& blocks : removalTable) {
        // The reference is saved to an ordinary file, because just its remnant lines are needed.
        const Outcome whole = byWholeCapture(input, folder.file("out.pcap"), blocks, false);
        const cAddressBlockSet removed(blocks);
        const cStreamRemovals removals{
            [&removed](ipv4 address) { return removed.contains(address); },
            [&blocks](const cHostsList& hosts) { return expandRemovals(blocks, hosts); }};
        const test::TraceCapture trace;
        const cStreamCleaning result =
            cleanStream(input, "/dev/null", removals, [](const cStreamCleaning&) { return false; });
        ASSERT_TRUE(result.remnants.has_value()) << result.checkError;
        // The lines are made with the ordinary file's name, not /dev/null, since the reference was
        // made with that name.
        EXPECT_EQ(remnantLines(*result.remnants, folder.file("out.pcap")), whole.remnants);
    }
}

TEST(StreamCleaning, DamagedCapturesSaveNothingUnlessKeptGoing) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    for (const test::Damage damage : {test::Damage::cutRecordHeader, test::Damage::cutData,
                                      test::Damage::caplen70000, test::Damage::badPcapngBlock}) {
        // The helper returns a count that must not be zero; otherwise the damaged capture was not
        // written as wanted and the comparison would prove nothing.
        ASSERT_GT(test::writeDamagedCapture(input, damage, mixedPackets()), 0u);
        for (const bool keepGoing : {false, true})
            expectSameCleaning(input, blocksOf({"10.0.0.2"}), keepGoing,
                               "damage " + std::to_string(int(damage)) +
                                   (keepGoing ? ", kept going" : ""));
    }
}

// Time stamps a pcap record cannot hold are refused as the window's save refuses them: the
// destination keeps its bytes, and the error names the frames.
TEST(StreamCleaning, TimeStampsAPcapFileCannotHoldAreRefusedAsTheWindowRefusesThem) {
    const TempDir folder;
    const std::string input = folder.file("late.pcapng");
    const std::vector<Bytes> packets = mixedPackets();
    std::vector<test::PcapngPacket> records;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::uint64_t seconds = i % 3 == 1 ? (1ull << 32) + 1000 + i : 1'700'000'000 + i;
        records.push_back({0, seconds * 1'000'000, packets[i]});
    }
    ASSERT_TRUE(test::writePcapng(input, {{}}, records));
    expectSameCleaning(input, blocksOf({"10.0.0.2"}), false, "beyond 2106");

    const std::string output = folder.file("out.pcap");
    const cAddressBlockSet removed(blocksOf({"10.0.0.2"}));
    const cStreamRemovals removals{
        [&removed](ipv4 address) { return removed.contains(address); },
        [](const cHostsList& hosts) { return expandRemovals(blocksOf({"10.0.0.2"}), hosts); }};
    const test::TraceCapture trace;
    // Called directly because Outcome does not carry the save's error text, which is checked here.
    const cStreamCleaning result =
        cleanStream(input, output, removals, [](const cStreamCleaning&) { return false; });
    EXPECT_FALSE(result.saved);
    EXPECT_NE(result.saved.error.find("that a pcap file cannot hold"), std::string::npos)
        << result.saved.error;
    // Both runs above deleted their output, so a file at this path could come from this call
    // alone.
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(StreamCleaning, UnusableInputsAndOutputsFailAsTheWindowsSaveDoes) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    // Missing, not a capture, a folder, an unsupported link type.
    expectSameCleaning(folder.file("missing.pcap"), blocksOf({"10.0.0.1"}), false, "missing");
    std::filesystem::create_directory(folder.file("folder"));
    expectSameCleaning(folder.file("folder"), blocksOf({"10.0.0.1"}), false, "folder");
    // The records keep their Ethernet bytes; it is the link type in the file header that makes the
    // capture unusable.
    ASSERT_TRUE(test::writePcap(input, recordsOf(mixedPackets()), false, 262144,
                                static_cast<LinkType>(147)));
    expectSameCleaning(input, blocksOf({"10.0.0.1"}), false, "link type 147");

    // An output folder that does not exist: the removal's lines, then the save's failure.
    ASSERT_TRUE(test::writePcap(input, recordsOf(mixedPackets())));
    // The two helpers are called by hand because expectSameCleaning puts its output beside the
    // input, in a folder that exists.
    const std::string output = folder.file("nowhere/out.pcap");
    const Outcome whole = byWholeCapture(input, output, blocksOf({"10.0.0.1"}), false);
    const Outcome streamed = byStream(input, output, blocksOf({"10.0.0.1"}), false);
    // Equality alone would also hold if both runs had saved, so the failure is asserted
    // separately.
    EXPECT_FALSE(streamed.saved);
    EXPECT_EQ(streamed, whole);
}

// A stand-in for the dissector that writes these lines and ends with the status.
std::string writeDissector(const std::string& directory, const std::string& lines, int status) {
    std::filesystem::create_directories(directory);
    {
        std::ofstream(directory + "/lines.txt") << lines;
        std::ofstream(directory + "/tshark")
            << "#!/bin/sh\ncat \"$(dirname \"$0\")/lines.txt\"\nexit " << status << "\n";
    }
    std::filesystem::permissions(directory + "/tshark", std::filesystem::perms::owner_all);
    return directory + "/tshark";
}

TEST(StreamCleaning, SummariesBesideThePassGiveTheWindowsTraceLinesAndFailures) {
    const TempDir temp;
    const std::string input = temp.file("in.pcap");
    std::vector<Record> records;
    for (const Bytes& packet : mixedPackets())
        records.push_back({packet});
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Three records share a second and the fractions grow by 12345, so the times rise without
        // a repeat. Record 3, counted from 0, stands 1.037035 s after the first.
        records[i].seconds = 1700000000 + static_cast<std::uint32_t>(i / 3);
        records[i].fraction = static_cast<std::uint32_t>(i * 12345 % 1000000);
    }
    ASSERT_TRUE(test::writePcap(input, records));
    // The dissector's line for each record, timed from the first; `edit` may change or drop it.
    const auto linesWith =
        [&records](const std::function<std::string(std::size_t, std::string)>& edit) {
            std::string lines;
            for (std::size_t i = 0; i < records.size(); ++i) {
                // The fractions are subtracted as doubles because the unsigned difference could
                // wrap. The result is the time relative to the first record, which is what the
                // column of the line shows.
                const double seconds = double(records[i].seconds - records[0].seconds) +
                                       (double(records[i].fraction) - records[0].fraction) / 1e6;
                char time[32];
                std::snprintf(time, sizeof time, "%.6f", seconds);
                lines += edit(i, "    " + std::to_string(i + 1) + "   " + time +
                                     " a -> b  PROTO frame " + std::to_string(i + 1) + "\n");
            }
            return lines;
        };
    const auto same = [](std::size_t, std::string line) { return line; };
    struct Case {
        const char* what;
        std::string lines;
        int status;
    };
    const std::vector<Case> cases = {
        {"every line", linesWith(same), 0},
        {"a bogus line and a time that does not read",
         linesWith([](std::size_t i, std::string line) {
             // Cuts off the line's newline before adding the word, so that the mark stays on the
             // same line.
             if (i == 1)
                 return line.substr(0, line.size() - 1) + " Bogus\n";
             if (i == 4)
                 return std::string("    5   abc x\n");
             return line;
         }),
         0},
        {"lines that stop halfway",
         linesWith([](std::size_t i, std::string line) { return i < 5 ? line : std::string(); }),
         0},
        {"no lines", "", 0},
        {"a dissector that fails", linesWith(same), 3},
        {"a line without a number", linesWith([](std::size_t i, std::string line) {
             return i == 6 ? std::string("oops\n") : line;
         }),
         0},
        {"frames that do not line up", linesWith([](std::size_t i, std::string line) {
             // Record 6 stands at 1.061725 s, so 99 s under its number can not be its own line.
             return i == 5 ? std::string("    6   99.000000 a -> b  PROTO late\n") : line;
         }),
         0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // A directory for each case keeps the scripts apart; the first one, dissector0, is used
        // again after the loop.
        const std::string dissector = writeDissector(temp.file("dissector" + std::to_string(c)),
                                                     cases[c].lines, cases[c].status);
        expectSameCleaning(input, blocksOf({"10.0.0.2", "10.1.0.0/16"}), false, cases[c].what,
                           dissector);
    }
    // The removed frames' lines carry their summaries.
    const Outcome summarised = byStream(input, temp.file("out.pcap"), blocksOf({"10.0.0.2"}),
                                        false, temp.file("dissector0/tshark"));
    EXPECT_NE(std::find_if(summarised.trace.begin(), summarised.trace.end(),
                           [](const std::string& line) {
                               return line.starts_with("delete 2      2   ") &&
                                      line.ends_with(" PROTO frame 2");
                           }),
              summarised.trace.end());
    // One that cannot be started.
    expectSameCleaning(input, blocksOf({"10.0.0.2"}), false, "no dissector",
                       temp.file("nowhere/tshark"));
}

TEST(StreamFind, TellsWhatFindInCaptureTellsOnTheCaptureLoadedWhole) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    // A repeated address, the zero address and one that no packet has: the report must treat each
    // as findInCapture does, in the order asked.
    const std::vector<ipv4> addresses{
        ip("10.0.0.1"), ip("10.1.0.5"), ip("10.0.0.1"), ip("192.168.1.9"), 0, ip("172.16.0.1")};
    for (const LinkType link : {LinkType::ethernet, LinkType::linuxCooked}) {
        ASSERT_TRUE(test::writePcap(input, recordsOf(mixedPackets(), link), false, 262144, link));
        const test::TraceCapture quiet;
        cCapture capture(input);
        capture.loadFrames();
        capture.indexFrames({}, cIndexing::withoutSessions);
        const cStreamFind streamed = findInStream(input, addresses);
        ASSERT_TRUE(streamed.loaded);
        EXPECT_EQ(findLines(streamed.report), findLines(findInCapture(capture, addresses)));
    }
}

// Random captures of few hosts, so that pairs, shared Ethernet addresses and removed hosts
// meet often, with random removals of addresses and blocks, and random addresses looked for.
TEST(StreamCleaning, RandomCapturesCleanAsTheWindowCleansThem) {
    const TempDir folder;
    const std::string input = folder.file("in.pcap");
    // The fixed seed repeats the same captures from run to run, so a round named in a failure can
    // be run again. Adding or removing a call of pick changes everything drawn after it.
    std::mt19937 random(20261218);
    // Draws from 0 to below - 1. The argument must be at least 1, since 0 would wrap around to the
    // largest value.
    const auto pick = [&random](std::uint32_t below) {
        return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
    };
    for (int round = 0; round < 40; ++round) {
        const LinkType link =
            std::array{LinkType::ethernet, LinkType::linuxCooked, LinkType::raw}[pick(3)];
        const auto host = [&] { return pick(8) == 0 ? 0 : ip("10.0.0.0") + pick(12) * 37; };
        std::vector<Bytes> packets;
        // May be 0, so a capture without records is among the cases.
        const std::size_t count = pick(60);
        for (std::size_t i = 0; i < count; ++i) {
            const ipv4 src = host(), dst = host();
            Bytes packet = pick(2)
                               ? test::tcpPacket(src, std::uint16_t(pick(4)), dst, 80, pick(90))
                               : test::udpPacket(src, 53, dst, std::uint16_t(pick(4)), pick(30));
            packet = withMacs(packet, std::uint8_t(pick(5)), std::uint8_t(pick(5)));
            if (pick(10) == 0)
                packet = test::arpPacket();
            // Cuts up to 39 bytes off the end, but leaves at least the 14 bytes of an Ethernet
            // header. The lower bound can exceed the packet's size, and the packet then grows by
            // zero bytes.
            if (pick(6) == 0)
                packet.resize(std::max<std::size_t>(14 + pick(50), packet.size() - pick(40)));
            else if (pick(5) == 0)
                packet.resize(packet.size() + pick(20), 0xEE); // a trailer
            packets.push_back(packet);
        }
        ASSERT_TRUE(test::writePcap(input, recordsOf(packets, link), pick(2), 262144, link));
        std::vector<cAddressBlock> blocks;
        for (std::uint32_t i = pick(4) + 1; i > 0; --i) {
            const ipv4 address = host();
            const int prefix = std::array{32, 32, 28, 24, 0}[pick(5)];
            const ipv4 mask = prefix == 0 ? 0 : ~ipv4{0} << (32 - prefix);
            blocks.push_back({address & mask, prefix, prefix == 32 && pick(2)});
        }
        expectSameCleaning(input, blocks, false, "round " + std::to_string(round));

        const std::vector<ipv4> addresses{host(), host(), host()};
        const test::TraceCapture quiet;
        cCapture capture(input);
        capture.loadFrames();
        capture.indexFrames({}, cIndexing::withoutSessions);
        EXPECT_EQ(findLines(findInStream(input, addresses).report),
                  findLines(findInCapture(capture, addresses)))
            << "round " << round;
    }
}

} // namespace
} // namespace vastrel
