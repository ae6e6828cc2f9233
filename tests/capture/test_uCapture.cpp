/*
 * Runs cCapture through its whole life: frames are loaded from capture files or appended by hand,
 * indexed into hosts, connexions and sessions, thinned by removing a host, and saved. Files
 * written by the tests are read back with libpcap and compared record by record with the source,
 * the loaded frames' numbers linking the two. Indexing and removal are also checked against
 * ReferenceIndex, a linear model fed with the same frames, on seeded random input. TraceCapture
 * collects the lines cCapture writes, so that their text and order can be compared too. Where a
 * test uses several steps they come in the order load, index, remove, save, though a save needs no
 * index.
 */
#include "capture/uCapture.h"
#include "model/uPacket.h"
#include "model/uTrace.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>

namespace vastrel {
namespace {

using test::Bytes;
using test::ip;
using test::PcapngPacket;
using test::Record;
using test::TempDir;
using test::TraceCapture;

// The callers run VASTREL_NEED_REAL_CAPTURES before they ask for a path here, so a new test that
// uses these files should start the same way.
std::string shared(const char* name) {
    return test::realCapture(name);
}

const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 D = ip("10.0.0.4");

// ---- Reading pcap files back with libpcap -------------------------------------------------

std::uint32_t magicOf(const std::string& path) {
    const Bytes bytes = test::readFile(path);
    // A file shorter than the magic number gives 0, which is neither 0xA1B2C3D4 (microseconds) nor
    // 0xA1B23C4D (nanoseconds), so the caller's comparison fails instead of the copy reading past
    // the data.
    if (bytes.size() < 4)
        return 0;
    std::uint32_t magic = 0;
    std::memcpy(&magic, bytes.data(), 4); // libpcap writes it in host order
    return magic;
}

// What saving must make of a source record: the bytes up to the end of the IPv4 datagram (at
// least the link header and 40 bytes; everything for a total length of 0), zeros behind.
Bytes expectedSavedBytes(const Bytes& source, std::size_t linkLength) {
    Bytes expected = source;
    // The total length is the big-endian pair at bytes 2 and 3 of the IPv4 header, so bytes 16 and
    // 17 of an Ethernet frame. A record too short to hold the field counts as 0, which leaves it
    // unchanged below.
    const std::size_t totalLength =
        expected.size() >= linkLength + 4
            ? std::size_t(expected[linkLength + 2] << 8 | expected[linkLength + 3])
            : 0;
    if (totalLength != 0) {
        // With a 46-byte UDP frame padded to 60, the total length is 32, so the end is 14 +
        // max(40, 32) = 54: bytes 54 to 59 become zeros, while 46 to 53 keep their padding because
        // they lie inside the 40 bytes that are kept.
        const std::size_t end = linkLength + std::max<std::size_t>(40, totalLength);
        // The end may lie beyond a record that was captured short; the loop then has nothing to do
        // and the record is expected back unchanged.
        for (std::size_t i = end; i < expected.size(); ++i)
            expected[i] = 0;
    }
    return expected;
}

// The link type a pcap file's header gives (libpcap writes it in host order).
std::uint32_t linkTypeOf(const std::string& path) {
    // The link type takes the last four bytes, 20 to 23, of the 24-byte file header. A file
    // shorter than that header gives 0 instead of being read past its end.
    const Bytes bytes = test::readFile(path);
    std::uint32_t link = 0;
    if (bytes.size() >= 24)
        std::memcpy(&link, bytes.data() + 20, 4);
    return link;
}

// The saved file holds, in order, the loaded frames' records: same time stamps and lengths,
// bytes as expectedSavedBytes says.
void expectSavedAsLoaded(const std::string& source, const std::string& saved,
                         const cFramesList& frames, std::size_t linkLength = 14) {
    // The second argument asks for fractions in nanoseconds whatever the file's own precision, so
    // that a source and a saved file of different resolutions can still be compared directly.
    const std::vector<test::PcapRecord> sourceRecords = test::readPcap(source, true);
    const std::vector<test::PcapRecord> savedRecords = test::readPcap(saved, true);
    // An ASSERT that fails here leaves this helper, not the test that called it. It stands before
    // the loop because the loop uses one index for the saved records and for the frames.
    ASSERT_EQ(savedRecords.size(), frames.count());
    for (std::size_t i = 0; i < savedRecords.size(); ++i) {
        // A frame's number is the position, counted from 1, of its packet in the source, with the
        // refused packets counted too. If frames 1, 3 and 5 were kept, saved record 1 is compared
        // with source record 3, at index 2.
        const std::size_t number = static_cast<std::size_t>(frames.get(i)->number);
        // A number beyond the source's last record would make the index below run past the vector,
        // so the helper stops here.
        ASSERT_LE(number, sourceRecords.size());
        const test::PcapRecord& from = sourceRecords[number - 1];
        const test::PcapRecord& to = savedRecords[i];
        SCOPED_TRACE("frame " + std::to_string(number));
        EXPECT_EQ(to.seconds, from.seconds);
        EXPECT_EQ(to.fraction, from.fraction);
        EXPECT_EQ(to.wireLength, from.wireLength);
        // Zeroed bytes still count: the captured length must be that of the source record even
        // where its content is replaced by zeros.
        ASSERT_EQ(to.bytes.size(), from.bytes.size());
        // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print the
        // contents of both buffers, which can be tens of thousands of bytes long.
        EXPECT_TRUE(to.bytes == expectedSavedBytes(from.bytes, linkLength));
    }
}

// Gives the frames' packet numbers in list order. They are positions in the source, not indexes in
// the list, so gaps show which packets were refused or removed.
std::vector<std::int32_t> numbersOf(const cFramesList& frames) {
    std::vector<std::int32_t> numbers;
    for (std::size_t i = 0; i < frames.count(); ++i)
        numbers.push_back(frames.get(i)->number);
    return numbers;
}

// Takes the addresses in the order the list holds them and does not sort them, because that order
// is itself part of what the index tests check.
std::vector<ipv4> hostAddresses(const cHostsList& hosts) {
    std::vector<ipv4> addresses;
    for (std::size_t i = 0; i < hosts.count(); ++i)
        addresses.push_back(hosts.get(i)->address());
    return addresses;
}

// ---- Loading --------------------------------------------------------------------------------

Bytes broadcastPacket() {
    // The broadcast lies in the Ethernet destination alone: the datagram goes to the unicast
    // address B. A loader that looked only at IP addresses would therefore keep this packet.
    test::EthernetHeader eth;
    std::fill(std::begin(eth.dst), std::end(eth.dst), 0xFF);
    return test::udpPacket(A, 68, B, 67, 10, eth);
}

// Refused packets use up a number. With ARP in second and fourth place, the three TCP packets are
// frames 1, 3 and 5 and not 1, 2 and 3. Leaving packets out must not write a line either.
TEST(CaptureLoad, NumbersCountEveryPacketRead) {
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<std::int32_t> numbers;
    };
    const Bytes tcp = test::tcpPacket(A, 1000, B, 80, 10);
    const std::vector<Case> cases = {
        {"ARP second and fourth", {tcp, test::arpPacket(), tcp, test::arpPacket(), tcp}, {1, 3, 5}},
        {"broadcast first", {broadcastPacket(), tcp, tcp}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<Record> records;
        for (const Bytes& packet : c.packets)
            records.push_back({packet});
        ASSERT_TRUE(test::writePcap(dir.file("in.pcap"), records));
        TraceCapture trace;
        cCapture capture(dir.file("in.pcap"));
        capture.loadFrames();
        EXPECT_EQ(numbersOf(capture.frames()), c.numbers);
        EXPECT_TRUE(trace.lines().empty());
    }
}

TEST(CaptureLoad, KeepsTheRecordHeader) {
    TraceCapture trace;
    TempDir dir;
    // The packet is 154 bytes long (54 of headers and 100 of payload), is cut to 96 below, and
    // claims 1514 on the wire. The three sizes differ, so a loader that mixed up captured length,
    // wire length and packet size would be caught.
    Record record{test::tcpPacket(A, 1000, B, 80, 100), 1514, 1234567890, 654321};
    record.bytes.resize(96); // captured short of the wire length
    ASSERT_TRUE(test::writePcap(dir.file("in.pcap"), {record}));
    cCapture capture(dir.file("in.pcap"));
    capture.loadFrames();
    ASSERT_EQ(capture.frames().count(), 1u);
    const cRecordHeader& header = capture.frames().get(0)->packetHeader;
    EXPECT_EQ(header.seconds, 1234567890);
    EXPECT_EQ(header.fraction, 654321u);
    EXPECT_EQ(header.capturedLength, 96u);
    EXPECT_EQ(header.wireLength, 1514u);
    EXPECT_EQ(capture.precision(), TimePrecision::micro);
}

TEST(CaptureLoad, NanosecondFileKeepsNanoseconds) {
    TraceCapture trace;
    TempDir dir;
    // A fraction of 123456789 is above 999999, so it cannot pass for microseconds: reading this
    // file at microsecond precision would visibly lose its last three digits.
    ASSERT_TRUE(test::writePcap(dir.file("nano.pcap"),
                                {{test::udpPacket(A, 53, B, 53, 4), 0, 1700000000, 123456789}},
                                true));
    cCapture capture(dir.file("nano.pcap"));
    capture.loadFrames();
    EXPECT_EQ(capture.precision(), TimePrecision::nano);
    ASSERT_EQ(capture.frames().count(), 1u);
    EXPECT_EQ(capture.frames().get(0)->packetHeader.fraction, 123456789u);
}

TEST(CaptureLoad, RealNanosecondCaptureKeepsNanoseconds) {
    VASTREL_NEED_REAL_CAPTURES();
    TraceCapture trace;
    cCapture real(shared("get-to-ssh-server.pcap"));
    real.loadFrames();
    EXPECT_EQ(real.precision(), TimePrecision::nano);
}

// Opening a missing file does not throw: the reason goes to the trace, and the capture stays
// usable as an empty one. Indexing it afterwards must add no second line and must leave the three
// lists empty.
TEST(CaptureLoad, MissingFileWritesLibpcapMessage) {
    TempDir dir;
    const std::string path = dir.file("missing.pcap");
    TraceCapture trace;
    cCapture capture(path);
    capture.loadFrames();
    capture.indexFrames();
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_EQ(capture.frames().count(), 0u);
    EXPECT_EQ(capture.hosts().count(), 0u);
    EXPECT_EQ(capture.connexions().count(), 0u);
}

TEST(CaptureLoad, NotACaptureFileWritesOneLine) {
    TempDir dir;
    std::ofstream(dir.file("text.pcap")) << "not a capture file at all\n";
    TraceCapture trace;
    cCapture capture(dir.file("text.pcap"));
    capture.loadFrames();
    EXPECT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(capture.frames().count(), 0u);
}

// Ties three counters together: packets read, frames kept and packets left out by reason must add
// up. For gnutella.pcap, 3905 read less 3706 kept makes 199 left out. A damaged file still counts
// as loaded, and its problem is given by readError().
TEST(CaptureLoad, RealCapturesKeepTheirCounts) {
    VASTREL_NEED_REAL_CAPTURES();
    struct Case {
        const char* name;
        std::size_t kept;
        std::int32_t read;
        bool damaged = false;
    };
    // The flag is left out for the files that read to their end, which makes it false. The two
    // damaged ones must give back the packets ahead of the damage and write a single line.
    const Case cases[] = {
        {"empty.pcap", 0, 0},
        {"http.cap", 43, 43},
        {"gnutella.pcap", 3706, 3905},
        {"suspicious-time.pcap", 584, 745},
        {"vlan-collisions.pcap", 14, 42},
        {"fuzz-2006-06-26-2594.pcap", 507, 691},
        {"irc-starttls.pcap", 20, 20},          // Linux cooked
        {"psiphon3.pcap", 62, 62},              // raw IP
        {"http-fault-post.pcap", 25, 25, true}, // cut short
        {"smtp-to-comma.pcap", 18, 18, true},   // corrupt record header
        {"pptp.pcap", 23, 23},                  // big-endian
        {"http_ip4and6.pcapng", 10, 20},
        {"arppoison.pcapng", 161, 165},
        {"mail_sender_attachment.pcapng", 58, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        cCapture capture(shared(c.name));
        capture.loadFrames();
        EXPECT_TRUE(capture.loaded());
        EXPECT_EQ(capture.frames().count(), c.kept);
        EXPECT_EQ(capture.packetsRead(), c.read);
        EXPECT_EQ(capture.leftOut().total(), static_cast<std::size_t>(c.read) - c.kept);
        EXPECT_EQ(capture.readError().empty(), !c.damaged);
        // A read error is told; nothing else is.
        const std::vector<std::string> lines = trace.lines();
        EXPECT_EQ(lines.size(), c.damaged ? 1u : 0u);
        if (c.damaged && !lines.empty()) {
            EXPECT_EQ(lines[0], "read error after " + std::to_string(c.read) +
                                    " packets: " + capture.readError());
        }
        const std::vector<std::int32_t> numbers = numbersOf(capture.frames());
        // Sorted, and with no two equal neighbours, means strictly increasing: no packet was taken
        // twice and the frames stand in file order.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    }
}

// An unsupported link type is a load error, not a read error: loaded() is false, and the later
// steps do nothing. The save fails with that same message as its reason and creates no file.
TEST(CaptureLoad, UnsupportedLinkTypesLoadNothingAndSaveNothing) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {105, "the link type 105 (IEEE802_11) is not supported"},
        {65000, "the link type 65000 (unknown) is not supported"},
    };
    for (const auto& [link, message] : cases) {
        SCOPED_TRACE(link);
        TempDir dir;
        // The packet itself is a well-formed TCP one, so the refusal can come only from the link
        // type in the file header.
        ASSERT_TRUE(test::writePcap(dir.file("in.pcap"), {{test::tcpPacket(A, 1, B, 2, 10)}}, false,
                                    262144, static_cast<test::LinkType>(link)));
        TraceCapture trace;
        cCapture capture(dir.file("in.pcap"));
        capture.loadFrames();
        capture.readSummaries("/nonexistent/tshark"); // not run
        capture.indexFrames();
        EXPECT_FALSE(capture.loaded());
        EXPECT_EQ(capture.loadError(), message);
        EXPECT_EQ(capture.frames().count(), 0u);
        const cSaveResult saved = capture.saveAs(dir.file("out.pcap"));
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.error, message);
        // The load writes the reason once. The save then adds its usual first line and the line
        // for a capture that never loaded, which differs from the one written when the output file
        // cannot be written.
        EXPECT_EQ(trace.lines(),
                  (std::vector<std::string>{message, "Sauvegarde : " + dir.file("out.pcap"),
                                            "erreur de création pcap"}));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pcap")));
    }
}

TEST(CaptureLoad, DamagedCapturesKeepWhatWasReadAndSayWhere) {
    std::vector<Bytes> packets;
    // Each ten packets hold one ARP (the fourth), four TCP to B (indexes 1, 5, 7 and 9) and five
    // TCP to C (the even indexes). The counts expected below follow from this pattern, wherever
    // the damage falls.
    for (int i = 0; i < 1000; ++i)
        packets.push_back(i % 10 == 3 ? test::arpPacket()
                                      : test::tcpPacket(A, 1000, i % 2 ? B : C, 80, 10));
    // The expected texts are fragments of libpcap's own messages. The 16 bytes are the size of a
    // pcap record header, and the 64 captured bytes are one TCP packet here: 54 of headers and 10
    // of payload.
    const std::vector<std::pair<test::Damage, const char*>> cases = {
        {test::Damage::cutRecordHeader, "truncated dump file; tried to read 16 header bytes"},
        {test::Damage::cutData, "truncated dump file; tried to read 64 captured bytes"},
        {test::Damage::caplen70000, "truncated dump file; tried to read 65535 captured bytes"},
        {test::Damage::badPcapngBlock, "has a length of 7 < 12"},
    };
    for (const auto& [damage, text] : cases) {
        SCOPED_TRACE(text);
        TempDir dir;
        // The writer returns how many packets stand readable ahead of the damage, and the counts
        // expected below are taken from that number. The check that follows keeps a file with no
        // readable packet from passing without testing anything.
        const std::size_t readable = test::writeDamagedCapture(dir.file("in"), damage, packets);
        ASSERT_GT(readable, 0u);
        TraceCapture trace;
        cCapture capture(dir.file("in"));
        capture.loadFrames();
        EXPECT_TRUE(capture.loaded());
        EXPECT_EQ(capture.packetsRead(), static_cast<std::int32_t>(readable));
        std::size_t arp = 0;
        std::size_t toB = 0;
        for (std::size_t i = 0; i < readable; ++i) {
            // Each comparison adds 0 or 1. The indexes ending in 3 are odd and would count as
            // going to B, so the second sum has to leave them out: they are ARP packets.
            arp += i % 10 == 3;
            toB += i % 10 != 3 && i % 2 == 1;
        }
        EXPECT_EQ(capture.frames().count(), readable - arp);
        EXPECT_EQ(capture.leftOut().arp, arp);
        EXPECT_NE(capture.readError().find(text), std::string::npos) << capture.readError();
        // Damage must not be taken for the other reason a pcapng read can stop early, an interface
        // that libpcap will not read past.
        EXPECT_FALSE(capture.mixedInterfaces());
        EXPECT_EQ(trace.lines(),
                  (std::vector<std::string>{"read error after " + std::to_string(readable) +
                                            " packets: " + capture.readError()}));
        // The part read can still be cleaned and saved.
        capture.indexFrames();
        // Removing C leaves the frames to B, so the saved file must hold exactly as many records
        // as were counted above. This shows that a read error does not stop the later steps.
        capture.removeHost(C);
        ASSERT_TRUE(capture.saveAs(dir.file("out.pcap")));
        EXPECT_EQ(test::readPcap(dir.file("out.pcap")).size(), toB);
    }
}

// libpcap reads no pcapng file past an interface of another link type or snapshot length
// than the first: that is told apart from damage, and what was read before stays.
TEST(CaptureLoad, PcapngInterfacesBeyondLibpcapAreNotDamage) {
    using test::LinkType;
    const Bytes packet = test::tcpPacket(A, 1000, B, 80, 10);
    struct Case {
        const char* name;
        std::vector<test::PcapngInterface> interfaces;
        bool mixed;
    };
    // The interfaces differ from the first in one property at a time. Resolution alone is no
    // obstacle to libpcap, which makes the third case the control for the other two.
    const Case cases[] = {
        {"another snapshot length", {{}, {.snapLength = 2000}}, true},
        {"another link type", {{}, {.link = LinkType::linuxCooked}}, true},
        {"another resolution alone", {{}, {.resolution = 9}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("merged.pcapng");
        // The packet on the second interface is put into that interface's own link format, so the
        // file is well formed and what stops the read is the mix of interfaces, not a bad packet.
        ASSERT_TRUE(test::writePcapng(path, c.interfaces,
                                      {{0, 1, packet},
                                       {0, 2, packet},
                                       {1, 3, test::relinked(packet, c.interfaces[1].link)},
                                       {0, 4, packet}}));
        TraceCapture trace;
        cCapture capture(path);
        capture.loadFrames();
        EXPECT_EQ(capture.mixedInterfaces(), c.mixed);
        EXPECT_EQ(capture.readError().empty(), !c.mixed);
        // In a mixed file the two packets ahead of the second interface's one are kept. The
        // fourth, although on the first interface again, is not reached.
        EXPECT_EQ(capture.frames().count(), c.mixed ? 2u : 4u);
    }
}

// Whether a failing dissector counts as a failure depends on the file: exit status 2 is accepted
// when loading met damage as well, and is an error when the file was whole. Death by a signal is
// an error even on a damaged file. In all three cases the summary already printed must stay with
// its frame.
TEST(CaptureLoad, ADissectorThatStopsAtTheSameDamageKeepsItsSummariesWithoutFailing) {
    std::vector<Bytes> packets;
    for (int i = 0; i < 10; ++i)
        packets.push_back(test::tcpPacket(A, 1000, B, 80, 10));
    struct Case {
        const char* name;
        bool damaged;
        const char* end; // how the stand-in ends, after its lines
        bool failure;
    };
    const Case cases[] = {
        {"damaged, exit status 2", true, "exit 2", false},
        {"damaged, killed by a signal", true, "kill -SEGV $$", true},
        {"whole, exit status 2", false, "exit 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("in.pcap");
        // The damaged file still has its ten packets readable. The whole one holds a single
        // packet, which matches the one summary line that the script prints.
        if (c.damaged)
            ASSERT_EQ(test::writeDamagedCapture(path, test::Damage::cutData, packets), 10u);
        else
            ASSERT_TRUE(test::writePcap(path, {{packets[0]}}));
        {
            // The inner block closes the script before it is run: Linux refuses to execute a file
            // that is still open for writing, and text left in the stream's buffer would be
            // missing.
            std::ofstream script(dir.file("tshark"));
            script << "#!/bin/sh\necho '    1   0.000000 10.0.0.1 -> 10.0.0.2 TCP 64 1000 -> 80'\n"
                   << c.end << "\n";
        }
        // A file made through a stream has no execute permission, so it has to be added before
        // readSummaries can start the script.
        std::filesystem::permissions(dir.file("tshark"), std::filesystem::perms::owner_all);
        TraceCapture trace;
        cCapture capture(path);
        capture.loadFrames();
        bool failed = false;
        // The exception is caught and noted instead of ending the test, because the summary has to
        // be checked in the failing cases too.
        try {
            capture.readSummaries(dir.file("tshark"));
        } catch (const CaptureError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.failure);
        ASSERT_GT(capture.frames().count(), 0u);
        EXPECT_NE(capture.frames().get(0)->summary(), "");
    }
}

TEST(CaptureLoad, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.pcap");
    // Nothing ever opens the other end of this pipe. A plain open for reading would wait there for
    // a writer, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {pipe, "it is a pipe"},
        {dir.path(), "it is a directory"},
        {"/dev/null", "it is a device"},
    };
    // The kind of file is told before anything is read from it, and the refusal acts as a load
    // error: the summaries are not asked for, the save gives up and no output file appears.
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path);
        TraceCapture trace;
        cCapture capture(path);
        capture.loadFrames();
        capture.readSummaries("/nonexistent/tshark"); // not run
        const std::string reason = kind + "; a capture must be a regular file, as it is read "
                                          "more than once";
        EXPECT_FALSE(capture.loaded());
        EXPECT_EQ(capture.loadError(), reason);
        EXPECT_FALSE(capture.saveAs(dir.file("out.pcap")));
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{path + ": " + reason,
                                                           "Sauvegarde : " + dir.file("out.pcap"),
                                                           "erreur de création pcap"}));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pcap")));
    }
}

// Closing tells of the connexions' end, then of each connexion's and its sessions'; freeing a
// capture without closing it tells nothing.
TEST(CaptureLoad, CloseTellsOfTheConnexionsEndAndFreeingTellsNothing) {
    TempDir dir;
    ASSERT_TRUE(test::writePcap(dir.file("two.pcap"), {{test::tcpPacket(A, 1000, B, 80, 10)},
                                                       {test::udpPacket(A, 53, C, 53, 4)}}));
    TraceCapture trace;
    // One trace covers both rounds. In the first the capture is just freed at the end of the loop
    // body, so a line written by its destructor would show up in front of the expected ones.
    for (const bool closed : {false, true}) {
        auto capture = std::make_unique<cCapture>(dir.file("two.pcap"));
        capture->loadFrames();
        capture->indexFrames();
        // Closing takes over ownership, so the capture is gone once the call returns, and the
        // pointer here is empty when the loop body ends.
        if (closed)
            closeCapture(std::move(capture));
    }
    // A null pointer is accepted and writes nothing: the expected lines all come from the one
    // capture that was closed.
    closeCapture(nullptr);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "destroy all connexions",
                                 "destroy sessions from connexion 10.0.0.1, 10.0.0.2",
                                 "destroy session from sessionsList",
                                 "destroy sessions from connexion 10.0.0.1, 10.0.0.3",
                                 "destroy session from sessionsList",
                             }));
}

// ---- Indexing -------------------------------------------------------------------------------

struct FrameFields {
    ipv4 src;
    std::uint16_t srcPort;
    ipv4 dst;
    std::uint16_t dstPort;
};

// Sets only the number, the IPv4 type, the addresses and the ports, which are what the index tests
// compare. The remaining fields keep the values a new cFrame has, so such a frame is not meant for
// saving.
cFrame makeFrame(std::int32_t number, const FrameFields& wanted) {
    cFrame frame;
    frame.number = number;
    frame.headers.ethType = 0x0800;
    frame.headers.ipSource = wanted.src;
    frame.headers.ipDestination = wanted.dst;
    frame.headers.transportSrcPort = wanted.srcPort;
    frame.headers.transportDstPort = wanted.dstPort;
    return frame;
}

// Numbers the frames from 1 in the order given and gives each the summary "summary N", the text
// that the removal test expects back in its delete lines. The summary goes to the last index, so
// it must be set right after its frame is appended.
void fillFrames(cCapture& capture, const std::vector<FrameFields>& frameList) {
    std::int32_t number = 0;
    for (const FrameFields& wanted : frameList) {
        capture.appendFrame(makeFrame(++number, wanted));
        capture.setSummary(capture.frames().count() - 1, "summary " + std::to_string(number), 0);
    }
}

// A connexion copied into plain values, with frame numbers in place of pointers. The copy can be
// written as a literal in a test, and it stays readable after the capture has freed its frames.
struct ExpectedConnexion {
    ipv4 addressA;
    ipv4 addressB;
    std::vector<std::vector<std::int32_t>> sessions; // frame numbers
};

// Keeps the order of connexions, of sessions and of the frames in each session, so an index with
// the right content in the wrong order compares as different.
std::vector<ExpectedConnexion> connexionsOf(const cConnexionsList& connexions) {
    std::vector<ExpectedConnexion> result;
    for (std::size_t i = 0; i < connexions.count(); ++i) {
        const cConnexion& connexion = *connexions.get(i);
        ExpectedConnexion entry{connexion.addressA, connexion.addressB, {}};
        for (std::size_t s = 0; s < connexion.sessions.count(); ++s) {
            const cSession& session = *connexion.sessions.get(s);
            std::vector<std::int32_t> numbers;
            for (std::size_t f = 0; f < session.count(); ++f)
                numbers.push_back(session.get(f)->number);
            entry.sessions.push_back(numbers);
        }
        result.push_back(entry);
    }
    return result;
}

bool operator==(const ExpectedConnexion& left, const ExpectedConnexion& right) {
    return left.addressA == right.addressA && left.addressB == right.addressB &&
           left.sessions == right.sessions;
}

// GoogleTest finds this function by its name and argument type. Without it a failed comparison
// would print the raw bytes of the structure and not its addresses and frame numbers.
void PrintTo(const ExpectedConnexion& connexion, std::ostream* out) {
    *out << "(" << addressToText(connexion.addressA) << ", " << addressToText(connexion.addressB)
         << ") sessions";
    for (const auto& session : connexion.sessions) {
        *out << " [";
        for (const std::int32_t number : session)
            *out << " " << number;
        *out << " ]";
    }
}

TEST(CaptureIndex, Cases) {
    struct Case {
        const char* name;
        std::vector<FrameFields> frames;
        std::vector<ExpectedConnexion> connexions;
        std::vector<ipv4> hosts;
    };
    // The host list is sorted only when it is searched, which the case with these three addresses
    // shows. high and low are appended; looking low up again for the second frame sorts them to
    // low, high; middle is then appended, and nothing searches after it. So the list ends as low,
    // high, middle although middle is the second smallest.
    const ipv4 high = ip("192.168.0.1");
    const ipv4 low = ip("10.0.0.1");
    const ipv4 middle = ip("172.16.0.1");
    // A destination of 0 acts as a wildcard when the connexion is looked up. With A to B already
    // there, a frame from A to 0 goes under that connexion, but in a session of its own because
    // the addresses differ. With no connexion of A yet, it starts the connexion (A, 0), which a
    // later frame to B does not match. A source of 0 is no wildcard, so 0 to A has to find its
    // exact pair.
    const std::vector<Case> cases = {
        {"both directions share a connexion",
         {{A, 1000, B, 80}, {B, 80, A, 1000}, {A, 1000, C, 80}},
         {{A, B, {{1, 2}}}, {A, C, {{3}}}},
         {A, B, C}},
        {"ports make sessions",
         {{A, 1000, B, 80}, {B, 80, A, 1000}, {A, 1001, B, 80}},
         {{A, B, {{1, 2}, {3}}}},
         {A, B}},
        {"first frame gives the direction",
         {{B, 80, A, 1000}, {A, 1000, B, 80}},
         {{B, A, {{1, 2}}}},
         {A, B}},
        {"wildcard files under an existing connexion",
         {{A, 1000, B, 80}, {A, 1000, 0, 80}},
         {{A, B, {{1}, {2}}}},
         {A, B, 0}},
        {"wildcard before any connexion of the source",
         {{A, 1000, 0, 80}, {A, 1000, B, 80}},
         {{A, 0, {{1}}}, {A, B, {{2}}}},
         {0, A, B}},
        {"a frame to 0.0.0.0 and its reverse stay apart each time they come back",
         {{A, 1000, B, 80},
          {A, 1000, 0, 80},
          {0, 80, A, 1000},
          {B, 80, C, 80},
          {A, 1000, 0, 80},
          {0, 80, A, 1000},
          {B, 80, C, 80},
          {A, 1000, 0, 80},
          {0, 80, A, 1000}},
         {{A, B, {{1}, {2, 5, 8}}}, {0, A, {{3, 6, 9}}}, {B, C, {{4, 7}}}},
         {0, A, B, C}},
        {"source equals destination", {{A, 5, A, 5}, {A, 5, A, 5}}, {{A, A, {{1, 2}}}}, {A}},
        {"last host appended stays last",
         {{high, 1, low, 2}, {low, 2, middle, 1}},
         {{high, low, {{1}}}, {low, middle, {{2}}}},
         {low, high, middle}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // The file name is never opened, because these tests append their frames instead of
        // calling loadFrames.
        cCapture capture("unused.pcap");
        fillFrames(capture, c.frames);
        capture.indexFrames();
        EXPECT_EQ(connexionsOf(capture.connexions()), c.connexions);
        EXPECT_EQ(hostAddresses(capture.hosts()), c.hosts);
        // Indexing only refers to the frames. The capture's own list must keep the same length.
        EXPECT_EQ(capture.frames().count(), c.frames.size());
    }
}

// The indexing and removal rules written out as plainly as they are stated: linear scans,
// and a host list sorted in place before every search.
class ReferenceIndex {
public:
    // The frame pointers belong to the capture, not to this model. They may be followed only while
    // the capture still holds the frames, and they are compared as addresses afterwards.
    struct Session {
        ipv4 addressA, addressB;
        std::uint16_t portA, portB;
        std::vector<const cFrame*> frames;
    };
    struct Connexion {
        ipv4 addressA, addressB;
        std::vector<Session> sessions;
    };

    std::vector<ipv4> hosts;
    std::vector<Connexion> connexions;
    std::vector<const cFrame*> frames;

    // Follows the list once, in order. A frame's source is entered before its destination, and the
    // first frame of a connexion or session fixes which address is A and which is B; later frames
    // in either direction join it.
    void index(const cFramesList& list) {
        for (std::size_t i = 0; i < list.count(); ++i) {
            const cFrame& f = *list.get(i);
            frames.push_back(&f);
            addHost(f.srcAddress());
            addHost(f.dstAddress());
            Connexion* c = find(f.srcAddress(), f.dstAddress());
            if (!c) {
                connexions.push_back({f.srcAddress(), f.dstAddress(), {}});
                // The pointer into the vector holds until the next connexion is added. That can
                // happen only in a later round, which looks the connexion up afresh.
                c = &connexions.back();
            }
            Session* s = findForFrame(*c, f);
            if (s)
                s->frames.push_back(&f);
            else
                c->sessions.push_back({f.srcAddress(),
                                       f.dstAddress(),
                                       f.headers.transportSrcPort,
                                       f.headers.transportDstPort,
                                       {&f}});
        }
    }

    void remove(ipv4 address) {
        // The search sorts the host list even when the address is not in it, so removing an
        // unknown host can still change the order of the others. cHostsList is compared against
        // that order as well.
        if (findHost(address))
            hosts.erase(std::find(hosts.begin(), hosts.end(), address));
        // Passing 0 as the second address makes the search match a connexion with this address at
        // either end. Every pass erases the first match, so the loop stops once none is left, and
        // the remaining connexions keep their order.
        while (Connexion* c = find(address, 0))
            connexions.erase(connexions.begin() + (c - connexions.data()));
        // A surviving connexion may hold sessions of the removed address. After A to B and then A
        // to 0, the wildcard session lies under (A, B): removing 0 leaves that connexion in place
        // but has to take this session out.
        for (Connexion& c : connexions)
            std::erase_if(c.sessions, [address](const Session& s) {
                return s.addressA == address || s.addressB == address;
            });
        // The frames go last and are tested by their own addresses, read through the pointers. The
        // capture must therefore not have freed them yet.
        std::erase_if(frames, [address](const cFrame* f) {
            return f->srcAddress() == address || f->dstAddress() == address;
        });
    }

private:
    // Tells whether the host list is in ascending order now. A search sets it after sorting and an
    // append clears it, so appended hosts stay at the end until the next search.
    bool sorted = false;

    // A search with a side effect: it puts the list in order first, which the binary search below
    // relies on. When and how often it is called therefore decides the order of the hosts that the
    // tests compare.
    bool findHost(ipv4 address) {
        if (!sorted) {
            std::sort(hosts.begin(), hosts.end());
            sorted = true;
        }
        // The bounds are signed because high can go down to -1: at once for an empty list, or when
        // the address is smaller than the first host. An unsigned index would wrap around there
        // and the loop would go on.
        long low = 0;
        long high = static_cast<long>(hosts.size()) - 1;
        while (high >= low) {
            const long middle = (low + high) / 2;
            if (hosts[middle] == address)
                return true;
            if (hosts[middle] > address)
                high = middle - 1;
            else
                low = middle + 1;
        }
        return false;
    }

    // Enters an address once. A new one is put at the end and marks the list unsorted; one already
    // there adds nothing, but looking for it has sorted the list.
    void addHost(ipv4 address) {
        if (!hosts.empty() && findHost(address))
            return;
        hosts.push_back(address);
        sorted = false;
    }

    // Returns the first connexion, in order of creation, that matches either way round or through
    // the wildcard. An earlier wildcard match wins over a later exact one: with (A, B) ahead of
    // (A, 0), a search for A and 0 gives (A, B). Only the second argument can be the wildcard, so
    // the order of the arguments matters.
    Connexion* find(ipv4 first, ipv4 second) {
        for (Connexion& c : connexions)
            if ((c.addressA == first && c.addressB == second) ||
                (c.addressA == second && c.addressB == first) ||
                (second == 0 && (c.addressA == first || c.addressB == first)))
                return &c;
        return nullptr;
    }

    // Addresses and ports are matched as two separate pairs, each in either order. A reply from
    // B:80 to A:1000 joins the session of A:1000 to B:80, and so does a frame from A:80 to B:1000,
    // because the ports are not tied to their addresses.
    static Session* findForFrame(Connexion& c, const cFrame& f) {
        for (Session& s : c.sessions)
            if (samePair(s.addressA, s.addressB, f.srcAddress(), f.dstAddress()) &&
                samePair(s.portA, s.portB, f.headers.transportSrcPort, f.headers.transportDstPort))
                return &s;
        return nullptr;
    }
};

// Checks each count before the loop that relies on it, and gives up at the first difference
// because later ones would only follow from it. A fatal failure leaves this helper alone, so the
// caller has to ask HasFatalFailure().
void expectSameIndexes(const cCapture& capture, const ReferenceIndex& reference) {
    ASSERT_EQ(capture.connexions().count(), reference.connexions.size());
    for (std::size_t i = 0; i < reference.connexions.size(); ++i) {
        const cConnexion& got = *capture.connexions().get(i);
        const ReferenceIndex::Connexion& want = reference.connexions[i];
        SCOPED_TRACE("connexion " + std::to_string(i));
        ASSERT_EQ(got.addressA, want.addressA);
        ASSERT_EQ(got.addressB, want.addressB);
        ASSERT_EQ(got.sessions.count(), want.sessions.size());
        for (std::size_t s = 0; s < want.sessions.size(); ++s) {
            const cSession& session = *got.sessions.get(s);
            const ReferenceIndex::Session& expected = want.sessions[s];
            ASSERT_EQ(session.addressA, expected.addressA);
            ASSERT_EQ(session.addressB, expected.addressB);
            ASSERT_EQ(session.portA, expected.portA);
            ASSERT_EQ(session.portB, expected.portB);
            // Compares pointers, not contents: a session must refer to the very frames the model
            // recorded. Two frames with equal addresses and ports cannot stand in for each other.
            ASSERT_EQ(std::vector<const cFrame*>(session.frames().begin(), session.frames().end()),
                      expected.frames);
        }
    }
    ASSERT_EQ(hostAddresses(capture.hosts()), reference.hosts);
    ASSERT_EQ(capture.frames().count(), reference.frames.size());
    for (std::size_t i = 0; i < reference.frames.size(); ++i)
        ASSERT_EQ(capture.frames().get(i), reference.frames[i]);
}

TEST(CaptureIndex, MatchesPlainRulesOnRandomFrames) {
    // Few addresses and ports, so that pairs, wildcards and port collisions are common; some
    // runs hold enough sessions per connexion to go past the lists' walk threshold.
    const std::vector<ipv4> addresses = {0, A, B, C, ip("128.0.0.1"), ip("223.255.255.254")};
    const std::vector<std::uint16_t> ports = {53, 80, 1000, 1001, 65535, 0, 7};
    TraceCapture trace; // removal lines are not the point here
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // mt19937 gives the same sequence for the same seed on every platform, so the seed named
        // in a failure is enough to repeat it.
        std::mt19937 random(seed);
        // Between 2 and 6 of the six addresses are in use. Every tenth seed may make up to 399
        // frames and the others up to 39; a run with no frames is possible and must work too.
        const std::size_t addressCount = 2 + random() % (addresses.size() - 1);
        const std::size_t frameCount = random() % (seed % 10 == 0 ? 400 : 40);
        auto pick = [&](const auto& pool, std::size_t size) { return pool[random() % size]; };
        std::vector<FrameFields> frameList;
        for (std::size_t i = 0; i < frameCount; ++i) {
            // Values in braces are evaluated from left to right, so the draws fall in a fixed
            // order. As arguments of a function call their order would be open, and a seed could
            // mean different frames under another compiler.
            FrameFields wanted{pick(addresses, addressCount), pick(ports, ports.size()),
                               pick(addresses, addressCount), pick(ports, ports.size())};
            // One draw in eight makes a frame from a host to itself, and another one in eight
            // gives it equal ports. Both make the two directions of an exchange look alike.
            if (random() % 8 == 0)
                wanted.dst = wanted.src;
            if (random() % 8 == 0)
                wanted.dstPort = wanted.srcPort;
            // Runs of one exchange, either way round, sometimes on other ports.
            if (!frameList.empty() && random() % 3 == 0) {
                const FrameFields& before = frameList.back();
                // Repeats the frame before or turns it round, so that sessions get several frames
                // in a row from both sides. One time in four the source port is then drawn anew,
                // which usually starts another session under the same connexion.
                wanted = random() % 2
                             ? before
                             : FrameFields{before.dst, before.dstPort, before.src, before.srcPort};
                if (random() % 4 == 0)
                    wanted.srcPort = pick(ports, ports.size());
            }
            frameList.push_back(wanted);
        }
        cCapture capture("unused.pcap");
        fillFrames(capture, frameList);
        capture.indexFrames();
        ReferenceIndex reference;
        // The model is built from the capture's own list, since expectSameIndexes compares frame
        // pointers. Frames made separately would never match.
        reference.index(capture.frames());
        expectSameIndexes(capture, reference);
        // Without sessions, the same hosts in the same order and the same connexions.
        cCapture bare("unused.pcap");
        fillFrames(bare, frameList);
        bare.indexFrames({}, cIndexing::withoutSessions);
        ASSERT_EQ(hostAddresses(bare.hosts()), hostAddresses(capture.hosts()));
        ASSERT_EQ(bare.hosts().sorted(), capture.hosts().sorted());
        ASSERT_EQ(connexionsOf(bare.connexions()).size(), capture.connexions().count());
        for (std::size_t i = 0; i < capture.connexions().count(); ++i) {
            ASSERT_EQ(bare.connexions().get(i)->addressA, capture.connexions().get(i)->addressA);
            ASSERT_EQ(bare.connexions().get(i)->addressB, capture.connexions().get(i)->addressB);
            ASSERT_EQ(bare.connexions().get(i)->sessions.count(), 0u);
        }

        // Then remove hosts, 0.0.0.0 most often, and compare again.
        for (int removal = 0; removal < 2 && !HasFatalFailure(); ++removal) {
            const ipv4 address = random() % 2 ? 0 : pick(addresses, addressCount);
            reference.remove(address); // reads the frames before the capture frees them
            capture.removeHost(address);
            expectSameIndexes(capture, reference);
        }
        // An ASSERT that failed inside expectSameIndexes returned only from there. Without this
        // check the remaining seeds would go on running after a failure.
        if (HasFatalFailure())
            return;
    }
}

// ---- Removal --------------------------------------------------------------------------------

TEST(CaptureRemove, TakesHostConnexionsAndFramesInOrder) {
    TraceCapture trace;
    cCapture capture("unused.pcap");
    fillFrames(capture, {{A, 1000, B, 80}, {B, 80, A, 1000}, {C, 5, D, 6}});
    capture.indexFrames();
    capture.removeHost(B);
    // The lines give the order of the work: the host list, the connexions with their sessions,
    // then the frames. The frames go last because the sessions refer to them. Both directions
    // between A and B are one session, hence one session line for two frames.
    const std::vector<std::string> expected = {
        "delete host 10.0.0.2 from hostslist",
        "delete host 10.0.0.2 from connexions",
        "destroy sessions from connexion 10.0.0.1, 10.0.0.2",
        "destroy session from sessionsList",
        "delete 1  summary 1",
        "delete 2  summary 2",
    };
    EXPECT_EQ(trace.lines(), expected);
    EXPECT_EQ(numbersOf(capture.frames()), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(connexionsOf(capture.connexions()), (std::vector<ExpectedConnexion>{{C, D, {{3}}}}));
    EXPECT_EQ(hostAddresses(capture.hosts()), (std::vector<ipv4>{A, C, D}));
}

// The two opening lines are written before it is known whether the host exists, so they appear
// here as well. No connexion, session or frame line may follow.
TEST(CaptureRemove, UnknownHostChangesNothing) {
    TraceCapture trace;
    cCapture capture("unused.pcap");
    fillFrames(capture, {{A, 1000, B, 80}});
    capture.indexFrames();
    capture.removeHost(C);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete host 10.0.0.3 from hostslist",
                                                       "delete host 10.0.0.3 from connexions"}));
    EXPECT_EQ(capture.frames().count(), 1u);
    EXPECT_EQ(capture.connexions().count(), 1u);
    EXPECT_EQ(capture.hosts().count(), 2u);
}

TEST(CaptureRemove, WildcardSessionsGoWithTheirFrames) {
    TraceCapture trace;
    cCapture capture("unused.pcap");
    fillFrames(capture, {{A, 1000, B, 80}, {A, 68, 0, 67}, {B, 68, 0, 67}, {A, 1000, B, 80}});
    capture.indexFrames();
    capture.removeHost(0);
    // Frames 2 and 3 are freed here. A session of theirs left under (A, B) would keep pointers to
    // them, which is what the loop at the end walks through to find out.
    EXPECT_EQ(numbersOf(capture.frames()), (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(connexionsOf(capture.connexions()),
              (std::vector<ExpectedConnexion>{{A, B, {{1, 4}}}}));
    // Every frame still reachable through a session is alive (the sanitizer build checks).
    for (std::size_t c = 0; c < capture.connexions().count(); ++c)
        for (std::size_t s = 0; s < capture.connexions().get(c)->sessions.count(); ++s)
            for (const cFrame* frame : capture.connexions().get(c)->sessions.get(s)->frames())
                EXPECT_GT(frame->number, 0);
}

// ---- Saving ---------------------------------------------------------------------------------

class CaptureSave : public ::testing::Test {
protected:
    // A little of everything saving must get right: refused packets, a short capture, Ethernet
    // padding that must come out as zeros, a non-TCP/UDP datagram, two time stamps.
    std::vector<Record> mixedRecords() const {
        Bytes padded = test::udpPacket(A, 53, B, 53, 4); // 46 bytes
        padded.resize(60, 0xEE);
        // The whole frame is 1454 bytes (54 of headers and 1400 of payload), the wire length given
        // for it below. Only 96 are captured, so its IPv4 total length points far beyond the
        // record.
        Bytes cut = test::tcpPacket(B, 80, A, 1000, 1400);
        cut.resize(96);
        // Protocol 1 is ICMP: the datagram has no TCP or UDP ports but does have addresses, so it
        // must be kept and saved like the others.
        Bytes icmp = test::ipv4Packet(A, C, 1, Bytes(64, 0x42));
        // Of these seven packets, ARP (2) and the broadcast (4) are refused, which leaves frames
        // 1, 3, 5, 6 and 7. Tests below rely on these positions, so a record added in the middle
        // would shift their numbers.
        return {
            {test::tcpPacket(A, 1000, B, 80, 100), 0, 1700000000, 1},
            {test::arpPacket()},
            {padded, 0, 1700000001, 999999},
            {broadcastPacket()},
            {cut, 1454, 1700000002, 500000},
            {icmp, 0, 1700000003, 0},
            {test::tcpPacket(C, 22, D, 40000, 0), 0, 1700000004, 7},
        };
    }

    // Uses EXPECT and not ASSERT because an ASSERT can only stand in a function that returns
    // nothing. If the write fails, the test goes on with the path and fails again further down.
    std::string writeSource(const std::vector<Record>& records, bool nano = false) {
        const std::string path = dir.file("source.pcap");
        EXPECT_TRUE(test::writePcap(path, records, nano));
        return path;
    }

    TempDir dir;
    TraceCapture trace;
};

TEST_F(CaptureSave, RightAfterLoadKeepsEveryAcceptedRecord) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    capture.indexFrames();
    ASSERT_EQ(numbersOf(capture.frames()), (std::vector<std::int32_t>{1, 3, 5, 6, 7}));
    const std::string saved = dir.file("saved.pcap");
    EXPECT_TRUE(capture.saveAs(saved));
    expectSavedAsLoaded(source, saved, capture.frames());
    // Saved record 1 is frame 3, the padded datagram, since the ARP packet ahead of it was
    // refused. Byte 59 is the last of its 60 and was 0xEE in the source.
    EXPECT_EQ(test::readPcap(saved, true)[1].bytes[59], 0); // padding is not kept
    EXPECT_EQ(magicOf(saved), 0xA1B2C3D4u);
    // A successful save makes the saved file the capture's file; the tests of failing saves check
    // that the name then stays as it was.
    EXPECT_EQ(capture.fileName(), saved);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"Sauvegarde : " + saved}));
}

TEST_F(CaptureSave, AfterRemovalHoldsNoFrameOfTheHost) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    capture.indexFrames();
    capture.removeHost(B);
    const std::string saved = dir.file("saved.pcap");
    ASSERT_TRUE(capture.saveAs(saved));
    expectSavedAsLoaded(source, saved, capture.frames());
    const std::vector<test::PcapRecord> records = test::readPcap(saved, true);
    // Frames 1, 3 and 5 are to or from B. That leaves the ICMP datagram from A to C and the TCP
    // packet from C to D.
    ASSERT_EQ(records.size(), 2u);
    for (const test::PcapRecord& record : records) {
        // Behind 14 bytes of Ethernet, the IPv4 source address lies at 12 and the destination at
        // 16, hence 26 and 30. The first byte is widened to ipv4 before it is shifted by 24, as a
        // set top bit would not fit in a signed int.
        const ipv4 src = ipv4(record.bytes[26]) << 24 | record.bytes[27] << 16 |
                         record.bytes[28] << 8 | record.bytes[29];
        const ipv4 dst = ipv4(record.bytes[30]) << 24 | record.bytes[31] << 16 |
                         record.bytes[32] << 8 | record.bytes[33];
        EXPECT_NE(src, B);
        EXPECT_NE(dst, B);
    }
}

TEST_F(CaptureSave, TwiceGivesTheSameFileFromTheFirstSave) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    ASSERT_TRUE(capture.saveAs(dir.file("first.pcap")));
    std::filesystem::remove(source); // the second save must read the first saved file
    ASSERT_TRUE(capture.saveAs(dir.file("second.pcap")));
    EXPECT_EQ(capture.fileName(), dir.file("second.pcap"));
    const Bytes first = test::readFile(dir.file("first.pcap"));
    // Two empty results would also compare equal below, so the first file must be known to have
    // content.
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == test::readFile(dir.file("second.pcap")));
}

TEST_F(CaptureSave, OverTheLoadedFile) {
    const std::string source = writeSource(mixedRecords());
    // A separate capture makes the file to compare with. This has to happen before the other one
    // saves over the source, as the original is gone afterwards.
    cCapture elsewhere(source);
    elsewhere.loadFrames();
    ASSERT_TRUE(elsewhere.saveAs(dir.file("elsewhere.pcap")));
    cCapture capture(source);
    capture.loadFrames();
    ASSERT_TRUE(capture.saveAs(source));
    EXPECT_TRUE(test::readFile(source) == test::readFile(dir.file("elsewhere.pcap")));
    // Nothing left behind beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(CaptureSave, UnwritableDestinationsFailWithTheirReasonAndKeepFileName) {
    const std::string source = writeSource(mixedRecords());
    // A path that goes on below this plain file cannot be resolved, which is how the "Not a
    // directory" case comes about.
    std::ofstream(dir.file("plain")) << "a file, not a folder";
    // The link points to its own name, so following it never ends and the system gives up with an
    // error of its own.
    std::filesystem::create_symlink("loop.pcap", dir.file("loop.pcap"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("loop.pcap"), "Too many levels of symbolic links"},
        {dir.file("missing-folder/out.pcap"), "No such file or directory"},
        {dir.file("plain/out.pcap"), "Not a directory"},
        {dir.path(), "Is a directory"},
        // No file can be created there, not even by root.
        {"/proc/vastrel-out.pcap", "No such file or directory"},
        // Opens, then every write fails.
        {"/dev/full", "No space left on device"},
    };
    // One capture goes through all the failing destinations in turn, and then through one that
    // works. A failed save must therefore leave it ready for the next.
    cCapture capture(source);
    capture.loadFrames();
    for (const auto& [destination, reason] : cases) {
        SCOPED_TRACE(destination);
        // A collector made inside the loop holds just the lines of this one save, so they can be
        // compared as a whole.
        TraceCapture lines;
        const cSaveResult result = capture.saveAs(destination);
        EXPECT_FALSE(result);
        EXPECT_NE(result.error.find(reason), std::string::npos) << result.error;
        EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                     "Sauvegarde : " + destination,
                                     "probleme lors de l'écriture du fichier " + destination}));
        EXPECT_EQ(capture.fileName(), source);
    }
    EXPECT_TRUE(capture.saveAs(dir.file("after.pcap")));
}

// The folder's entries, to see that a save leaves no temporary file behind.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each record takes 1470 bytes in the file: a 16-byte record header, 54 bytes of headers and 1400
// of payload. With the 24-byte file header, 40 records make 58,824 bytes and 300 make 441,024.
std::vector<Record> largeRecords(int count) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i)
        records.push_back({test::tcpPacket(A, 1000, B, 80, 1400)});
    return records;
}

TEST_F(CaptureSave, WriteFailureLeavesTheDestinationAlone) {
    // A file size limit makes writes fail part way, as a full disk would.
    const std::string source = writeSource(largeRecords(40));
    cCapture capture(source);
    capture.loadFrames();
    const std::string destination = dir.file("kept.pcap");
    // The stream is a temporary and closes at the end of the statement, so the old content is on
    // the disk before the save looks at the file.
    std::ofstream(destination) << "previous content";

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, and the save can report it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // The source needs 58,824 bytes, so the save runs into this limit part way. Only the soft
    // limit is lowered: the hard one stays, which lets a process without privileges put the old
    // value back.
    limited.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const cSaveResult saved = capture.saveAs(destination);
    // Limit and signal handler apply to the whole process, so they are put back before the checks:
    // a check that ended the test early would otherwise leave them in force for the tests after
    // it.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.error, std::strerror(EFBIG));
    EXPECT_EQ(trace.lines().back(), "probleme lors de l'écriture du fichier " + destination);
    EXPECT_EQ(capture.fileName(), source);
    const Bytes content = test::readFile(destination);
    // The old content must survive a save that failed half way, so the new data cannot have been
    // written straight into the destination.
    EXPECT_EQ(std::string(content.begin(), content.end()), "previous content");
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"kept.pcap", "source.pcap"}));
}

// Mounts a small tmpfs for as long as it lives; mounted() is false when that is not allowed.
class SmallFilesystem {
public:
    // The reason is copied at once because errno may change with the next library call. The
    // constructor does not throw: the test asks mounted() and skips itself if the answer is no.
    explicit SmallFilesystem(const std::string& path) : m_path(path) {
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    // Detaching lazily takes the mount away from the path even if a file in it is still open. An
    // object that failed to mount does nothing here, so a filesystem that was already at the path
    // stays.
    ~SmallFilesystem() {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time when it is destroyed.
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_error;
};

TEST_F(CaptureSave, LongNameOnAFillingFilesystemKeepsTheOldFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small filesystem that fills up needs root";
    const std::string mountPoint = dir.file("small");
    std::filesystem::create_directory(mountPoint);
    // Being a local object, it is unmounted before the fixture and its temporary folder are
    // destroyed, also when the test returns early.
    const SmallFilesystem small(mountPoint);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();

    // 250 bytes: no room for a suffix after it in a file name.
    const std::string name = std::string(245, 'n') + ".pcap";
    const std::string destination = mountPoint + "/" + name;
    const std::string previous(394, 'p');
    std::ofstream(destination) << previous;
    {
        // Fill the filesystem but for about 100 KiB, less than the capture needs.
        std::ofstream filler(mountPoint + "/filler", std::ios::binary);
        // The filler is 1,048,576 - 102,400 - 8,192 = 937,984 bytes. It must be closed, and so
        // fully written, before the save starts, which is why it stands in a block of its own.
        filler << std::string(1024 * 1024 - 100 * 1024 - 8192, 'f');
    }
    // The source lies in the fixture's folder, outside the small filesystem, so loading is not
    // affected by the lack of space. Its 441,024 bytes are well over the room that the filler
    // leaves.
    const std::string source = writeSource(largeRecords(300)); // about 430 KiB
    cCapture capture(source);
    capture.loadFrames();

    const cSaveResult saved = capture.saveAs(destination);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.error, std::strerror(ENOSPC));
    EXPECT_EQ(capture.fileName(), source);
    const Bytes content = test::readFile(destination);
    EXPECT_EQ(std::string(content.begin(), content.end()), previous);
    EXPECT_EQ(entriesOf(mountPoint), (std::set<std::string>{name, "filler"}));

    // With room, the same name is replaced.
    std::filesystem::remove(mountPoint + "/filler");
    // The same capture and the same long name now work, so it was the lack of space that stopped
    // the first attempt and not the name.
    EXPECT_TRUE(capture.saveAs(destination));
    expectSavedAsLoaded(source, destination, capture.frames());
    EXPECT_EQ(entriesOf(mountPoint), (std::set<std::string>{name}));
}

TEST_F(CaptureSave, ReplacedFileKeepsItsModeAndOwner) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    const std::string destination = dir.file("private.pcap");
    std::ofstream(destination) << "previous content";
    // 0600 is narrower than the mode a new file normally gets. A save that put a new file in place
    // without copying the mode would open a private capture to other users.
    ASSERT_EQ(::chmod(destination.c_str(), 0600), 0);
    // Only root may give a file to another owner, and only root's saves can keep it.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(destination.c_str(), 12345, 23456), 0);
    }

    ASSERT_TRUE(capture.saveAs(destination));
    struct stat status {};
    ASSERT_EQ(::stat(destination.c_str(), &status), 0);
    // The mask takes the permission bits together with the set-id and sticky bits, and leaves out
    // the file type that st_mode also holds.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(status.st_uid, 12345u);
        EXPECT_EQ(status.st_gid, 23456u);
    }
    expectSavedAsLoaded(source, destination, capture.frames());

    // A new file gets the mode any new file gets.
    std::ofstream(dir.file("plain.txt")) << "made by the library";
    struct stat plain {};
    ASSERT_EQ(::stat(dir.file("plain.txt").c_str(), &plain), 0);
    ASSERT_TRUE(capture.saveAs(dir.file("new.pcap")));
    ASSERT_EQ(::stat(dir.file("new.pcap").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, plain.st_mode & 07777);
}

TEST_F(CaptureSave, LinksAreFollowedOrSplitWithAWarning) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    // This file is the yardstick for the saves below: the capture does not change between them, so
    // each has to produce the same bytes.
    ASSERT_TRUE(capture.saveAs(dir.file("expected.pcap")));
    const Bytes expected = test::readFile(dir.file("expected.pcap"));

    // A symbolic link stays a link; the file it points to is replaced.
    std::filesystem::create_directory(dir.file("real"));
    std::ofstream(dir.file("real/target.pcap")) << "previous content";
    // The target is relative and is resolved from the folder the link is in, not from the working
    // directory. A save that follows the link has to do the same.
    std::filesystem::create_symlink("real/target.pcap", dir.file("link.pcap"));
    const cSaveResult throughLink = capture.saveAs(dir.file("link.pcap"));
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(throughLink.warning, "");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.pcap")));
    EXPECT_TRUE(test::readFile(dir.file("real/target.pcap")) == expected);
    EXPECT_EQ(entriesOf(dir.file("real")), (std::set<std::string>{"target.pcap"}));

    // A hard link is replaced by a file of its own; the other name keeps the old content.
    std::ofstream(dir.file("first.pcap")) << "previous content";
    std::filesystem::create_hard_link(dir.file("first.pcap"), dir.file("second.pcap"));
    // Replacing the file gives this name a new inode, while the second name stays with the old
    // one. The save still succeeds, and the split is reported as a warning, not as an error.
    const cSaveResult hardLinked = capture.saveAs(dir.file("first.pcap"));
    ASSERT_TRUE(hardLinked);
    EXPECT_NE(hardLinked.warning.find("hard links"), std::string::npos) << hardLinked.warning;
    EXPECT_TRUE(test::readFile(dir.file("first.pcap")) == expected);
    const Bytes kept = test::readFile(dir.file("second.pcap"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous content");
}

// An Ethernet frame of that type whose body is the bytes given.
Bytes ethernetFrame(std::uint16_t type, const Bytes& body) {
    // The first byte of the destination address is even, which marks it as unicast: the frame is
    // not left out as a multicast before its type is looked at. The type is stored with its high
    // byte first.
    Bytes frame = {0x00,
                   0x11,
                   0x22,
                   0x33,
                   0x44,
                   0x55,
                   0x00,
                   0x66,
                   0x77,
                   0x88,
                   0x99,
                   0xAA,
                   static_cast<std::uint8_t>(type >> 8),
                   static_cast<std::uint8_t>(type)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

TEST_F(CaptureSave, EveryLinkTypeIsCleanedAndSavedAsRead) {
    using test::CookedPacketType;
    using test::LinkType;
    // The first half-byte is version 6, the payload length is 10, the next header is 17 (UDP) and
    // the hop limit 64. The two resizes then add the address bytes up to 40, and 10 bytes of
    // payload.
    Bytes ipv6Header = {0x60, 0, 0, 0, 0, 10, 17, 64};
    ipv6Header.resize(40, 0x20);
    ipv6Header.resize(50, 0x33);
    Bytes vlanTagged = test::tcpPacket(A, 1000, C, 80, 5);
    // The tag goes in at byte 12, behind the two MAC addresses: type 0x8100, then VLAN 10. The
    // original type 0x0800 moves to byte 16.
    vlanTagged.insert(vlanTagged.begin() + 12, {0x81, 0x00, 0x00, 0x0A});
    struct Packet {
        Bytes ethernet;
        CookedPacketType type = CookedPacketType::host;
    };
    const std::vector<Packet> packets = {
        {test::tcpPacket(A, 1000, B, 80, 100)},
        {test::tcpPacket(B, 80, A, 1000, 0), CookedPacketType::sent},
        {test::udpPacket(C, 53, D, 5353, 30), CookedPacketType::other},
        {test::arpPacket(), CookedPacketType::broadcast},
        {ethernetFrame(0x86DD, ipv6Header)},
        {ethernetFrame(0x88CC, {0x02, 0x07, 0x04, 0, 0x11, 0x22, 0x33, 0x44, 0x55})}, // LLDP
        {vlanTagged},
        {test::tcpPacket(C, 1, ip("224.0.0.251"), 5353, 4), CookedPacketType::multicast},
        {test::tcpPacket(C, 1, D, 2, 7), CookedPacketType::multicast},
        {test::ipv4Packet(A, C, 1, Bytes(40, 0x77))},
        {test::tcpPacket(D, 22, B, 40000, 1400)},
    };
    struct Case {
        LinkType type;
        std::size_t linkLength;
        cLeftOut leftOut; // ARP, IPv6, VLAN, broadcast or multicast, other
        std::size_t kept; // once B is removed
    };
    // On Ethernet six of the eleven packets are accepted, and three remain once those of B are
    // gone. The cooked formats lose one more, since the second packet from C to D is marked
    // multicast in their header only. In raw IP the ARP, LLDP and VLAN packets have no type left
    // to tell them apart, so they count as the 3 others.
    const Case cases[] = {
        {LinkType::ethernet, 14, {1, 1, 1, 1, 1}, 3},
        // The cooked header marks the packet to a multicast address.
        {LinkType::linuxCooked, 16, {1, 1, 1, 2, 1}, 2},
        {LinkType::linuxCooked2, 20, {1, 1, 1, 2, 1}, 2},
        // Raw IP tells only IPv4 and IPv6 apart, by the version.
        {LinkType::raw, 0, {0, 1, 0, 1, 3}, 3},
        // Holds IPv4 only.
        {LinkType::ipv4, 0, {0, 0, 0, 1, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        std::vector<Record> records;
        // The IPv4 link type has no field for anything else, so only the packets whose Ethernet
        // type is 0x0800 go into that file. Seven are left, one of them to a multicast address.
        for (const Packet& packet : packets)
            if (c.type != LinkType::ipv4 ||
                (packet.ethernet[12] == 0x08 && packet.ethernet[13] == 0x00))
                records.push_back({test::relinked(packet.ethernet, c.type, packet.type), 0,
                                   1700000000 + static_cast<std::uint32_t>(records.size())});
        const std::string source = dir.file("source.pcap");
        ASSERT_TRUE(test::writePcap(source, records, false, 65535, c.type));
        cCapture capture(source);
        capture.loadFrames();
        capture.indexFrames();
        const cLeftOut& leftOut = capture.leftOut();
        EXPECT_EQ(leftOut.arp, c.leftOut.arp);
        EXPECT_EQ(leftOut.ipv6, c.leftOut.ipv6);
        EXPECT_EQ(leftOut.vlan, c.leftOut.vlan);
        EXPECT_EQ(leftOut.broadcastOrMulticast, c.leftOut.broadcastOrMulticast);
        EXPECT_EQ(leftOut.other, c.leftOut.other);
        EXPECT_EQ(capture.hosts().count(), 4u);

        capture.removeHost(B);
        const std::string saved = dir.file("saved.pcap");
        ASSERT_TRUE(capture.saveAs(saved));
        EXPECT_EQ(linkTypeOf(saved), static_cast<std::uint32_t>(c.type));
        EXPECT_EQ(test::readPcap(saved).size(), c.kept);
        // The length of the link header differs from case to case and tells the comparison where
        // the IPv4 total length lies.
        expectSavedAsLoaded(source, saved, capture.frames(), c.linkLength);
    }
}

// A record captured short of the end of the IPv4 destination address names no host: it is
// left out as not analysed, while one captured just to it is kept as captured.
TEST_F(CaptureSave, RecordsCutShortOfTheAddressesAreLeftOut) {
    using test::LinkType;
    const std::pair<LinkType, std::size_t> links[] = {{LinkType::ethernet, 14},
                                                      {LinkType::linuxCooked, 16},
                                                      {LinkType::linuxCooked2, 20},
                                                      {LinkType::raw, 0},
                                                      {LinkType::ipv4, 0}};
    for (const auto& [type, linkLength] : links) {
        SCOPED_TRACE(static_cast<int>(type));
        // Converts to the link type first and cuts afterwards, so that the size counts from the
        // start of the record as it is stored in the file.
        const auto cut = [type](Bytes ethernet, std::size_t size) {
            Bytes packet = test::relinked(ethernet, type);
            packet.resize(size);
            return packet;
        };
        // The IPv4 destination address ends at byte 20 of the IP header. Cut at 19 it lacks its
        // last byte and the record is refused; cut at 20 it is complete and the record is kept.
        // The cuts at 10 and 0 leave no complete address at all.
        const std::vector<Record> records = {
            {test::relinked(test::tcpPacket(A, 1000, B, 80, 10), type)},
            {cut(test::tcpPacket(C, 1000, D, 80, 10), linkLength + 19), 64},
            {cut(test::tcpPacket(C, 1000, B, 80, 10), linkLength + 20), 64},
            {cut(test::tcpPacket(D, 1000, A, 80, 10), linkLength + 10), 64},
            {cut(test::tcpPacket(D, 1000, A, 80, 10), linkLength), 64},
        };
        const std::string source = dir.file("source.pcap");
        ASSERT_TRUE(test::writePcap(source, records, false, 65535, type));
        cCapture capture(source);
        capture.loadFrames();
        capture.indexFrames();
        EXPECT_EQ(numbersOf(capture.frames()), (std::vector<std::int32_t>{1, 3}));
        // D occurs only in the records that were refused, so its absence shows that no address was
        // taken from an incomplete header.
        EXPECT_EQ(hostAddresses(capture.hosts()), (std::vector<ipv4>{A, B, C}));
        EXPECT_EQ(capture.leftOut().other, 3u);
        const std::string saved = dir.file("saved.pcap");
        const cSaveResult result = capture.saveAs(saved);
        ASSERT_TRUE(result);
        EXPECT_EQ(saveReport(result.framesSaved, capture.leftOut()),
                  "2 frames saved; 3 records not analysed were left out (ARP 0, IPv6 0, VLAN 0, "
                  "broadcast/multicast 0, other 3)");
        expectSavedAsLoaded(source, saved, capture.frames(), linkLength);
    }
}

TEST_F(CaptureSave, RealCookedAndRawCapturesAreCleanedAsRead) {
    VASTREL_NEED_REAL_CAPTURES();
    const std::vector<std::tuple<const char*, std::uint32_t, std::size_t>> cases = {
        {"irc-starttls.pcap", 113, 16},
        {"psiphon3.pcap", 101, 0},
    };
    for (const auto& [name, link, linkLength] : cases) {
        SCOPED_TRACE(name);
        cCapture capture(shared(name));
        capture.loadFrames();
        capture.indexFrames();
        ASSERT_GT(capture.frames().count(), 0u);
        const std::size_t before = capture.frames().count();
        // The source of the first frame is certain to occur in the capture, so removing it has to
        // lower the number of frames, whatever the file holds.
        const ipv4 removed = capture.frames().get(0)->srcAddress();
        capture.removeHost(removed);
        EXPECT_LT(capture.frames().count(), before);
        // The name is the same as the real capture's, but the path is in the temporary folder, so
        // the shared file is not overwritten.
        const std::string saved = dir.file(name);
        ASSERT_TRUE(capture.saveAs(saved));
        EXPECT_EQ(linkTypeOf(saved), link);
        expectSavedAsLoaded(shared(name), saved, capture.frames(), linkLength);
    }
}

// A save writes what was loaded, under the link type, snapshot length and precision read then:
// the file the frames came from may be gone, moved, or another file by now.
TEST_F(CaptureSave, ASourceGoneOrChangedSinceLoadingIsSavedAsLoaded) {
    const std::vector<Record> records = {
        {test::relinked(test::tcpPacket(A, 1000, B, 80, 10), test::LinkType::linuxCooked), 0,
         1700000000, 123456789}};
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    // Each change is made between loading and saving. The third one writes a good capture under
    // the same name with the default link type, so a save that went back to the file for its
    // header would pick up the wrong values without an error.
    const Case cases[] = {
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
        {"moved",
         [this](const std::string& path) {
             std::filesystem::rename(path, dir.file("elsewhere.pcap"));
         }},
        {"another link type and snapshot length",
         [&records](const std::string& path) { test::writePcap(path, records); }},
        {"a pipe",
         [](const std::string& path) {
             std::filesystem::remove(path);
             // A failed ASSERT leaves only this lambda, and the loop goes on. If a save opened the
             // pipe it would wait for a writer, as nobody opens the other end.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("source.pcap");
        ASSERT_TRUE(test::writePcap(source, records, true, 1500, test::LinkType::linuxCooked));
        // The expected file is saved by a second capture while the source is still untouched;
        // after the change it could no longer be made.
        cCapture expected(source);
        expected.loadFrames();
        ASSERT_TRUE(expected.saveAs(dir.file("expected.pcap")));
        cCapture capture(source);
        capture.loadFrames();
        c.change(source);

        TraceCapture lines;
        const cSaveResult saved = capture.saveAs(dir.file("out.pcap"));
        EXPECT_TRUE(saved) << saved.error;
        EXPECT_EQ(lines.lines(),
                  (std::vector<std::string>{"Sauvegarde : " + dir.file("out.pcap")}));
        EXPECT_TRUE(test::readFile(dir.file("out.pcap")) ==
                    test::readFile(dir.file("expected.pcap")));
        // The link type (113, Linux cooked) and the nanosecond magic number must be those of the
        // file as it was loaded, not those of whatever now has its name.
        EXPECT_EQ(linkTypeOf(dir.file("out.pcap")), 113u);
        EXPECT_EQ(magicOf(dir.file("out.pcap")), 0xA1B23C4Du);
        EXPECT_EQ(capture.fileName(), dir.file("out.pcap"));
        // The rounds use the same names, so the folder is emptied between them. Not every name
        // exists in every case, and removing a missing file is no error.
        for (const char* name : {"source.pcap", "elsewhere.pcap", "expected.pcap", "out.pcap"})
            std::filesystem::remove(dir.file(name));
    }
}

TEST_F(CaptureSave, ReportCountsWhatWasSavedAndWhatWasLeftOut) {
    // The sample holds 80 packets: 2 ARP, one to the broadcast MAC, one to 224.0.0.251.
    cCapture capture(test::sampleCapture());
    capture.loadFrames();
    capture.indexFrames();
    cSaveResult saved = capture.saveAs(dir.file("saved.pcap"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saveReport(saved.framesSaved, capture.leftOut()),
              "76 frames saved; 4 records not analysed were left out (ARP 2, IPv6 0, VLAN 0, "
              "broadcast/multicast 2, other 0)");
    // Frames of a removed host are not among those left out.
    const std::size_t hostFrames =
        capture.frames().framesOfHost(*capture.findHost(ip("192.168.1.12"))).size();
    // The host's frames have to be counted before this call, because afterwards the host can no
    // longer be looked up.
    capture.removeHost(ip("192.168.1.12"));
    saved = capture.saveAs(dir.file("cleaned.pcap"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.framesSaved, 76 - hostFrames);
    // The left-out count is settled by loading. Removing a host must not raise it, so the report
    // does not mix packets that were never analysed with those taken out on purpose.
    EXPECT_EQ(capture.leftOut().total(), 4u);
}

TEST_F(CaptureSave, NanosecondStampsRoundTrip) {
    const std::string source =
        writeSource({{test::tcpPacket(A, 1000, B, 80, 10), 0, 1700000000, 123456789},
                     {test::tcpPacket(B, 80, A, 1000, 0), 0, 1700000001, 999999999}},
                    true);
    cCapture capture(source);
    capture.loadFrames();
    ASSERT_TRUE(capture.saveAs(dir.file("saved.pcap")));
    EXPECT_EQ(magicOf(dir.file("saved.pcap")), 0xA1B23C4Du);
    expectSavedAsLoaded(source, dir.file("saved.pcap"), capture.frames());
    // 999999999 is the largest fraction a second can have. Any rounding up on the way would carry
    // into the seconds, and a detour through microseconds would give 999999000.
    EXPECT_EQ(test::readPcap(dir.file("saved.pcap"), true)[1].fraction, 999999999u);
}

TEST_F(CaptureSave, NanosecondPcapngSavesAsNanosecondPcap) {
    const std::string source = dir.file("nano.pcapng");
    // The resolution 9 means units of 10^-9 s. A pcapng time stamp is one 64-bit count of these
    // units, so the seconds are multiplied in 64 bits before the nanoseconds are added.
    ASSERT_TRUE(test::writePcapng(
        source, {{.resolution = 9}},
        {{0, 1700000000ull * 1000000000ull + 123456789, test::tcpPacket(A, 1000, B, 80, 10)}}));
    cCapture capture(source);
    capture.loadFrames();
    EXPECT_EQ(capture.precision(), TimePrecision::nano);
    ASSERT_EQ(capture.frames().count(), 1u);
    EXPECT_EQ(capture.frames().get(0)->packetHeader.seconds, 1700000000);
    EXPECT_EQ(capture.frames().get(0)->packetHeader.fraction, 123456789u);
    ASSERT_TRUE(capture.saveAs(dir.file("saved.pcap")));
    EXPECT_EQ(magicOf(dir.file("saved.pcap")), 0xA1B23C4Du);
    expectSavedAsLoaded(source, dir.file("saved.pcap"), capture.frames());
}

// A pcapng file counts time in 64 bits, a pcap record in 32: a save that cannot keep a time
// stamp names the frames and writes nothing, rather than a time cut to 1970.
TEST_F(CaptureSave, TimeStampsAPcapFileCannotHoldAreRefusedNotCut) {
    constexpr std::uint64_t last = 0xFFFFFFFF; // 2106-02-07 06:28:15 UTC
    const std::string holds = " that a pcap file cannot hold: it counts seconds in 32 bits, up to "
                              "2106-02-07 06:28:15 UTC";
    struct Case {
        const char* name;
        std::vector<std::uint64_t> seconds;
        std::string error; // empty: saved
    };
    // 0xFFFFFFFF is the last value that fits and must be saved; one second more must be refused.
    // The message changes with the number of frames concerned: singular for one, a full list for
    // three, and from the last case, where seven are late, five numbers followed by "and 2 more".
    const Case cases[] = {
        {"the last second a pcap file holds", {1700000000, last}, ""},
        {"2^32 + 1000 s",
         {1700000000, (1ull << 32) + 1000, 1700000002},
         "frame 2 has a time stamp" + holds},
        {"three",
         {last + 1, 1, last + 5000, 2, last + 1},
         "frames 1, 3 and 5 have time stamps" + holds},
        {"more than are named",
         {1, last + 1, last + 1, 2, last + 1, last + 1, last + 1, last + 1, last + 1},
         "frames 2, 3, 5, 6, 7 and 2 more have time stamps" + holds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PcapngPacket> packets;
        for (std::size_t i = 0; i < c.seconds.size(); ++i)
            packets.push_back(
                {0, c.seconds[i] * 1000000 + 250, test::tcpPacket(A, 1000, B, 80, 10 + i)});
        const std::string source = dir.file("late.pcapng");
        // The single interface keeps the default resolution, so the stamps above count
        // microseconds: the seconds times 1,000,000, plus 250.
        ASSERT_TRUE(test::writePcapng(source, {{}}, packets));
        cCapture capture(source);
        capture.loadFrames();
        ASSERT_EQ(capture.frames().count(), c.seconds.size());
        const std::string destination = dir.file("out.pcap");
        std::ofstream(destination) << "previous content";

        TraceCapture lines;
        // The refusal covers the whole file, even when most frames have a stamp that fits. What
        // was at the destination has to stay untouched.
        const cSaveResult saved = capture.saveAs(destination);
        const Bytes written = test::readFile(destination);
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << saved.error;
            // The second record's seconds, behind the file header and the first record.
            std::uint32_t seconds = 0;
            // The first packet is 64 bytes long, so the second record starts at 24 + 16 + 64 =
            // 104, and its first four bytes are the seconds. The size is checked before they are
            // copied. Reading the raw field shows what the file really holds, whatever a reader
            // makes of it.
            ASSERT_GT(written.size(), 24 + 16 + packets[0].bytes.size() + 4);
            std::memcpy(&seconds, written.data() + 24 + 16 + packets[0].bytes.size(), 4);
            EXPECT_EQ(seconds, last);
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(saved.error, c.error);
            EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                         "Sauvegarde : " + destination,
                                         "probleme lors de l'écriture du fichier " + destination}));
            EXPECT_EQ(std::string(written.begin(), written.end()), "previous content");
            EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"late.pcapng", "out.pcap"}));
            EXPECT_EQ(capture.fileName(), source);
        }
    }
}

// The extended attributes of a file, by name.
std::map<std::string, Bytes> attributesOf(const std::string& path) {
    std::map<std::string, Bytes> attributes;
    std::string names(4096, '\0');
    // The kernel returns the names one behind the other, each ended by a zero byte, so the loop
    // moves on by a name's length plus one. On an error the size is -1 and the result is an empty
    // map.
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);
         at += std::strlen(names.data() + at) + 1) {
        Bytes value(4096);
        const ssize_t length =
            ::getxattr(path.c_str(), names.data() + at, value.data(), value.size());
        // A value that cannot be read gives a negative length, which becomes an empty value here
        // and not a huge size after the conversion.
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
        attributes[names.data() + at] = value;
    }
    return attributes;
}

// An access ACL as the kernel stores it: a version, then (tag, permissions, id) entries in tag
// order: user::rw-, user:65534:rw-, group::r--, mask::rw-, other::---.
Bytes accessAcl() {
    Bytes acl = {2, 0, 0, 0};
    const auto entry = [&acl](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        // An entry takes 8 bytes in little-endian order. The tag is the low half of the first word
        // and the permissions the high half: tag 0x02 with permissions 6 for user 65534 gives 02
        // 00 06 00 FE FF 00 00. With the 4-byte version, five entries make 44 bytes.
        for (const std::uint32_t value :
             {std::uint32_t{tag} | std::uint32_t{permissions} << 16, id})
            for (int shift = 0; shift < 32; shift += 8)
                acl.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    // Entries for the owner, the owning group, the mask and the others name nobody; the ACL format
    // marks that with an id of all ones.
    constexpr std::uint32_t none = 0xFFFFFFFF;
    entry(0x01, 6, none);
    entry(0x02, 6, 65534);
    entry(0x04, 4, none);
    entry(0x10, 6, none);
    entry(0x20, 0, none);
    return acl;
}

// The new file takes the ACL and the other extended attributes of the file it replaces: without
// the ACL, its mask's bits would become the group's.
TEST_F(CaptureSave, ReplacedFileKeepsItsAclAndExtendedAttributes) {
    const std::string source = writeSource(mixedRecords());
    cCapture capture(source);
    capture.loadFrames();
    const std::string destination = dir.file("shared.pcap");
    std::ofstream(destination) << "previous content";
    const std::string note = "cleaned for the audit";
    // Not every filesystem stores such attributes. The test can show nothing there, so it is
    // skipped instead of failing.
    if (::setxattr(destination.c_str(), "user.comment", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "this filesystem takes no user attributes: " << std::strerror(errno);
    const Bytes acl = accessAcl();
    if (::setxattr(destination.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this filesystem takes no ACL: " << std::strerror(errno);
    const std::map<std::string, Bytes> before = attributesOf(destination);
    // The comparison at the end covers all attributes, so the test first makes sure that the file
    // carries just the two set above.
    ASSERT_EQ(before.size(), 2u);
    struct stat previous {};
    ASSERT_EQ(::stat(destination.c_str(), &previous), 0);

    const cSaveResult saved = capture.saveAs(destination);
    ASSERT_TRUE(saved) << saved.error;
    EXPECT_EQ(saved.warning, "");
    EXPECT_EQ(attributesOf(destination), before);
    struct stat status {};
    ASSERT_EQ(::stat(destination.c_str(), &status), 0);
    // With an ACL, the group bits of the mode show the mask: the file reads as 0660 although its
    // group may only read. Copying the mode without the ACL would turn this into real write access
    // for the group.
    EXPECT_EQ(status.st_mode & 07777, previous.st_mode & 07777);
    expectSavedAsLoaded(source, destination, capture.frames());
}

// Interfaces of a pcapng file may each have their own resolution, as merging a microsecond
// capture with a nanosecond one leaves them: a save keeps every time stamp, in nanoseconds
// when one of them needs it, otherwise as the first interface gives them.
TEST_F(CaptureSave, PcapngInterfacesOfMixedResolutionsKeepEveryTimeStamp) {
    const std::uint64_t second = 1700000000;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> resolutions;
        std::vector<std::uint64_t> times; // one packet on each interface, in its units
        TimePrecision precision;
    };
    // The precision depends on the first interface and on the stamps themselves. Behind a
    // microsecond interface, a nanosecond one raises it only if a stamp has digits below the
    // microsecond: 123456789 does, 123456000 does not. A nanosecond interface in first place makes
    // it nano in either case.
    const Case cases[] = {
        {"micro then nano",
         {6, 9},
         {second * 1000000 + 123456, second * 1000000000 + 123456789},
         TimePrecision::nano},
        {"micro then nano, whole microseconds",
         {6, 9},
         {second * 1000000 + 123456, second * 1000000000 + 123456000},
         TimePrecision::micro},
        {"nano then micro",
         {9, 6},
         {second * 1000000000 + 123456789, second * 1000000 + 123456},
         TimePrecision::nano},
        {"nano, whole microseconds", {9}, {second * 1000000000 + 123456000}, TimePrecision::nano},
        {"micro", {6}, {second * 1000000 + 123456}, TimePrecision::micro},
        {"milli then nano",
         {3, 9},
         {second * 1000 + 123, second * 1000000000 + 1},
         TimePrecision::nano},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PcapngPacket> packets;
        // Packet i lies on interface i and is stamped in that interface's own units, so the two
        // lists of a case must have the same length.
        for (std::uint32_t i = 0; i < c.times.size(); ++i)
            packets.push_back({i, c.times[i], test::tcpPacket(A, 1000, B, 80, 10 + i)});
        const std::string source = dir.file("mixed.pcapng");
        std::vector<test::PcapngInterface> interfaces;
        for (const std::uint8_t resolution : c.resolutions)
            interfaces.push_back({.resolution = resolution});
        ASSERT_TRUE(test::writePcapng(source, interfaces, packets));
        cCapture capture(source);
        capture.loadFrames();
        EXPECT_EQ(capture.precision(), c.precision);
        const std::string saved = dir.file("saved.pcap");
        ASSERT_TRUE(capture.saveAs(saved));
        EXPECT_EQ(magicOf(saved), c.precision == TimePrecision::nano ? 0xA1B23C4Du : 0xA1B2C3D4u);
        const std::vector<test::PcapRecord> records = test::readPcap(saved, true);
        ASSERT_EQ(records.size(), c.times.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Computes the units in a second from the resolution, 10 to that power. For
            // milliseconds the stamp modulo 1000 is 123, and 123 * 1,000,000 gives the 123,000,000
            // ns expected from the saved file.
            std::uint64_t perSecond = 1;
            for (std::uint8_t n = 0; n < c.resolutions[i]; ++n)
                perSecond *= 10;
            EXPECT_EQ(records[i].seconds, static_cast<std::int64_t>(second));
            EXPECT_EQ(records[i].fraction, c.times[i] % perSecond * (1000000000 / perSecond));
            // The loaded frame holds its fraction in the capture's precision, whereas the records
            // were read back in nanoseconds. In a microsecond capture, 123456000 there must be
            // 123456 here.
            EXPECT_EQ(capture.frames().get(i)->packetHeader.fraction,
                      c.precision == TimePrecision::nano ? records[i].fraction
                                                         : records[i].fraction / 1000);
        }
    }
}

TEST_F(CaptureSave, FrameBeyondTheDefaultBufferIsSavedWhole) {
    // Segmentation offload records a total length of 0; the frame runs to its captured end.
    Bytes huge = test::tcpPacket(A, 1000, B, 80, 100);
    // Bytes 16 and 17 hold the IPv4 total length behind the 14 bytes of Ethernet. At 70,000 bytes
    // the frame is longer than that 16-bit field could say.
    huge[16] = 0;
    huge[17] = 0;
    huge.resize(70000);
    // The original packet ends at byte 154 (54 of headers and 100 of payload). The pattern changes
    // from each byte to the next, so bytes that were lost, shifted or replaced by zeros show up in
    // the comparison.
    for (std::size_t i = 154; i < huge.size(); ++i)
        huge[i] = static_cast<std::uint8_t>(i * 7);
    // Small frames stand on both sides of the big one, so that a buffer enlarged for it, or its
    // leftover content, would show in the record that follows.
    const std::string source = writeSource(
        {{test::tcpPacket(A, 1000, B, 80, 10)}, {huge}, {test::tcpPacket(A, 1, B, 2, 3)}});
    cCapture capture(source);
    capture.loadFrames();
    ASSERT_TRUE(capture.saveAs(dir.file("saved.pcap")));
    expectSavedAsLoaded(source, dir.file("saved.pcap"), capture.frames());
}

TEST_F(CaptureSave, RecordsAcrossManyWriteBlocksKeepTheirOrderAndBytes) {
    // Several MiB of records of changing sizes, so that blocks end at every kind of place.
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        // The source address runs over seven neighbours from A on, and the payload takes any
        // length from 0 to 1459. As 379 and 1460 have no common factor, 1460 packets in a row use
        // each length once.
        Bytes packet = test::tcpPacket(A + i % 7, static_cast<std::uint16_t>(1000 + i), B, 80,
                                       (i * 379) % 1460);
        // Headers end at byte 54. The payload depends on both the position and the packet, so two
        // records that were swapped or partly overwritten would not compare equal.
        for (std::size_t at = 54; at < packet.size(); ++at)
            packet[at] = static_cast<std::uint8_t>(at + i);
        records.push_back({packet, 0, 1700000000 + i, i % 1000000});
    }
    const std::string source = writeSource(records);
    cCapture capture(source);
    capture.loadFrames();
    ASSERT_EQ(capture.frames().count(), records.size());
    ASSERT_TRUE(capture.saveAs(dir.file("saved.pcap")));
    // Source and saved file can be compared whole because no packet here is refused or padded, and
    // both are microsecond files with the same header.
    EXPECT_TRUE(test::readFile(source) == test::readFile(dir.file("saved.pcap")));
}

TEST_F(CaptureSave, RealCapturesRoundTrip) {
    VASTREL_NEED_REAL_CAPTURES();
    // Gives the expected magic number for each file: microseconds except for the one nanosecond
    // capture. A big-endian source is also saved in the host's byte order, so it needs no entry of
    // its own kind.
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"http.cap", 0xA1B2C3D4},
        {"double-vision.pcap", 0xA1B2C3D4}, // non-zero padding
        {"pptp.pcap", 0xA1B2C3D4},          // big-endian source, non-zero padding
        {"truncated-header.pcap", 0xA1B2C3D4},
        {"timestamp.pcap", 0xA1B2C3D4},
        {"suspicious-time.pcap", 0xA1B2C3D4},
        {"gnutella.pcap", 0xA1B2C3D4}, // captured lengths below 54
        {"fuzz-2006-06-26-2594.pcap", 0xA1B2C3D4},
        {"icmp-tracert-slow.pcap", 0xA1B2C3D4},
        {"ipfragments.pcap", 0xA1B2C3D4},
        {"rsvp-inf-loop-2.pcapng", 0xA1B2C3D4},
        {"get-to-ssh-server.pcap", 0xA1B23C4D},
        {"smb1.pcap", 0xA1B2C3D4},                     // a 26,090-byte frame
        {"http-post-large.pcap", 0xA1B2C3D4},          // frames up to 32,834 bytes
        {"mail_sender_attachment.pcapng", 0xA1B2C3D4}, // total length 0
    };
    for (const auto& [name, magic] : cases) {
        SCOPED_TRACE(name);
        cCapture capture(shared(name));
        // The capture is saved without being indexed: a save works from the frames alone.
        capture.loadFrames();
        const std::string saved = dir.file(std::string(name) + ".pcap");
        ASSERT_TRUE(capture.saveAs(saved));
        EXPECT_EQ(magicOf(saved), magic);
        // The default link length of 14 applies here, so a file added to this list must be an
        // Ethernet capture; other link types need their own length passed in.
        expectSavedAsLoaded(shared(name), saved, capture.frames());
    }
}

} // namespace
} // namespace vastrel
