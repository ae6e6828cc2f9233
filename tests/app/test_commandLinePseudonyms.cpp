// Pseudonymising from the command line, run as a user runs it: the built program, its files,
// its output and its exit status.
#include "model/uAddress.h"
#include "support/PcapWriter.h"
#include "support/ProgramRuns.h"
#include "support/RealCaptures.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vastrel {
namespace {

using test::Bytes;
using test::fileText;
using test::ip;
using test::linesOf;
using test::put16;
using test::put32;
using test::Record;
using test::Result;

// Runs the built program on a small synthetic capture, and in the last test on real ones, then
// checks its exit status, its output and the files it leaves behind. The byte builders make DNS
// and ICMP payloads, testRecords wraps them in packets, and the fixture writes these and a key
// file into a working folder before each test. The tests pass command-line words to run and read
// the saved captures, the map or the reports back from that folder. Expected record numbers and
// host lists follow from the order and addresses in testRecords, so a change there reaches into
// several tests.
const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 D = ip("10.0.0.4");
const ipv4 resolver = ip("10.0.0.53");
const ipv4 router = ip("192.168.0.254");

// The built program in the folder, as runProgram runs it.
Result run(const std::string& folder, const std::vector<std::string>& arguments) {
    return test::runProgram(VASTREL_BINARY, folder, arguments);
}

// Copies by the view's length, not up to a NUL, so the zero byte that ends a DNS name goes in with
// the rest.
void append(Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A DNS response naming A and B in its answers.
Bytes dnsAnswer() {
    Bytes m;
    // The 12-byte DNS header: identifier, response flags, one question, two answers and no records
    // in the last two sections.
    for (const std::uint16_t field : {0x1234, 0x8180, 1, 2, 0, 0})
        put16(m, field);
    // Each label follows its length byte. The literal is broken after \x07 because a hexadecimal
    // escape takes in every hex digit that follows, and the e of example is one. The explicit
    // length of 13 keeps the final zero byte, the root label: 1+3, 1+7 and 1.
    append(m, std::string_view("\x03www\x07"
                               "example\x00",
                               13));
    put16(m, 1);
    put16(m, 1);
    for (const ipv4 address : {A, B}) {
        // A compression pointer in place of the name: offset 12 is the first byte after the
        // header, where the question's name starts.
        m.insert(m.end(), {0xC0, 12});
        // Type A, class IN, 60 seconds to live, then four bytes of data, the address itself.
        put16(m, 1);
        put16(m, 1);
        put32(m, 60);
        put16(m, 4);
        put32(m, address);
    }
    return m;
}

// C's reverse-lookup name asked for by a PTR query, as DNS writes it.
Bytes ptrQuery() {
    Bytes m;
    for (const std::uint16_t field : {0x4321, 0x0100, 1, 0, 0, 0})
        put16(m, field);
    // The octets stand in reverse, each a label of its own: 3, 0, 0, 10, then in-addr and arpa.
    // The literal is broken after the escapes that precede a digit or the a of arpa, which would
    // otherwise be read as part of the escape.
    append(m, std::string_view("\x01"
                               "3\x01"
                               "0\x01"
                               "0\x02"
                               "10\x07in-addr\x04"
                               "arpa\x00",
                               24));
    put16(m, 12);
    put16(m, 1);
    return m;
}

// An ICMP port unreachable from the router quoting a datagram of A's to B.
Bytes icmpError() {
    const Bytes quoted = test::udpPacket(A, 5000, B, 6000, 12);
    // The four bytes between the ICMP checksum and the quoted datagram, which a port unreachable
    // leaves at zero.
    Bytes body = {0, 0, 0, 0};
    // An ICMP error quotes from the IPv4 header on, so the 14 bytes of Ethernet header are left
    // out.
    body.insert(body.end(), quoted.begin() + 14, quoted.end());
    return test::icmpPacket(router, A, 3, 3, body);
}

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

std::vector<Record> testRecords() {
    std::vector<Record> records = {
        {test::tcpPacket(A, 40000, B, 80, text("GET / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.3\r\n"))},
        {test::tcpPacket(B, 80, A, 40000, 300)},
        {test::udpPacket(C, 33333, resolver, 53, ptrQuery())},
        {test::udpPacket(resolver, 53, C, 33333, dnsAnswer())},
        {icmpError()},
        {test::tcpPacket(A, 40001, C, 443, 50)},
        {test::tcpPacket(D, 50000, B, 22, 64)},
        {test::arpPacket()},
        {test::udpPacket(D, 68, 0, 67, 10)},
    };
    // Gives each record a time of its own, in ascending order: index 2 gets 1700000002 seconds and
    // a fraction of 2017.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].seconds = 1700000000 + static_cast<std::uint32_t>(i);
        records[i].fraction = static_cast<std::uint32_t>(i * 1000 + 17);
    }
    return records;
}

// Sets up a folder with in.pcap and site.key for each test. The tests name files relative to that
// folder on the command line, and by full path when they read them back.
class Pseudonymising : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(test::writePcap(folder + "/in.pcap", testRecords()));
        // A hexadecimal key: the same pseudonyms in every run.
        std::ofstream(folder + "/site.key")
            << "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
    }

    // Must be declared before folder, whose initialiser calls it; members are initialised in
    // declaration order.
    test::TempDir temp;
    const std::string folder = temp.file("work");
};

// Runs removal and pseudonymisation once together and once as two runs, the second reading what
// the first saved, and expects byte-identical captures. Both ways use the same key file, without
// which the pseudonyms could not be compared.
TEST_F(Pseudonymising, OnePassGivesTheFileOfRemovingThenPseudonymising) {
    struct Case {
        std::vector<std::string> removing, pseudonymising;
    };
    const std::vector<Case> cases = {
        {{"--remove", "10.0.0.4"}, {"--pseudonymise", "all"}},
        {{"--remove", "10.0.0.2"}, {"--pseudonymise", "10.0.0.0/24"}},
        {{"--remove", "10.0.0.53"}, {"--pseudonymise", "10.0.0.1", "--pseudonymise", "10.0.0.4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removing[1] + " " + c.pseudonymising[1]);
        std::vector<std::string> both = c.removing;
        both.insert(both.end(), c.pseudonymising.begin(), c.pseudonymising.end());
        for (const char* const word : {"--key-file", "site.key", "--output", "one.pcap", "in.pcap"})
            both.push_back(word);
        const Result once = run(folder, both);
        ASSERT_EQ(once.status, 0) << once.err;

        std::vector<std::string> first = c.removing;
        for (const char* const word : {"--output", "removed.pcap", "in.pcap"})
            first.push_back(word);
        ASSERT_EQ(run(folder, first).status, 0);
        std::vector<std::string> second = c.pseudonymising;
        for (const char* const word :
             {"--key-file", "site.key", "--output", "two.pcap", "removed.pcap"})
            second.push_back(word);
        ASSERT_EQ(run(folder, second).status, 0);
        const Bytes one = test::readFile(folder + "/one.pcap");
        // Two empty results would compare equal, and so would two captures in which nothing was
        // pseudonymised; this check and the last one rule those out.
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, test::readFile(folder + "/two.pcap"));
        EXPECT_NE(one, test::readFile(folder + "/removed.pcap"));
    }
}

TEST_F(Pseudonymising, TraceLinesNameTheOriginalsAndTheMapTheirPseudonyms) {
    // Does nothing if the file is absent. The mode checked below is then that of a map this run
    // created.
    std::filesystem::remove(folder + "/map.csv");
    const Result result =
        run(folder, {"--remove", "10.0.0.4", "--pseudonymise", "10.0.0.0/24", "--key-file",
                     "site.key", "--map-out", "map.csv", "--output", "out.pcap", "in.pcap"});
    ASSERT_EQ(result.status, 0) << result.err;
    // After the removal's lines, before the save's: a line per pseudonymised host, in the host
    // list's order, the removed host not among them.
    const std::vector<std::string> lines = linesOf(result.out);
    // Gives the index of the line, or the number of lines if it is not there. Equality with that
    // number therefore means absent.
    const auto at = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto saving = at("Sauvegarde : out.pcap");
    ASSERT_LT(saving, std::ssize(lines)) << result.out;
    const std::vector<std::string> pseudonymised = {
        "pseudonymise host 10.0.0.1", "pseudonymise host 10.0.0.2", "pseudonymise host 10.0.0.3",
        "pseudonymise host 10.0.0.53"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + saving - 4, lines.begin() + saving),
              pseudonymised)
        << result.out;
    // Also proves that the line exists, as a missing one would give an index past saving.
    EXPECT_LT(at("delete host 10.0.0.4 from hostslist"), saving - 4);
    EXPECT_EQ(at("pseudonymise host 10.0.0.4"), std::ssize(lines));

    struct stat status {};
    ASSERT_EQ(::stat((folder + "/map.csv").c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::vector<std::string> map = linesOf(fileText(folder + "/map.csv"));
    ASSERT_EQ(map.size(), 4u);
    for (std::size_t i = 0; i < map.size(); ++i) {
        const std::string original = pseudonymised[i].substr(std::strlen("pseudonymise host "));
        ASSERT_TRUE(map[i].starts_with(original + ",")) << map[i];
        // Neither the trace lines nor the reports give a pseudonym away.
        const std::string pseudonym = map[i].substr(original.size() + 1);
        EXPECT_EQ(result.out.find(pseudonym), std::string::npos) << pseudonym;
        EXPECT_EQ(result.err.find(pseudonym), std::string::npos) << pseudonym;
    }
    // The originals are gone from the saved headers: the pseudonym of 10.0.0.1 stands there.
    const std::vector<test::PcapRecord> saved = test::readPcap(folder + "/out.pcap");
    ASSERT_FALSE(saved.empty());
    const std::string source =
        std::to_string(saved[0].bytes[26]) + "." + std::to_string(saved[0].bytes[27]) + "." +
        std::to_string(saved[0].bytes[28]) + "." + std::to_string(saved[0].bytes[29]);
    EXPECT_EQ(map[0], "10.0.0.1," + source);
}

TEST_F(Pseudonymising, TheCheckFindsAnOriginalLeftAsTextAndAsAReverseLookupName) {
    // The findings are reported alike in both runs; --strict changes only the exit status, from 0
    // to 3.
    for (const bool strict : {false, true}) {
        std::vector<std::string> arguments = {"--pseudonymise", "10.0.0.3", "--key-file",
                                              "site.key",       "--output", "out.pcap",
                                              "in.pcap"};
        if (strict)
            arguments.insert(arguments.begin(), "--strict");
        const Result result = run(folder, arguments);
        EXPECT_EQ(result.status, strict ? 3 : 0) << result.err;
        EXPECT_NE(result.err.find("vastrel: 10.0.0.3 (pseudonymised): still in 2 saved records "
                                  "(records 1, 3 of out.pcap), in the payload, as dotted text, "
                                  "reverse-lookup name"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("out.pcap still carries 1 of the 1 pseudonymised addresses."),
                  std::string::npos)
            << result.err;
    }
    // Into standard output the saved file cannot be read again: the capture is, rewritten as
    // the pass rewrote it.
    const Result piped = run(folder, {"--pseudonymise", "10.0.0.3", "--key-file", "site.key",
                                      "--output", "-", "in.pcap"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("vastrel: 10.0.0.3 (pseudonymised): still in 2 saved records "
                             "(records 1, 3 of -), in the payload, as dotted text, "
                             "reverse-lookup name"),
              std::string::npos)
        << piped.err;
    // A host whose original shows nowhere is no finding.
    const Result clean = run(folder, {"--strict", "--pseudonymise", "10.0.0.4", "--key-file",
                                      "site.key", "--output", "out.pcap", "in.pcap"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err.find("still carries"), std::string::npos) << clean.err;
}

TEST_F(Pseudonymising, TheCheckFindsAnOriginalEthernetAddressLeftInAPayload) {
    // 10.0.0.3's own Ethernet address is met in its first record, in one that is rewritten and
    // in one whose IPv4 header is not rewritten (a version other than 4 behind an IPv4 type);
    // another host's record carries it as data.
    test::EthernetHeader own;
    own.src[0] = 0x02;
    // Two bytes set apart from the header's defaults give the host an address that can be
    // recognised in the second record's payload.
    own.src[5] = 0x33;
    const Bytes ownMac(own.src, own.src + 6);
    const std::pair<bool, std::string> cases[] = {
        {true, "still in 1 saved record (record 2 of out.pcap), in the payload, as Ethernet "
               "address"},
        // Its own address stays in the header it was not rewritten in.
        {false, "still in 2 saved records (records 1, 2 of out.pcap), in the header and payload, "
                "as address bytes, Ethernet address"},
    };
    for (const auto& [rewritten, found] : cases) {
        SCOPED_TRACE(rewritten ? "rewritten" : "not IPv4 version 4");
        Bytes first = test::tcpPacket(C, 40000, B, 80, 20, own);
        // The first byte after the Ethernet header holds the IP version and the header length:
        // version 6 with a length of five words, while the Ethernet type still says IPv4.
        if (!rewritten)
            first[14] = 0x65;
        ASSERT_TRUE(test::writePcap(folder + "/mac.pcap",
                                    {{first}, {test::tcpPacket(B, 80, D, 40000, ownMac)}}));
        const Result result = run(folder, {"--pseudonymise", "10.0.0.3", "--key-file", "site.key",
                                           "--output", "out.pcap", "mac.pcap"});
        EXPECT_EQ(result.status, 0) << result.err;
        // The newline closes the expected text, so a report that listed further places after these
        // would not match.
        EXPECT_NE(result.err.find("vastrel: 10.0.0.3 (pseudonymised): " + found + "\n"),
                  std::string::npos)
            << result.err;
    }
}

// Covers both accepted forms of key, the 32 raw bytes the program writes itself and 64 hexadecimal
// digits with a line end, and then files that miss one or the other narrowly. A refused key must
// end with status 2 and leave no output file.
TEST_F(Pseudonymising, AMissingKeyFileIsMadeAndBadOnesAreUsageErrors) {
    const Result made = run(folder, {"--pseudonymise", "all", "--key-file", "new.key", "--output",
                                     "first.pcap", "in.pcap"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("new.key"), std::string::npos) << made.err;
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/new.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    // The key it made gives the same pseudonyms again, and says nothing of making one.
    const Result again = run(folder, {"--pseudonymise", "all", "--key-file", "new.key", "--output",
                                      "second.pcap", "in.pcap"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("new.key"), std::string::npos) << again.err;
    EXPECT_EQ(test::readFile(folder + "/first.pcap"), test::readFile(folder + "/second.pcap"));

    // One byte short of a raw key; then 64 digits without the line end; then 65 bytes of the right
    // shape whose last digit is not hexadecimal. Positions are counted from 1, so the g after 63
    // letters is at 64.
    std::ofstream(folder + "/short.key") << std::string(31, 'k');
    std::ofstream(folder + "/unended.key") << std::string(64, 'a');
    std::ofstream(folder + "/letters.key") << std::string(63, 'a') << "g\n";
    std::filesystem::create_directory(folder + "/folder.key");
    struct Case {
        std::vector<std::string> arguments;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{"--key-file", "short.key"}, "the key file short.key holds 31 bytes"},
        {{"--key-file", "unended.key"}, "the key file unended.key holds 64 bytes"},
        {{"--key-file", "letters.key"},
         "the key file letters.key is not 64 hexadecimal digits: 'g' at position 64"},
        {{"--key-file", "folder.key"}, "the key file folder.key is not a regular file"},
        {{}, "--pseudonymise needs --key-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        std::vector<std::string> arguments = {"--pseudonymise", "all"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        for (const char* const word : {"--output", "bad.pcap", "in.pcap"})
            arguments.push_back(word);
        const Result result = run(folder, arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/bad.pcap"));
    }
    // The reverse mistake: a sound key file with nothing to pseudonymise is a usage error too.
    const Result keyAlone = run(folder, {"--remove", "10.0.0.4", "--key-file", "site.key",
                                         "--output", "bad.pcap", "in.pcap"});
    EXPECT_EQ(keyAlone.status, 2) << keyAlone.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/bad.pcap"));
}

using Verdicts = std::vector<std::string>;

// The dissector's checksum verdicts, a line per frame, with every check on.
Verdicts checksumVerdicts(const std::string& path) {
    // The preferences switch on the checksum checks, so that a status is computed for IPv4, TCP
    // and UDP. The shell sends tshark's own messages to /dev/null, leaving only the field lines in
    // the pipe.
    const std::string command =
        "tshark -r '" + path +
        "' -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
        " -T fields -e ip.checksum.status -e tcp.checksum.status -e udp.checksum.status"
        " -e icmp.checksum.status 2>/dev/null";
    // The deleter closes the pipe and waits for the command on each way out; unique_ptr does not
    // call it for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    Verdicts frames;
    if (!pipe) {
        ADD_FAILURE() << "cannot run tshark";
        return frames;
    }
    char line[4096];
    // Each line is kept without its newline. A frame lacking some of the protocols still gives a
    // line, so positions in the result match frames.
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr)
        frames.emplace_back(line, std::strcspn(line, "\n"));
    return frames;
}

// Compares verdicts, not checksums: a checksum that was right must be right after the addresses
// change, and one that was wrong or unchecked must stay so. The baseline is a save by the same
// program instead of the capture itself, so both sides hold the same records.
TEST_F(Pseudonymising, RealCapturesKeepTheirChecksumVerdicts) {
    VASTREL_NEED_REAL_CAPTURES();
    for (const char* const name :
         {"http.cap", "icmp-tracert-slow.pcap", "dns_ambiguous_names.pcap", "ipfragments.pcap"}) {
        SCOPED_TRACE(name);
        const std::string capture = test::realCapture(name);
        // Nothing chosen: the records the same pass saves, as they were.
        const Result asRead =
            run(folder, {"--keep-going", "--pseudonymise", "0.0.0.1", "--key-file", "site.key",
                         "--output", "as-read.pcap", capture});
        ASSERT_EQ(asRead.status, 0) << asRead.err;
        const Result all = run(folder, {"--keep-going", "--pseudonymise", "all", "--key-file",
                                        "site.key", "--output", "all.pcap", capture});
        ASSERT_EQ(all.status, 0) << all.err;
        const Verdicts before = checksumVerdicts(folder + "/as-read.pcap");
        // popen succeeds even when the shell cannot find tshark, and the result is then empty;
        // without this check two empty lists would pass as equal.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(checksumVerdicts(folder + "/all.pcap"), before);
        // Shows that addresses were in fact rewritten, since unchanged files would keep their
        // verdicts trivially.
        EXPECT_NE(test::readFile(folder + "/all.pcap"), test::readFile(folder + "/as-read.pcap"));
    }
}

} // namespace
} // namespace vastrel
