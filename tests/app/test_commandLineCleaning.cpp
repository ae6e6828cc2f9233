// The program's modes without window, run as a user runs them: the built program, its output
// and its exit status, checked against the core objects and the window's tree model.
#include "app/uCaptureTreeModel.h"
#include "capture/uCapture.h"
#include "circle/uCircleScene.h"
#include "circle/uGraphHost.h"
#include "model/uAddress.h"
#include "support/PcapWriter.h"
#include "support/Processes.h"
#include "support/ProgramRuns.h"
#include "support/TraceCapture.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vastrel {
namespace {

using test::becomeUser;
using test::Bytes;
using test::fileText;
using test::ip;
using test::linesOf;
using test::OtherUser;
using test::Record;
using test::Result;
using test::Running;
using test::TempDir;
using test::TraceCapture;

const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 D = ip("10.0.0.4");
const ipv4 E = ip("192.168.7.9");

// The built program, run as runProgram runs it.
Result runVastrel(const std::string& folder, const std::vector<std::string>& arguments,
                  const std::string& searchPath = {}) {
    return test::runProgram(VASTREL_BINARY, folder, arguments, searchPath);
}

// A packet of the test capture with the addresses it carries; ARP carries none and is
// refused on loading, as is a broadcast.
struct Packet {
    Record record;
    ipv4 src = 0;
    ipv4 dst = 0;
    bool accepted = true;
};

Packet tcp(ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort, std::size_t data) {
    return {{test::tcpPacket(src, srcPort, dst, dstPort, data)}, src, dst};
}
Packet udp(ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort, std::size_t data) {
    return {{test::udpPacket(src, srcPort, dst, dstPort, data)}, src, dst};
}

// Thirteen records, eleven of them accepted. Their order matters: tests count on the first two
// being the A and B exchange, and on the frame numbers and session counts that follow from the
// sequence.
std::vector<Packet> testPackets() {
    test::EthernetHeader broadcast;
    std::fill(std::begin(broadcast.dst), std::end(broadcast.dst), 0xFF);
    std::vector<Packet> packets{
        tcp(A, 1025, B, 80, 0),
        tcp(B, 80, A, 1025, 300),
        {{test::arpPacket()}, 0, 0, false},
        udp(C, 5353, D, 53, 40),
        tcp(A, 1026, C, 443, 1200),
        {{test::udpPacket(C, 68, ip("10.0.0.255"), 67, 20, broadcast)}, 0, 0, false},
        tcp(C, 443, A, 1026, 0),
        udp(D, 53, C, 5353, 90),
        tcp(B, 22, D, 50000, 64),
        tcp(E, 8080, B, 9, 7),
        // Filed under (A, B) through the 0.0.0.0 wildcard, in a session the tree does not show.
        udp(A, 68, 0, 67, 10),
        tcp(A, 1025, B, 80, 20),
        tcp(D, 50000, B, 22, 0),
    };
    // Each record gets a time of its own, so a saved file with records dropped, repeated or
    // swapped cannot compare equal to the expected list. The fourth record, index 3, gets second
    // 1700000003 and fraction 3017.
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].record.seconds = 1700000000 + static_cast<std::uint32_t>(i);
        packets[i].record.fraction = static_cast<std::uint32_t>(i * 1000 + 17);
    }
    return packets;
}

class CommandLine : public ::testing::Test {
protected:
    // The work folder has to exist before the capture can be written into it. The assertion stops
    // a test whose capture could not be written, instead of letting the program fail on it for
    // another reason.
    void SetUp() override {
        std::filesystem::create_directory(folder);
        std::vector<Record> records;
        for (const Packet& packet : packets)
            records.push_back(packet.record);
        ASSERT_TRUE(test::writePcap(input, records));
    }

    // The records that survive removing the hosts, as they stood in the input.
    std::vector<test::PcapRecord> kept(const std::set<ipv4>& removed) const {
        // A record goes when either of its ends is removed. For B that drops records 1, 2, 9, 10,
        // 12 and 13, and the two refused ones are left out in any case, so 4, 5, 7, 8 and 11
        // remain: five frames.
        std::vector<test::PcapRecord> records;
        for (const Packet& packet : packets)
            if (packet.accepted && !removed.contains(packet.src) && !removed.contains(packet.dst))
                records.push_back({packet.record.seconds, packet.record.fraction,
                                   static_cast<std::uint32_t>(packet.record.bytes.size()),
                                   packet.record.bytes});
        return records;
    }

    // Who runs the program where permissions must stop it. They do not stop root: then uid
    // 65534 runs a copy of the program in the test's temporary folder, which it may reach
    // wherever the clone lies. Sets `skip` to the reason when that user cannot reach even the
    // temporary folder.
    std::optional<OtherUser> unprivileged(std::string& skip) const {
        // An ordinary user is stopped by permissions already, so no other user is needed, and the
        // empty result makes the program run as the one who runs the tests.
        if (::geteuid() != 0)
            return std::nullopt;
        const OtherUser user{65534, temp.file("program/vastrel")};
        // The copy is made once per test, however often this is called. Folder and program both
        // need 0755: the other user must be able to enter the one and to read and execute the
        // other.
        if (!std::filesystem::exists(user.program)) {
            std::filesystem::create_directory(temp.file("program"));
            std::filesystem::copy_file(VASTREL_BINARY, user.program);
            std::filesystem::permissions(temp.file("program"), std::filesystem::perms(0755));
            std::filesystem::permissions(user.program, std::filesystem::perms(0755));
        }
        // The temporary folder itself is on the way to the copy, so it has to let others pass too.
        std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
        // A child process tries the access for real, since giving up root cannot be taken back in
        // the test process. It leaves through _exit, so it runs neither the destructors nor the
        // exit handlers of the test program it is a copy of.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(becomeUser(user.id) && ::access(user.program.c_str(), X_OK) == 0 ? 0 : 1);
        // If fork fails, the loop below is never entered and the status stays -1. WIFEXITED is
        // false for that value, so the failure ends in `skip` like an unreachable folder does.
        int status = -1;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            skip = "uid 65534 cannot reach " + temp.path() +
                   "; give the tests a TMPDIR that every user may enter";
        // The user is returned even when `skip` was set, so a caller has to look at `skip` before
        // using it.
        return user;
    }

    // The names in the work folder, to see that a refused run leaves nothing behind.
    std::set<std::string> folderContents() const {
        // A set, because a directory is listed in no particular order. Only the names directly in
        // the folder count; what lies in a subfolder has to be checked separately.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Members are initialised in the order they are declared: `folder` needs `temp`, and `input`
    // needs `folder`. Being first, `temp` is also destroyed last.
    TempDir temp;
    const std::string folder = temp.file("work");
    const std::string input = folder + "/in.pcap";
    const std::vector<Packet> packets = testPackets();
};

// Three things are checked for one removal: the exact report on standard error, the saved records
// with their times, and the trace on standard output line by line against the same steps run
// through cCapture.
TEST_F(CommandLine, CleaningKeepsEveryOtherFrameByteForByteWithTheWindowsTraceLines) {
    const Result result =
        runVastrel(folder, {"--remove", "10.0.0.2", "--output", "out.pcap", "in.pcap"});
    EXPECT_EQ(result.status, 0) << result.err;
    // What was saved and what was left out: the ARP packet and the broadcast. Every host has
    // the same two Ethernet addresses, named as shared.
    EXPECT_EQ(result.err, "vastrel: " + std::to_string(kept({B}).size()) +
                              " frames saved; 2 records not analysed were left out (ARP 1, IPv6 "
                              "0, VLAN 0, broadcast/multicast 1, other 0)\nvastrel: 10.0.0.2: "
                              "nowhere in the saved records; its Ethernet address "
                              "00:11:22:33:44:55 is also a kept host's, not looked for; its "
                              "Ethernet address 00:66:77:88:99:aa is also a kept host's, not "
                              "looked for\n");
    // The comparison covers seconds, fraction, length and bytes of each record, as well as their
    // order.
    EXPECT_EQ(test::readPcap(folder + "/out.pcap"), kept({B}));

    // The same steps through the core objects write the same lines, the save line with the
    // path as given. The command line ends without taking the capture apart, so none of the
    // lines its destruction writes follow.
    std::vector<std::string> expected;
    {
        // Declared before the capture, so that it is already taking lines when the capture is
        // loaded and indexed. The lines are copied out while the capture still lives, which keeps
        // those of its destruction out of the expected list.
        TraceCapture trace;
        cCapture capture(input);
        capture.loadFrames();
        capture.indexFrames();
        capture.removeHost(B);
        capture.saveAs(folder + "/again.pcap");
        expected = trace.lines();
    }
    // This run saved to another file than the program did, so the one line that names the path is
    // rewritten before the two traces are compared.
    for (std::string& line : expected)
        if (line.starts_with("Sauvegarde : "))
            line = "Sauvegarde : out.pcap";
    EXPECT_EQ(linesOf(result.out), expected);
    // Two traces that both lacked the removal would still be equal, so its line is looked for by
    // its text as well.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "delete host 10.0.0.2 from hostslist"),
              expected.end());
}

TEST_F(CommandLine, SeveralRemovalsRunInTheOrderGiven) {
    // An address the capture does not hold removes nothing and is no error.
    const Result result =
        runVastrel(folder, {"--remove", "10.0.0.4", "--remove", "172.16.0.1", "--output",
                            folder + "/o.pcap", "--remove", "10.0.0.1", input});
    EXPECT_EQ(result.status, 0) << result.err;
    // Without A and D only one of the thirteen records is left, the tenth, from E to B.
    EXPECT_EQ(test::readPcap(folder + "/o.pcap"), kept({A, D}));

    // Only the host lines are picked out, as other trace lines stand between them. The options
    // were mixed with --output on purpose: their order on the command line, and not the order of
    // the addresses, is what must come back.
    std::vector<std::string> hostLines;
    for (const std::string& line : linesOf(result.out))
        if (line.ends_with(" from hostslist"))
            hostLines.push_back(line);
    EXPECT_EQ(hostLines, (std::vector<std::string>{"delete host 10.0.0.4 from hostslist",
                                                   "delete host 172.16.0.1 from hostslist",
                                                   "delete host 10.0.0.1 from hostslist"}));
    const std::vector<std::string> lines = linesOf(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Sauvegarde : " + folder + "/o.pcap"),
              lines.end());
}

// The window's tree walked depth first, each node's text indented by its level.
std::string windowTree(const cCapture& capture) {
    // The model gets a pointer to the connexions of the capture, so it lives only within this
    // call, while the caller's reference keeps the capture alive.
    TCaptureTreeModel model;
    model.setConnexions(&capture.connexions());
    std::string listing;
    // A std::function rather than `auto`, as the lambda calls itself and needs a name whose type
    // is already known inside its own body.
    const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent,
                                                                  int level) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex node = model.index(row, 0, parent);
            // Two spaces per level: a connexion starts at the margin, a session at two, a frame at
            // four. The program's --tree output has to use the same layout to compare equal.
            listing += std::string(2 * level, ' ') +
                       model.data(node, Qt::DisplayRole).toString().toStdString() + "\n";
            walk(node, level + 1);
        }
    };
    // An invalid index stands for the root of a Qt model, so the walk starts with the top-level
    // rows.
    walk({}, 0);
    return listing;
}

TEST_F(CommandLine, TreeListsTheTextsOfTheWindowsTree) {
    const Result result = runVastrel(folder, {"--tree", input});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    {
        // It has to outlive the capture declared after it, so that the lines written when the
        // capture is destroyed are still taken by it.
        TraceCapture quiet;
        cCapture capture(input);
        capture.loadFrames();
        capture.indexFrames();
        expected = windowTree(capture);
    }
    EXPECT_EQ(result.out, expected);
    // The literal text pins the layout itself, which a comparison of two listings would not. The 3
    // counts records 1, 2 and 12, both directions of the exchange between A and B; the frame's
    // text is empty as no summaries were read.
    EXPECT_TRUE(expected.starts_with("connexion  : 10.0.0.1-->10.0.0.2\n"
                                     "  session 1025-->80  3\n"
                                     "    1: \n"));
    // The session filed through the wildcard stays out of the listing.
    EXPECT_EQ(expected.find("session 68-->67"), std::string::npos);
    // The capture is not taken apart at the end: no destruction lines.
    EXPECT_EQ(result.err, "");
}

TEST_F(CommandLine, TreeWithSummariesShowsTheDissectorsLinesReduced) {
    // A stand-in for the dissector: one line per packet, in its format, timed from the first.
    const std::string dissectorDir = temp.file("dissector");
    std::filesystem::create_directory(dissectorDir);
    // For the fourth packet this makes "    4   3.003000", its two addresses around an arrow, then
    // "TCP 60 frame 4 session connexion". Adding 1000000 and cutting the first digit pads the
    // fraction to six places: 1003000 becomes 003000.
    std::string lines;
    for (std::size_t i = 0; i < packets.size(); ++i)
        lines += "    " + std::to_string(i + 1) + "   " + std::to_string(i) + "." +
                 std::to_string(1000000 + i * 1000).substr(1) + " " +
                 addressToText(packets[i].src) + " -> " + addressToText(packets[i].dst) +
                 "  TCP 60 frame " + std::to_string(i + 1) + " session connexion\n";
    {
        // Both streams are temporaries that close at the end of their statement. That matters for
        // the script: the system refuses to execute a file that is still open for writing.
        std::ofstream(dissectorDir + "/lines.txt") << lines;
        std::ofstream(dissectorDir + "/tshark")
            << "#!/bin/sh\ncat \"$(dirname \"$0\")/lines.txt\"\n";
    }
    std::filesystem::permissions(dissectorDir + "/tshark", std::filesystem::perms::owner_all);

    const Result result =
        runVastrel(folder, {"--tree", "--summaries", "--tshark-dir", dissectorDir, input});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    {
        TraceCapture quiet;
        cCapture capture(input);
        capture.loadFrames();
        // The summaries are read after the frames and before the indexing; the expected tree
        // depends on keeping this order.
        capture.readSummaries(dissectorDir + "/tshark");
        capture.indexFrames();
        expected = windowTree(capture);
    }
    EXPECT_EQ(result.out, expected);
    // Number, time and addresses are gone from the line and the rest is untouched. The words
    // "session" and "connexion" in it also begin lines of the tree itself, so they show that a
    // summary is not mistaken for one of those.
    EXPECT_NE(expected.find("\n    2: TCP 60 frame 2 session connexion\n"), std::string::npos);
}

TEST_F(CommandLine, HostsListsTheHostListInItsOrder) {
    const Result result = runVastrel(folder, {"--hosts", input});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    {
        TraceCapture quiet;
        cCapture capture(input);
        capture.loadFrames();
        capture.indexFrames();
        // Walked by position, since the order of the list is part of what is compared.
        for (std::size_t i = 0; i < capture.hosts().count(); ++i)
            expected += addressToText(capture.hosts().get(i)->address()) + "\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(linesOf(result.out).size(), 6u); // 0.0.0.0, A, B, C, D, E
}

// The picture shows every host of the capture where the circle's geometry puts it on a
// control of the picture's size: a white circle with a black outline, 20 pixels across.
TEST_F(CommandLine, PictureShowsTheHostsWhereTheCircleGoes) {
    const std::string picture = folder + "/circle.png";
    const Result result = runVastrel(folder, {"--picture", picture, "--size", "400x300", input});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Loading the picture back proves that the file is a complete image and not only that one was
    // made.
    const QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(400, 300));

    TraceCapture quiet;
    cCapture capture(input);
    capture.loadFrames();
    capture.indexFrames();
    cGraphHostsList graphHosts;
    for (std::size_t i = 0; i < capture.hosts().count(); ++i)
        graphHosts.add(*capture.hosts().get(i));
    // The same width and height as in --size above. With other numbers the hosts would be laid out
    // elsewhere, and the pixels checked below would miss them.
    spreadEvenly(graphHosts, 400, 300);
    ASSERT_EQ(graphHosts.count(), 6u);
    for (const cGraphHost* host : graphHosts.items()) {
        SCOPED_TRACE(addressToText(host->address()));
        // A host with no connexion (0.0.0.0 has none here) is not drawn.
        bool connected = false;
        // A host counts as connected when it stands at either end of a connexion, as a pair is
        // stored once with its two addresses.
        for (std::size_t i = 0; i < capture.connexions().count(); ++i)
            connected |= capture.connexions().get(i)->addressA == host->address() ||
                         capture.connexions().get(i)->addressB == host->address();
        if (!connected)
            continue;
        // One pixel on the left edge of the host's box has to be outline, and one slightly off its
        // position has to be filling. Both come from the layout computed here, so a shifted circle
        // fails as well as a missing one.
        const QColor left = image.pixelColor(host->box().left, host->y() + 1);
        const QColor inside = image.pixelColor(host->x() + 3, host->y() + 3);
        EXPECT_EQ(left, QColor(Qt::black));
        EXPECT_EQ(inside, QColor(Qt::white));
    }
    // Away from every host and line, the white surface.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));

    // An SVG of the same.
    const std::string svg = folder + "/circle.svg";
    // No --size here, so this also runs the program with its default. The format follows from the
    // name of the file.
    ASSERT_EQ(runVastrel(folder, {"--picture", svg, input}).status, 0);
    EXPECT_NE(fileText(svg).find("<svg"), std::string::npos);

    // Grouped, as the window groups them: fewer nodes, each drawn where the ellipse puts it.
    const std::string grouped = folder + "/grouped.png";
    ASSERT_EQ(
        runVastrel(folder, {"--picture", grouped, "--size", "400x300", "--group", "16", input})
            .status,
        0);
    const cCircleScene nodes =
        cCircleScene::grouped(cCircleScene(capture.hosts(), capture.connexions()), {16, {}});
    // Were nothing merged, the rest would only repeat the ungrouped check. Six hosts have to
    // become fewer nodes before the second picture says anything about grouping.
    ASSERT_LT(nodes.hosts().size(), capture.hosts().count());
    const QImage groupedImage(QString::fromStdString(grouped));
    ASSERT_EQ(groupedImage.size(), QSize(400, 300));
    cGraphHostsList placed;
    // A deque leaves its elements where they are when it grows at the end, so the references
    // handed to `placed` stay valid. A vector would move the hosts when it reallocates.
    std::deque<cHost> nodeHosts;
    for (const cCircleScene::Host& node : nodes.hosts())
        placed.add(nodeHosts.emplace_back(node.address));
    spreadEvenly(placed, 400, 300);
    // Nodes were added to `placed` in the order of nodes.hosts(), so one index serves both. A node
    // without lines is passed over, just like the unconnected host above.
    for (std::uint32_t node = 0; node < nodes.hosts().size(); ++node) {
        if (nodes.linesOf(node).empty())
            continue;
        const cGraphHost& at = *placed.get(node);
        EXPECT_EQ(groupedImage.pixelColor(at.box().left, at.y() + 1), QColor(Qt::black))
            << nodes.name(node);
    }
}

// A stand-in dissector in a folder of its own: the script's body after a line that notes its
// process number in `pids` beside it.
std::string writeDissector(const std::string& directory, const std::string& body,
                           bool executable = true) {
    // Creates missing parents and accepts a folder that is already there.
    std::filesystem::create_directories(directory);
    // The note of $$ comes before the body, so even a script that stalls or fails has left its
    // process number. It is appended, so each run adds a line, and tests that start further
    // processes add theirs to the same file.
    std::ofstream(directory + "/tshark") << "#!/bin/sh\necho $$ >> '" << directory << "/pids'\n"
                                         << body;
    // The plain variant has no execute bit at all. That stops even root, who may run a file only
    // if at least one such bit is set.
    std::filesystem::permissions(directory + "/tshark",
                                 executable ? std::filesystem::perms::owner_all
                                            : std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
    return directory + "/tshark";
}

TEST_F(CommandLine, FailingDissectorIsToldWithStatus1) {
    // One good line is printed before the failure, so the test shows that output already received
    // does not turn a failed dissector into a listing.
    const std::string dissector = writeDissector(
        temp.file("failing"), "echo '    1   0.1 10.0.0.1 -> 10.0.0.2 TCP'\nexit 2\n");
    const Result result =
        runVastrel(folder, {"--tree", "--summaries", "--tshark-dir", temp.file("failing"), input});
    EXPECT_EQ(result.status, 1);
    // Nothing is listed, not even the tree without summaries.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("dissector " + dissector + " exited with status 2\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("vastrel: tshark failed on "), std::string::npos) << result.err;
}

// --tshark-dir is looked in first, then the search path; a dissector that cannot run is told
// as such.
TEST_F(CommandLine, DissectorNotExecutableIsPassedAndTold) {
    const std::string plain = writeDissector(temp.file("plain"), "exit 0\n", false);
    // The line names no pair of addresses, so there is nothing to reduce, and the expected listing
    // shows it whole behind its frame number. MARK shows which of the two scripts ran.
    const std::string other = writeDissector(temp.file("other"), "echo '    1   0.1 x MARK'\n");
    const Result result =
        runVastrel(folder, {"--tree", "--summaries", "--tshark-dir", temp.file("plain"), input},
                   temp.file("other"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("    1:     1   0.1 x MARK\n"), std::string::npos) << result.out;
    // Falling back to the search path is a success with status 0, but the message names both
    // paths, so the user learns that the folder given was not used.
    EXPECT_NE(result.err.find("vastrel: " + plain + " is not executable; using " + other + "."),
              std::string::npos)
        << result.err;
}

// A signal that ends the program ends its dissector, and whatever that started with it, in its
// process group or in a session of its own.
TEST_F(CommandLine, EndingSignalEndsTheDissector) {
    // SIGQUIT still ends the program with a core dump, which the test does not want.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    // Only the soft limit goes to 0. The hard limit is kept because a process without privileges
    // could not raise it again, and the call after the loops needs it to put the old value back.
    const rlimit noCore{0, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The empty prefix leaves the sleeping process in the dissector's group; setsid moves it to a
    // session of its own, which a signal sent to the group does not reach.
    for (const char* const start : {"", "setsid "})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(start) + std::to_string(signal));
            // Each of the eight combinations has its own folder, as `pids` is appended to and
            // numbers left from another round would be counted. SIGINT, number 2, gives stalling2
            // and stalling2s.
            const std::string directory =
                temp.file("stalling" + std::to_string(signal) + (*start ? "s" : ""));
            // $! is the process just put in the background, so `pids` ends up with two numbers:
            // the script's and the sleeper's. The wait keeps the script alive until it is ended
            // from outside.
            writeDissector(directory, std::string(start) + "sleep 1000 &\necho $! >> '" +
                                          directory + "/pids'\nwait\n");
            Running running(VASTREL_BINARY, folder,
                            {"--tree", "--summaries", "--tshark-dir", directory, input});
            std::vector<int> pids;
            // Signalling before both numbers are there would test a program whose dissector is not
            // yet up. The loop gives it up to 1000 rounds of 10 ms, about ten seconds.
            for (int i = 0; i < 1000 && pids.size() < 2; ++i) {
                ::usleep(10000);
                pids = test::readPids(directory + "/pids");
            }
            ASSERT_EQ(pids.size(), 2u);
            ::kill(running.pid(), signal);
            const Result result = running.finish();
            // The shell's convention for an end by signal: 130 for SIGINT, 143 for SIGTERM, 129
            // for SIGHUP and 131 for SIGQUIT.
            EXPECT_EQ(result.status, 128 + signal);
            EXPECT_TRUE(test::allGone(pids));
        }
    ::setrlimit(RLIMIT_CORE, &core);
}

// A dissector that ends by itself leaves nothing it started behind, not even a process that
// left its group for a session of its own.
TEST_F(CommandLine, WhatTheDissectorStartedEndsWithIt) {
    const std::string directory = temp.file("forking");
    // No wait here, in contrast to the stalling script: the dissector prints its line and ends
    // while its sleeper would go on for 1000 seconds.
    writeDissector(directory, "setsid sleep 1000 &\necho $! >> '" + directory +
                                  "/pids'\necho '    1   0.1 x MARK'\n");
    const Result result =
        runVastrel(folder, {"--tree", "--summaries", "--tshark-dir", directory, input});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<int> pids = test::readPids(directory + "/pids");
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(test::allGone(pids, 2));
    // Should the check above have failed, this keeps the sleeper from outliving the test. For a
    // process already gone the call merely returns an error, which is ignored.
    for (const int pid : pids)
        ::kill(pid, SIGKILL);
}

// One wrong command line with what it must lead to. The status is 2 for a command line refused as
// such and 1 when reading or writing failed.
struct BadInput {
    const char* name;
    std::vector<std::string> arguments; // "IN" stands for the test capture
    int status;
    // Searched for directly behind "vastrel: ". The beginning of a message is enough; one that
    // ends with a line end here is also pinned in its last words.
    const char* message;
};

TEST_F(CommandLine, BadInputIsToldWithItsStatusAndWritesNothing) {
    {
        // The files the cases refer to by relative name; the program runs in the same folder.
        // `sub` serves twice, as a folder given for a capture and as one given for the output.
        std::ofstream(folder + "/notes.txt") << "not a capture\n";
        std::filesystem::create_directory(folder + "/sub");
        // Nothing ever writes to it: reading it would wait for ever.
        ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    }
    const std::vector<BadInput> cases{
        {"unknown option", {"--frobnicate", "--tree", "IN"}, 2, "Unknown option 'frobnicate'"},
        // The line would otherwise open the window, and there is no display.
        {"mistyped option", {"--hots", "IN"}, 2, "Unknown option 'hots'.\n"},
        {"option value missing",
         {"--output", "o.pcap", "IN", "--remove"},
         2,
         "Missing value after '--remove'"},
        {"output missing", {"--remove", "10.0.0.1", "IN"}, 2, "--remove needs --output"},
        {"output without removal", {"--output", "o.pcap", "IN"}, 2, "--output needs"},
        {"three parts",
         {"--remove", "10.0.0", "--output", "o.pcap", "IN"},
         2,
         "'10.0.0' is not an IPv4 address"},
        {"part above 255",
         {"--remove", "10.0.0.256", "--output", "o.pcap", "IN"},
         2,
         "'10.0.0.256' is not an IPv4 address"},
        {"leading zero",
         {"--remove", "10.0.0.01", "--output", "o.pcap", "IN"},
         2,
         "'10.0.0.01' is not an IPv4 address"},
        {"second address bad",
         {"--remove", "10.0.0.1", "--remove", "host", "--output", "o.pcap", "IN"},
         2,
         "'host' is not an IPv4 address"},
        {"no capture", {"--tree"}, 2, "No capture given"},
        {"keep going without a mode", {"--keep-going", "IN"}, 2, "--keep-going goes with"},
        {"a pipe for a capture",
         {"--hosts", "pipe"},
         1,
         "cannot read the capture pipe: it is a pipe; a capture must be a regular file, as it is "
         "read more than once.\n"},
        {"two modes", {"--tree", "--hosts", "IN"}, 2, "Give only one of"},
        {"missing capture",
         {"--remove", "10.0.0.1", "--output", "o.pcap", "none.pcap"},
         1,
         "cannot read the capture none.pcap"},
        {"not a capture",
         {"--remove", "10.0.0.1", "--output", "o.pcap", "notes.txt"},
         1,
         "cannot read the capture notes.txt"},
        {"a folder for a capture", {"--tree", "sub"}, 1, "cannot read the capture sub"},
        {"listing a missing capture", {"--hosts", "none.pcap"}, 1, "cannot read the capture"},
        {"output in no folder",
         {"--remove", "10.0.0.1", "--output", "no/such/o.pcap", "IN"},
         1,
         "cannot write no/such/o.pcap: No such file or directory (making a temporary file in "
         "no/such).\n"},
        {"output is a folder",
         {"--remove", "10.0.0.1", "--output", "sub", "IN"},
         1,
         "cannot write sub: Is a directory.\n"},
        {"output on a full device",
         {"--remove", "10.0.0.1", "--output", "/dev/full", "IN"},
         1,
         "cannot write /dev/full: No space left on device.\n"},
        {"picture of no size", {"--picture", "p.png", "--size", "0x10", "IN"}, 2, "--size takes"},
        {"size without picture", {"--size", "10x10", "IN"}, 2, "--size goes with --picture"},
        {"size with another mode",
         {"--size", "10x10", "--hosts", "IN"},
         2,
         "--size goes with --picture.\n"},
        {"picture in no folder",
         {"--picture", "no/such/p.png", "IN"},
         1,
         "cannot write no/such/p.png"},
        {"picture of a missing capture", {"--picture", "p.png", "none.pcap"}, 1, "cannot read"},
    };
    // Taken once the files above are made, so they belong to the state each run has to leave
    // unchanged.
    const std::set<std::string> before = folderContents();
    for (const BadInput& bad : cases) {
        SCOPED_TRACE(bad.name);
        // A copy, since the cases are constant. Only an argument that is exactly "IN" is replaced,
        // and by the full path of the capture.
        std::vector<std::string> arguments = bad.arguments;
        std::replace(arguments.begin(), arguments.end(), std::string("IN"), input);
        const Result result = runVastrel(folder, arguments);
        EXPECT_EQ(result.status, bad.status) << result.err;
        EXPECT_NE(result.err.find(std::string("vastrel: ") + bad.message), std::string::npos)
            << result.err;
        // A usage error prints nothing but its message, and a failed listing lists nothing.
        if (bad.status == 2 || arguments.front() == "--tree" || arguments.front() == "--hosts") {
            // Trace lines may appear on standard output in the cleaning and picture cases that
            // fail later, which is why those are not held to this.
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(folderContents(), before);
        // folderContents does not look into subfolders, so a temporary file left in `sub` by the
        // case that saves onto it would show only here.
        EXPECT_TRUE(std::filesystem::is_empty(folder + "/sub"));
    }
}

// The names in a folder that look like a save's temporary file.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    // The names are returned rather than a count or a yes, so a test can ask for emptiness both to
    // detect a save in progress and to see that nothing is left of it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".vastrel-"))
            names.push_back(entry.path().filename().string());
    return names;
}

// The file may be written but its folder may not. Writing in place would succeed here; the test
// demands a refusal instead, with the old content intact.
TEST_F(CommandLine, AFolderThatTakesNoTemporaryFileLeavesItsWritableFileAlone) {
    std::string skip;
    const std::optional<OtherUser> user = unprivileged(skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string readOnly = folder + "/ro";
    std::filesystem::create_directory(readOnly);
    // Written before the folder loses its write permission, as an ordinary user could not create
    // it afterwards.
    std::ofstream(readOnly + "/out.pcap") << "previous content";
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(::chmod((readOnly + "/out.pcap").c_str(), 0666), 0);
    // Both folders on the way have to let the other user pass, or the run would fail on reading
    // the capture and not on the save under test.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    const Result result =
        Running(VASTREL_BINARY, folder,
                {"--remove", "10.0.0.2", "--output", "ro/out.pcap", "in.pcap"}, user)
            .finish();
    ::chmod(readOnly.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    // The message names the folder in which the temporary file was refused, as the permissions of
    // out.pcap itself would not explain the error.
    EXPECT_NE(result.err.find("vastrel: cannot write ro/out.pcap: Permission denied (making a "
                              "temporary file in ro).\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(fileText(readOnly + "/out.pcap"), "previous content");
    EXPECT_TRUE(temporaryFiles(readOnly).empty());
}

// The ways a file reaches the disk: the cleaned capture and the picture, PNG or SVG, share
// them.
struct Writer {
    const char* name;
    std::vector<std::string> arguments; // the destination follows them, then the capture
    const char* extension;
};

const std::vector<Writer> writers{
    {"capture", {"--remove", "10.0.0.2", "--output"}, ".pcap"},
    {"PNG picture", {"--size", "40x30", "--picture"}, ".png"},
    {"SVG picture", {"--size", "40x30", "--picture"}, ".svg"},
};

Result writeWith(const Writer& writer, const std::string& folder, const std::string& destination,
                 const std::optional<OtherUser>& user = std::nullopt) {
    // The capture is named relative to the folder the program runs in, so a case with a folder of
    // its own works without a full path.
    std::vector<std::string> arguments = writer.arguments;
    arguments.push_back(destination);
    arguments.push_back("in.pcap");
    return Running(VASTREL_BINARY, folder, arguments, user).finish();
}

// Each of the three writers meets a device that swallows what it gets and one that reports no
// space. In both cases the node itself must survive, which a save that renames a new file over the
// name would break.
TEST_F(CommandLine, DevicesAreWrittenToAndNeverReplaced) {
    // Device nodes of the test's own, never those of /dev.
    struct Device {
        const char* name;
        // Together with major number 1 these are the Linux numbers of the null device, 3, and of
        // the full one, 7.
        unsigned minor;
        int status;
        const char* message;
    };
    const std::vector<Device> devices{
        {"null", 3, 0, ""},
        {"full", 7, 1, "No space left on device"},
    };
    for (const Writer& writer : writers)
        for (const Device& device : devices) {
            SCOPED_TRACE(std::string(writer.name) + " to " + device.name);
            // The extension is appended because the picture format depends on the name: null.png
            // and null.svg are the same kind of device.
            const std::string name = std::string(device.name) + writer.extension;
            const std::string path = folder + "/" + name;
            // Making a node needs a privilege ordinary users lack, so without it the test is
            // skipped and not failed.
            if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, device.minor)) != 0)
                GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
            const Result result = writeWith(writer, folder, name);
            EXPECT_EQ(result.status, device.status) << result.err;
            if (device.status != 0) {
                EXPECT_NE(result.err.find("vastrel: cannot write " + name + ": " + device.message +
                                          ".\n"),
                          std::string::npos)
                    << result.err;
            }
            struct stat status {};
            // lstat does not follow links, so a link put in the node's place would be noticed too.
            // The device number is compared as well, since another character device would pass the
            // type check alone.
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_TRUE(S_ISCHR(status.st_mode));
            EXPECT_EQ(status.st_rdev, ::makedev(1, device.minor));
            EXPECT_TRUE(temporaryFiles(folder).empty());
        }
}

TEST_F(CommandLine, ProtectedFilesAreRefusedAndDanglingLinksMakeTheirTarget) {
    // Permissions are the point of this test, so root has to hand the runs to a user whom they
    // stop.
    std::string skip;
    const std::optional<OtherUser> user = unprivileged(skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    // Anyone may create and rename in these folders. That isolates the cause: when a save is
    // refused below, it is because of the file's own mode.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::filesystem::create_directories(folder + "/real/deeper");
    ASSERT_EQ(::chmod((folder + "/real").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder + "/real/deeper").c_str(), 0777), 0);
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // The folder would let the file be replaced; the file itself says no.
        const std::string kept = std::string("kept") + writer.extension;
        std::ofstream(folder + "/" + kept) << "previous content";
        // Mode 0444 takes the write permission from its owner too, so the refusal is expected
        // whether the tests run as root, with uid 65534 doing the save, or as an ordinary user who
        // owns the file.
        ASSERT_EQ(::chmod((folder + "/" + kept).c_str(), 0444), 0);
        const Result refused = writeWith(writer, folder, kept, user);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find("vastrel: cannot write " + kept + ": Permission denied.\n"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(fileText(folder + "/" + kept), "previous content");

        // A chain of links to a file not there yet, each read from its own folder.
        const std::string link = std::string("link") + writer.extension;
        const std::string target = std::string("made") + writer.extension;
        // "real/hop" is read from the work folder and "deeper/..." from real, where the second
        // link lies. Resolving the second from the work folder would look for a folder `deeper`
        // that is not there.
        std::filesystem::create_symlink("real/hop", folder + "/" + link);
        std::filesystem::create_symlink("deeper/" + target, folder + "/real/hop");
        const Result made = writeWith(writer, folder, link);
        EXPECT_EQ(made.status, 0) << made.err;
        // Both links must still be links: the new file belongs at the end of the chain, not in
        // place of one of its steps.
        EXPECT_TRUE(std::filesystem::is_symlink(folder + "/" + link));
        EXPECT_TRUE(std::filesystem::is_symlink(folder + "/real/hop"));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/real/deeper/" + target));
        EXPECT_GT(test::readFile(folder + "/real/deeper/" + target).size(), 16u);
        // The next writer creates a link of this name again, which would fail if it were still
        // there. The other names carry the writer's extension and do not collide.
        std::filesystem::remove(folder + "/real/hop");
        EXPECT_TRUE(temporaryFiles(folder).empty());
    }
}

// What the kernel protects in shared folders (fs.protected_symlinks, fs.protected_regular) is
// protected from a save too, which follows links and renames by itself: in a sticky
// world-writable folder, a link is followed, and a regular file replaced, only when its owner
// is the folder's or the user's, at every link of a chain.
TEST_F(CommandLine, AnotherUsersLinksAndFilesInASharedFolderAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving links and files to other users needs root";
    std::string skip;
    const std::optional<OtherUser> nobody = unprivileged(skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // Neither root nor uid 65534. Ownership is given by number, so no account has to exist for it.
    constexpr uid_t stranger = 12345;
    const auto linkTo = [](const std::string& target, const std::string& path, uid_t owner) {
        std::filesystem::create_symlink(target, path);
        // lchown changes the owner of the link, where chown would follow it and change the target.
        // An assertion inside a lambda returns from the lambda only, and the case then still runs.
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << std::strerror(errno);
    };
    const auto fileOf = [](const std::string& path, uid_t owner) {
        std::ofstream(path) << "previous content";
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << std::strerror(errno);
        // Anyone may write the file, so its mode cannot be the reason for a refusal; what is left
        // is who owns it.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    };
    const std::string link = "refusing to follow a link another user owns in a shared folder";
    const std::string file = "refusing to replace a file another user owns in a shared folder";
    // `make` prepares one arrangement in a fresh folder. Exactly one of `refusal` and `written` is
    // filled in, and which of them is empty decides what is checked after the run.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make; // given the case's folder
        std::string destination;
        bool asNobody;
        std::string refusal; // empty: saved into `written`
        std::string written;
    };
    const Case cases[] = {
        {"another user's link to root's file",
         [&](const std::string& d) { linkTo("../secret.pcap", d + "/shared/out.pcap", stranger); },
         "shared/out.pcap", false, link, ""},
        {"another user's dangling link",
         [&](const std::string& d) { linkTo("../made.pcap", d + "/shared/out.pcap", stranger); },
         "shared/out.pcap", false, link, ""},
        {"another user's link behind root's own",
         [&](const std::string& d) {
             // The first link is root's own and may be followed; the second belongs to the
             // stranger. Checking only the link named on the command line would let this case
             // through to secret.pcap.
             linkTo("../secret.pcap", d + "/shared/hop", stranger);
             linkTo("hop", d + "/shared/out.pcap", 0);
         },
         "shared/out.pcap", false, link, ""},
        {"another user's file",
         [&](const std::string& d) { fileOf(d + "/shared/out.pcap", stranger); }, "shared/out.pcap",
         false, file, ""},
        {"another user's file, for a third user",
         [&](const std::string& d) { fileOf(d + "/shared/out.pcap", stranger); }, "shared/out.pcap",
         true, file, ""},
        {"the folder owner's link",
         [&](const std::string& d) { linkTo("../secret.pcap", d + "/shared/out.pcap", 0); },
         "shared/out.pcap", false, "", "secret.pcap"},
        {"another user's link in a folder that is not sticky",
         [&](const std::string& d) { linkTo("../secret.pcap", d + "/open/out.pcap", stranger); },
         "open/out.pcap", false, "", "secret.pcap"},
        {"the user's own link, for that user",
         [&](const std::string& d) {
             // The target lies in `open` because uid 65534 may create files there. The case's own
             // folder belongs to root, so a save beside secret.pcap would fail for that reason
             // instead.
             fileOf(d + "/open/target.pcap", 65534);
             linkTo("../open/target.pcap", d + "/shared/out.pcap", 65534);
         },
         "shared/out.pcap", true, "", "open/target.pcap"},
        {"the user's own file, for that user",
         [&](const std::string& d) { fileOf(d + "/shared/out.pcap", 65534); }, "shared/out.pcap",
         true, "", "shared/out.pcap"},
    };
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases are numbered from 1 and never share a folder, so links and files of one cannot
        // influence the next.
        const std::string d = folder + "/" + std::to_string(++index);
        std::filesystem::create_directories(d + "/shared");
        std::filesystem::create_directories(d + "/open");
        // The leading 1 is the sticky bit, which with write permission for all makes the folder a
        // shared one like /tmp. `open` differs in that bit alone, so the pair shows that the rule
        // depends on it.
        ASSERT_EQ(::chmod((d + "/shared").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((d + "/open").c_str(), 0777), 0);
        std::filesystem::copy_file(input, d + "/in.pcap");
        std::ofstream(d + "/secret.pcap") << "root's secret";
        // Only root can read or write it, so a changed content means that root's run was led there
        // by a link.
        ASSERT_EQ(::chmod((d + "/secret.pcap").c_str(), 0600), 0);
        c.make(d);

        const Result result =
            Running(VASTREL_BINARY, d,
                    {"--remove", "10.0.0.3", "--output", c.destination, "in.pcap"},
                    c.asNobody ? nobody : std::nullopt)
                .finish();
        if (c.refusal.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            // Read back from where the chain of links ends, not from the destination as given.
            // Removing C leaves the records between A, B, D, E and 0.0.0.0.
            EXPECT_EQ(test::readPcap(d + "/" + c.written), kept({C}));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("vastrel: cannot write " + c.destination + ": " + c.refusal +
                                      ".\n"),
                      std::string::npos)
                << result.err;
            // The dangling link of the second case points here; following it would have made the
            // file.
            EXPECT_FALSE(std::filesystem::exists(d + "/made.pcap"));
            // symlink_status looks at the name itself, so this is true only where a file and not a
            // link was put there. Its content must be the old one after a refusal.
            if (std::filesystem::is_regular_file(
                    std::filesystem::symlink_status(d + "/shared/out.pcap"))) {
                EXPECT_EQ(fileText(d + "/shared/out.pcap"), "previous content");
            }
        }
        // In two cases saving into secret.pcap through a permitted link is the expected result,
        // and there the content has rightly changed.
        if (c.written != "secret.pcap") {
            EXPECT_EQ(fileText(d + "/secret.pcap"), "root's secret");
        }
        for (const char* const sub : {"", "/shared", "/open"})
            EXPECT_TRUE(temporaryFiles(d + sub).empty()) << sub;
    }
}

// A path that reaches a pipe already open (/dev/fd/N, /dev/stdout, a shell's >(...)) is
// written into: the text of its link ("pipe:[N]") names no folder for a temporary file.
TEST_F(CommandLine, PathsThatReachAnOpenPipeAreWrittenInto) {
    for (const Writer& writer : writers)
        for (const std::string form : {"/dev/fd/", "/proc/self/fd/", "link"}) {
            SCOPED_TRACE(std::string(writer.name) + " through " + form);
            int ends[2] = {-1, -1};
            ASSERT_EQ(::pipe(ends), 0);
            // The reading end closes when the program is started, so the test holds the only
            // reader. The writing end is left without the flag, since the program has to find it
            // under its number.
            ASSERT_EQ(::fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
            // The program inherits the writing end under the same number.
            std::string destination = form + std::to_string(ends[1]);
            if (form == "link") {
                // The link gets a name with the writer's extension, so here an SVG picture can be
                // asked for. A path such as /dev/fd/5 has none, and the picture comes out as PNG.
                destination = std::string("pipe") + writer.extension;
                std::filesystem::create_symlink("/dev/fd/" + std::to_string(ends[1]),
                                                folder + "/" + destination);
            }
            // Small enough for the pipe to hold it all until the program ends.
            const Result result = writeWith(writer, folder, destination);
            ::close(ends[1]);
            // The test's own writing end is closed by now and the program has ended, so read
            // returns 0 after the last byte. With a writer left open it would wait for more.
            std::string written;
            std::array<char, 4096> buffer{};
            for (ssize_t got; (got = ::read(ends[0], buffer.data(), buffer.size())) > 0;)
                written.append(buffer.data(), static_cast<std::size_t>(got));
            ::close(ends[0]);
            EXPECT_EQ(result.status, 0) << result.err;
            // A picture is SVG only under a name that says so.
            const std::string beginning = writer.extension == std::string(".pcap")
                                              ? "\xD4\xC3\xB2\xA1"
                                          : destination.ends_with(".svg") ? "<?xml"
                                                                          : "\x89PNG";
            // The four bytes for the capture are the pcap magic number for microsecond times in
            // little-endian order; 89 followed by PNG begins each PNG file.
            EXPECT_TRUE(written.starts_with(beginning)) << written.substr(0, 16);
            EXPECT_TRUE(temporaryFiles(folder).empty());
        }
}

// A replaced file's extended attributes go to the new file; one that cannot (here one the user
// may not even read) is named in a warning, and the save goes through.
TEST_F(CommandLine, ExtendedAttributesThatCannotBeKeptAreNamed) {
    std::string skip;
    const std::optional<OtherUser> user = unprivileged(skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string out = folder + "/out.pcap";
    std::ofstream(out) << "previous content";
    const std::string note = "cleaned for the audit";
    // Set while the file can still be written by the test; the restrictive mode follows. A
    // filesystem without user attributes cannot show the effect, so the test is skipped there.
    if (::setxattr(out.c_str(), "user.comment", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "this filesystem takes no user attributes: " << std::strerror(errno);
    // Writable, not readable, by whoever runs the program.
    ASSERT_EQ(::chmod(out.c_str(), user ? 0622 : 0200), 0);
    // The save makes its temporary file beside the old one and renames it, for which the user
    // needs write permission in the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

    const Result result = Running(VASTREL_BINARY, folder,
                                  {"--remove", "10.0.0.2", "--output", "out.pcap", "in.pcap"}, user)
                              .finish();
    EXPECT_EQ(result.status, 0) << result.err;
    // Reading a user attribute needs read permission on the file, which the mode above withholds.
    // The attribute is lost, its name and the reason are told, and the status stays 0.
    EXPECT_NE(result.err.find("vastrel: warning: out.pcap loses extended attributes the new file "
                              "could not take: user.comment (Permission denied).\n"),
              std::string::npos)
        << result.err;
    // A save that carried the old mode over would leave a file its owner cannot read, so it is
    // opened up before being read back.
    ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
    EXPECT_EQ(test::readPcap(out), kept({B}));
}

TEST_F(CommandLine, AnOutputPipeClosedEarlyIsAWriteError) {
    // More than a pipe holds, so that the save is still writing when the reader goes.
    const std::string large = folder + "/large.pcap";
    // 200 packets with 1400 bytes of data each make more than 280,000 bytes, while a pipe on Linux
    // holds 65,536 by default.
    ASSERT_TRUE(
        test::writePcap(large, std::vector<Record>(200, {test::tcpPacket(A, 1000, B, 80, 1400)})));
    const std::string pipe = folder + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open before the program, so that its opening does not wait for a reader.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    Running run(VASTREL_BINARY, folder, {"--remove", "10.0.0.9", "--output", "pipe", "large.pcap"});
    // Waits up to 20 seconds for the first bytes. Closing the reader only then makes sure that the
    // program has opened the pipe and is in the middle of the save.
    pollfd waiting{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 20000), 1);
    ::close(reader);
    const Result result = run.finish();
    // An ordinary write error. Had the signal for a broken pipe ended the program, the status
    // would be 141, 128 plus 13, and there would be no message.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("vastrel: cannot write pipe: Broken pipe.\n"), std::string::npos)
        << result.err;
}

TEST_F(CommandLine, SavingOverAHardLinkWarnsAndLeavesTheOtherNameAlone) {
    std::ofstream(folder + "/out.pcap") << "previous content";
    // Both names lead to one file. Replacing out.pcap by renaming detaches it from the other name,
    // which is what the warning is about.
    std::filesystem::create_hard_link(folder + "/out.pcap", folder + "/other.pcap");

    const Result result =
        runVastrel(folder, {"--remove", "10.0.0.2", "--output", "out.pcap", "in.pcap"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("vastrel: warning: out.pcap was one of 2 hard links"),
              std::string::npos)
        << result.err;
    // Had the save written into the existing file, this name would show the new content.
    EXPECT_EQ(fileText(folder + "/other.pcap"), "previous content");
    EXPECT_FALSE(test::readPcap(folder + "/out.pcap").empty());
}

TEST_F(CommandLine, TerminatedWhileSavingLeavesNoTemporaryFile) {
    // Large enough that the save lasts well beyond the moment its temporary file shows.
    const std::string large = folder + "/large.pcap";
    const Record record{test::tcpPacket(A, 1000, B, 80, 1000)};
    ASSERT_TRUE(test::writePcap(large, {record}));
    {
        // The last 16 bytes of header plus the packet's bytes are one complete record. Appending
        // copies of it keeps the file valid, as a pcap file is one file header followed by
        // records.
        const Bytes whole = test::readFile(large);
        const std::string one(whole.end() - static_cast<std::ptrdiff_t>(16 + record.bytes.size()),
                              whole.end());
        std::string many;
        // 1000 copies written 150 times, with the one already there, make 150,001 records. At 1070
        // bytes each that is about 160 MB.
        for (int i = 0; i < 1000; ++i)
            many += one;
        std::ofstream out(large, std::ios::binary | std::ios::app);
        for (int i = 0; i < 150; ++i)
            out << many;
    }
    std::ofstream(folder + "/out.pcap") << "previous content";

    Running run(VASTREL_BINARY, folder,
                {"--remove", "10.0.0.9", "--output", "out.pcap", "large.pcap"});
    // Tells a save that was caught from one that finished first. In the second case the checks
    // below would prove nothing, so the assertion stops the test.
    bool interrupted = false;
    while (!run.hasEnded()) {
        // The temporary file appearing is the sign that the save is under way. It is looked for
        // about every 200 microseconds, as the time between its creation and the final rename is
        // limited.
        if (!temporaryFiles(folder).empty()) {
            ::kill(run.pid(), SIGTERM);
            interrupted = true;
            break;
        }
        ::usleep(200);
    }
    const Result result = run.finish();
    ASSERT_TRUE(interrupted) << "the save ended before it could be interrupted: " << result.err;
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(temporaryFiles(folder).empty());
    // The old file is replaced only at the end of a save, so an interrupted one leaves it as it
    // was.
    EXPECT_EQ(fileText(folder + "/out.pcap"), "previous content");
}

TEST_F(CommandLine, FileNamesThatAreNotUtf8AreKeptByteForByte) {
    // Hides the fixture's `input`, so the original capture is named by its full path below.
    const std::string input = "capture-\xE9t\xE9.pcap"; // Latin-1, not UTF-8
    const std::string output = "sortie-\xE9\xFF\xC3.pcap";
    std::filesystem::copy_file(folder + "/in.pcap", folder + "/" + input);
    const Result result = runVastrel(folder, {"--remove", "10.0.0.2", "--output", output, input});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::readPcap(folder + "/" + output), kept({B}));
    // Comparing the whole folder shows more than that the output exists: a name converted on the
    // way, with replacement characters for instance, would appear as an extra entry.
    EXPECT_EQ(folderContents(), (std::set<std::string>{"in.pcap", input, output}));
    EXPECT_NE(result.out.find("Sauvegarde : " + output + "\n"), std::string::npos);
}

// A kept exchange whose payload names 10.0.0.2 as text, and the exchange of 10.0.0.2 itself.
std::vector<Record> remnantRecords() {
    const std::string text = "GET / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.2\r\n";
    // A TCP header of 20 bytes: source port 0x9C40, which is 40000, destination port 80, sequence
    // number 1. 0x50 gives a header length of five 32-bit words and 0x18 sets PSH and ACK.
    // Checksum and urgent pointer are 0.
    Bytes transport = {0x9C, 0x40, 0,    80,   0,    0,    0, 1, 0, 0,
                       0,    0,    0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0};
    transport.insert(transport.end(), text.begin(), text.end());
    // Record 1 goes with its host. Record 2, between C and D, is kept and still carries the
    // address in its payload. Record 3 is an ordinary one between the same two.
    return {{test::tcpPacket(A, 1000, B, 80, 10)},
            {test::ipv4Packet(C, D, 6, transport)},
            {test::tcpPacket(C, 1000, D, 80, 10)}};
}

TEST_F(CommandLine, TheCheckAfterSavingTellsWhatRemainsAndStrictExitsWithThree) {
    ASSERT_TRUE(test::writePcap(folder + "/leaky.pcap", remnantRecords()));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // Whether the remnant must be reported. It is compared in both directions, so a report
        // where none belongs fails too.
        bool told;
    };
    const std::vector<Case> cases = {
        {{"--remove", "10.0.0.2", "--output", "out.pcap", "leaky.pcap"}, 0, true},
        {{"--strict", "--remove", "10.0.0.2", "--output", "out.pcap", "leaky.pcap"}, 3, true},
        {{"--strict", "--remove", "10.0.0.1", "--output", "out.pcap", "leaky.pcap"}, 0, false},
        {{"--strict", "--remove", "10.0.0.2/32", "--output", "out.pcap", "leaky.pcap"}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
        // Without this the file of the previous case would satisfy the check that a new one was
        // made.
        std::filesystem::remove(folder + "/out.pcap");
        const Result result = runVastrel(folder, c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        // The file is saved in each case: status 3 reports on the result and does not withhold it.
        EXPECT_TRUE(std::filesystem::exists(folder + "/out.pcap"));
        // The kept record is the first of the saved file, the second of the capture.
        EXPECT_EQ(result.err.find("vastrel: 10.0.0.2: still in 1 saved record (record 1 of "
                                  "out.pcap), in the payload, as dotted text") != std::string::npos,
                  c.told)
            << result.err;
    }
    const Result found =
        runVastrel(folder, {"--strict", "--find", "10.0.0.2", "10.0.0.9", "leaky.pcap"});
    EXPECT_EQ(found.status, 3) << found.err;
    // Every host of the capture shares one pair of Ethernet addresses: told after the finding.
    EXPECT_TRUE(found.out.starts_with("10.0.0.2: source or destination of 1 record (frame 1); "
                                      "also in 1 other record (frame 2), in the payload, as "
                                      "dotted text; its Ethernet address "))
        << found.out;
    EXPECT_TRUE(found.out.ends_with("\n10.0.0.9: in no record\n")) << found.out;
    // A host's own records are a finding too: the capture still holds it.
    const Result own = runVastrel(folder, {"--strict", "--find", "10.0.0.4", "leaky.pcap"});
    EXPECT_EQ(own.status, 3) << own.err;
    // D is an end of records 2 and 3, and no other record mentions it.
    EXPECT_TRUE(own.out.starts_with(
        "10.0.0.4: source or destination of 2 records (frames 2, 3); in no other record"))
        << own.out;
}

// 10.0.0.4's Ethernet addresses are those of every kept host's frames too: they are named as
// shared, though nothing else is found, and are no finding for --strict.
TEST_F(CommandLine, ASharedEthernetAddressIsNamedThoughNothingElseIsFound) {
    const Result result =
        runVastrel(folder, {"--strict", "--remove", "10.0.0.4", "--output", "out.pcap", "in.pcap"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("vastrel: 10.0.0.4: nowhere in the saved records; its Ethernet "
                              "address "),
              std::string::npos)
        << result.err;
    for (const char* const mac : {"00:11:22:33:44:55", "00:66:77:88:99:aa"})
        EXPECT_NE(result.err.find(std::string(mac) + " is also a kept host's, not looked for"),
                  std::string::npos)
            << result.err;
    // Looking for an address that kept hosts also use would report their own frames, so no "still
    // carries" may appear.
    EXPECT_EQ(result.err.find("still carries"), std::string::npos) << result.err;
}

// "-" is a file like any other, also for the dissector, which would read standard input.
TEST_F(CommandLine, ACaptureNamedDashIsAFileForTheDissectorToo) {
    // The capture gets the very name that many programs take for standard input.
    std::filesystem::copy_file(input, folder + "/-");
    const Result result = runVastrel(folder, {"--tree", "--summaries", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The dissector's own summary, with its arrow, for the first frame.
    EXPECT_NE(result.out.find("\n    1: TCP 54 1025 \xE2\x86\x92 80 "), std::string::npos)
        << result.out;
}

// Without a display the window says so in one line, and how to do without it, with status 1;
// a display that the toolkit cannot reach (none for its platform here) ends the same way.
TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoInOneLine) {
    const struct {
        std::vector<std::string> arguments;
        const char* lastLine;
    } cases[] = {
        {{},
         "vastrel: no display found for the window (DISPLAY is not set); without one, use the "
         "command line: vastrel --help lists what it does."},
        {{"in.pcap"},
         "vastrel: no display found for the window (DISPLAY is not set); without "
         "one, use the command line: vastrel --help lists what it does."},
        {{"-platform", "xcb", "in.pcap"},
         "vastrel: the window cannot start: the toolkit reached no display (see above); without "
         "one, use the command line: vastrel --help lists what it does."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.front());
        const Result result = runVastrel(folder, c.arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        const std::vector<std::string> lines = linesOf(result.err);
        // back() on an empty vector is undefined, so an empty standard error has to stop the test
        // here.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine) << result.err;
        // With -platform xcb the toolkit may write lines of its own before the program's, so there
        // only the last line is pinned.
        if (c.arguments.empty() || c.arguments.front() != "-platform") {
            EXPECT_EQ(lines.size(), 1u) << result.err;
        }
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CommandLine, RemovalListsReadInOrderAndABadLineIsAUsageError) {
    {
        // The inner block closes the list, and with that writes it out, before the program reads
        // it.
        std::ofstream list(folder + "/list.txt");
        list << "# hosts to drop\n10.0.0.3\n\n10.0.0.0/31 # the first pair\n";
    }
    const Result result = runVastrel(folder, {"--remove", "10.0.0.4", "--remove-from", "list.txt",
                                              "--output", "out.pcap", "in.pcap"});
    EXPECT_EQ(result.status, 0) << result.err;
    // With D from the command line and A and C from the list removed, only the tenth record
    // remains, from E to B.
    EXPECT_EQ(test::readPcap(folder + "/out.pcap"), kept({A, C, D}));
    {
        std::ofstream list(folder + "/bad.txt");
        // A /16 leaves the last two numbers free, and here they are 0.1 instead of 0.0. The valid
        // first line shows that the message counts lines and that one bad line stops the whole
        // run.
        list << "10.0.0.3\n10.1.0.1/16\n";
    }
    const Result bad =
        runVastrel(folder, {"--remove-from", "bad.txt", "--output", "other.pcap", "in.pcap"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.txt:2: '10.1.0.1/16' has bits set past its /16 prefix"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/other.pcap"));
}

TEST_F(CommandLine, DamagedCapturesFailUnlessAskedToKeepGoing) {
    const std::vector<std::pair<test::Damage, const char*>> damages = {
        {test::Damage::cutRecordHeader, "cut record header"},
        {test::Damage::cutData, "cut data"},
        {test::Damage::caplen70000, "caplen 70,000"},
        {test::Damage::badPcapngBlock, "bad pcapng block"},
    };
    std::vector<Bytes> packets;
    // Packets with an even index go to C and those with an odd one to B, so removing B takes every
    // second packet wherever the damage falls.
    for (int i = 0; i < 1000; ++i)
        packets.push_back(test::tcpPacket(A, 1000, i % 2 ? B : C, 80, 10));
    for (const auto& [damage, name] : damages) {
        SCOPED_TRACE(name);
        // The number of whole packets before the damage, against which the program's messages and
        // the saved file are measured.
        const std::size_t readable =
            test::writeDamagedCapture(folder + "/damaged", damage, packets);
        ASSERT_GT(readable, 0u);
        const std::string cleaning[] = {"--remove", "10.0.0.2", "--output", "out.pcap", "damaged"};

        Result result = runVastrel(folder, {std::begin(cleaning), std::end(cleaning)});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("vastrel: cannot read the capture damaged: read error after " +
                                  std::to_string(readable) + " packets: "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(". --keep-going works on the packets read before it.\n"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder + "/out.pcap"));
        // The trace line says it too, before the message.
        EXPECT_NE(result.out.find("read error after " + std::to_string(readable) + " packets: "),
                  std::string::npos);

        result = runVastrel(folder, {"--hosts", "damaged"});
        EXPECT_EQ(result.status, 1);
        // A listing of the hosts read so far could pass for complete, so nothing is printed.
        EXPECT_EQ(result.out, "");

        std::vector<std::string> keepGoing(std::begin(cleaning), std::end(cleaning));
        keepGoing.insert(keepGoing.begin(), "--keep-going");
        result = runVastrel(folder, keepGoing);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("vastrel: warning: the capture damaged is damaged: read error "
                                  "after " +
                                  std::to_string(readable) + " packets: "),
                  std::string::npos)
            << result.err;
        // The first packet goes to C and stays, so half of an even number survives: 500 readable
        // packets leave 250. An odd number would leave one more than the division gives, so the
        // damaged captures have to keep this count even.
        EXPECT_NE(result.err.find("vastrel: " + std::to_string(readable / 2) + " frames saved; "),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(test::readPcap(folder + "/out.pcap").size(), readable / 2);
        // The next damage begins with a run that must leave no output, which a file from this
        // round would spoil.
        std::filesystem::remove(folder + "/out.pcap");
    }

    // A dissector stops at the same damage with a status of its own (tshark's 2): no failure.
    const std::string dissectorDir = temp.file("damaged-dissector");
    std::filesystem::create_directory(dissectorDir);
    std::ofstream(dissectorDir + "/tshark")
        << "#!/bin/sh\necho '    1   0.000000 10.0.0.1 -> 10.0.0.3 TCP 64 frame one'\nexit 2\n";
    std::filesystem::permissions(dissectorDir + "/tshark", std::filesystem::perms::owner_all);
    // `damaged` is still the file from the last round of the loop. The same status 2 that fails a
    // run on a good capture is accepted here, because --keep-going is given and the capture itself
    // is damaged.
    const Result summarised = runVastrel(
        folder, {"--keep-going", "--tree", "--summaries", "--tshark-dir", dissectorDir, "damaged"});
    EXPECT_EQ(summarised.status, 0) << summarised.err;
    EXPECT_NE(summarised.out.find("1: TCP 64 frame one"), std::string::npos) << summarised.out;
}

// A shell line run in the folder that ends with the program, `vastrel` standing for the built
// program; its standard error and exit status are read back.
Result runPipeline(const std::string& folder, const std::string& line) {
    std::string command = line;
    // The space behind the name is part of the search, so a path or file name that merely contains
    // the word is left alone. Only the seven letters are replaced, and the space stays.
    for (std::size_t at = 0; (at = command.find("vastrel ", at)) != std::string::npos;) {
        command.replace(at, 7, VASTREL_BINARY);
        // Moves on behind the inserted path, so the search does not look into it; a path with the
        // word and a space in it would otherwise be replaced again and again.
        at += std::strlen(VASTREL_BINARY);
    }
    // The redirection is appended to the line, so it belongs to the last command, and $? is that
    // command's status too. Both files go to the parent folder, where they do not mix with the
    // files under test.
    const std::string script = "cd '" + folder + "' && " + command +
                               " 2>../pipeline-err.txt; echo $? >../pipeline-status.txt";
    Result result;
    // The last command of the script is the echo, so 0 says that the shell ran to its end, not
    // that the program succeeded.
    EXPECT_EQ(std::system(script.c_str()), 0) << script;
    result.status = std::stoi(fileText(folder + "/../pipeline-status.txt"));
    result.err = fileText(folder + "/../pipeline-err.txt");
    // `out` stays empty: the line itself says where standard output goes, and the tests read that
    // file.
    return result;
}

TEST_F(CommandLine, StandardInputAndOutputCarryTheCaptureAndStandardErrorTheRest) {
    const Result fromFile =
        runVastrel(folder, {"--remove", "10.0.0.2", "--output", "file.pcap", "in.pcap"});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // The reference for the runs below. It names neither the input nor the output, so it can be
    // compared whole whichever way the capture came in.
    const std::string report = fromFile.err;

    // In from a pipe, out to a file: the same file, lines and report.
    Result result =
        runPipeline(folder, "cat in.pcap | vastrel --remove 10.0.0.2 --output file.pcap - "
                            ">out.txt");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, report);
    EXPECT_EQ(fileText(folder + "/out.txt"), fromFile.out);
    EXPECT_EQ(test::readPcap(folder + "/file.pcap"), kept({B}));

    // Out through a pipe: the trace lines go to standard error before the report, and the
    // check reads the capture again.
    const std::string saved = fileText(folder + "/file.pcap");
    result = runPipeline(folder, "vastrel --remove 10.0.0.2 --output - in.pcap >piped.pcap");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fileText(folder + "/piped.pcap"), saved);
    std::string expected = fromFile.out;
    // 22 is the length of "Sauvegarde : file.pcap". The save line is the only trace line that
    // depends on the destination.
    expected.replace(expected.find("Sauvegarde : file.pcap"), 22, "Sauvegarde : -");
    EXPECT_EQ(result.err, expected + report);

    // Both: nothing can be read again, so the check does not run, which --strict fails. The
    // save's line stays; the check's (10.0.0.2's Ethernet addresses, named as shared) does not.
    const std::string saveLine = report.substr(0, report.find('\n') + 1);
    for (const bool strict : {false, true}) {
        result = runPipeline(folder, std::string("cat in.pcap | vastrel --remove 10.0.0.2 ") +
                                         (strict ? "--strict " : "") + "--output - - >piped.pcap");
        // The saved bytes are the same with and without the check, and with --strict too.
        EXPECT_EQ(fileText(folder + "/piped.pcap"), saved);
        EXPECT_NE(result.err.find(saveLine + "vastrel: the saved records were not checked for the "
                                             "removed hosts: neither the capture nor the saved "
                                             "file can be read again.\n"),
                  std::string::npos)
            << result.err;
        // Status 1 and not 3: the check found nothing because it did not run, and --strict does
        // not take that for a pass.
        EXPECT_EQ(result.status, strict ? 1 : 0);
    }

    // pcapng through a pipe; the hosts too.
    std::vector<test::PcapngPacket> pcapng;
    // The same packets with their times as one number of microseconds, so that index 3 gives
    // 1700000003003017. The refused ones are included, as they are in the pcap file.
    for (const Packet& packet : packets)
        pcapng.push_back({0,
                          std::uint64_t{packet.record.seconds} * 1000000 + packet.record.fraction,
                          packet.record.bytes});
    ASSERT_TRUE(test::writePcapng(folder + "/in.pcapng", {{}}, pcapng));
    result = runPipeline(folder, "cat in.pcapng | vastrel --remove 10.0.0.2 --output - - "
                                 ">ng.pcap");
    EXPECT_EQ(result.status, 0) << result.err;
    // Saved in nanoseconds: a pipe is not read twice to learn whether microseconds would do.
    EXPECT_EQ(fileText(folder + "/ng.pcap").substr(0, 4), "\x4D\x3C\xB2\xA1");
    // Another format in and another precision out must not change which records are kept, nor
    // their order.
    EXPECT_EQ(test::readPcap(folder + "/ng.pcap"), kept({B}));
    result = runPipeline(folder, "cat in.pcapng | vastrel --hosts - >hosts.txt");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fileText(folder + "/hosts.txt"), runVastrel(folder, {"--hosts", "in.pcap"}).out);

    // The dissector needs a file it can read again.
    result = runVastrel(folder, {"--remove", "10.0.0.2", "--summaries", "--output", "o.pcap", "-"});
    // Refused as a usage error before any cleaning, since the dissector would need the same input
    // a second time.
    EXPECT_EQ(result.status, 2);
    // Nobody writes into this pipe, so a run that tried to read it before refusing would hang.
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    result =
        runVastrel(folder, {"--remove", "10.0.0.2", "--summaries", "--output", "o.pcap", "fifo"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vastrel: --summaries needs the capture in a regular file: the dissector "
                          "reads it again, and fifo is read once.\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/o.pcap"));
}

TEST_F(CommandLine, ACaptureCutShortInAPipeIsDamaged) {
    std::vector<Record> records;
    for (int i = 0; i < 100; ++i)
        records.push_back({test::tcpPacket(A, 1000, i % 2 ? B : C, 80, 10)});
    ASSERT_TRUE(test::writePcap(folder + "/long.pcap", records));
    // Cut inside the 51st record's data: 50 records whole.
    const std::size_t recordSize = 16 + records[0].bytes.size();
    // 24 bytes of file header, 50 records of 80 bytes, then 20 more: the 16 of a record header and
    // 4 of its data. That is 4044 bytes.
    const std::string cut = "head -c " + std::to_string(24 + 50 * recordSize + 20) + " long.pcap";

    Result result =
        runPipeline(folder, cut + " | vastrel --remove 10.0.0.2 --output out.pcap - >trace.txt");
    // The status is the program's, as it is the last command in the pipeline.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("vastrel: cannot read the capture -: read error after 50 packets: "),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/out.pcap"));

    result = runPipeline(folder, cut + " | vastrel --keep-going --remove 10.0.0.2 --output - - "
                                       ">out.pcap");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("vastrel: 25 frames saved; "), std::string::npos) << result.err;
    // Of the 50 whole packets those with an even index go to C, so 25 stay and 25 go with B.
    EXPECT_EQ(test::readPcap(folder + "/out.pcap").size(), 25u);
}

// A merge of captures of different snapshot lengths is beyond libpcap, not damaged.
TEST_F(CommandLine, MixedPcapngInterfacesAreNotCalledDamaged) {
    const Bytes packet = test::tcpPacket(A, 1000, B, 80, 10);
    // The first interface keeps the default snapshot length and the second has 2000, with one
    // packet on each. Reading stops where the second interface comes into play, hence one packet
    // read.
    ASSERT_TRUE(test::writePcapng(folder + "/merged.pcapng", {{}, {.snapLength = 2000}},
                                  {{0, 1, packet}, {1, 2, packet}}));
    const Result result = runVastrel(
        folder, {"--keep-going", "--remove", "10.0.0.3", "--output", "out.pcap", "merged.pcapng"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("vastrel: warning: the capture merged.pcapng mixes interfaces of "
                              "different link types or snapshot lengths, which libpcap cannot "
                              "read: read error after 1 packets: "),
              std::string::npos)
        << result.err;
    // The other warning for a read error calls the capture damaged. This file is well formed, so
    // that word must not appear.
    EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
    EXPECT_EQ(test::readPcap(folder + "/out.pcap").size(), 1u);
}

TEST_F(CommandLine, AnUnsupportedLinkTypeIsToldAndNothingIsSaved) {
    // Only the link type in the file header is unusual; the packet itself is a normal one. The
    // refusal therefore comes from the header and not from the content.
    ASSERT_TRUE(test::writePcap(folder + "/wifi.pcap", {{test::tcpPacket(A, 1, B, 2, 3)}}, false,
                                262144, static_cast<test::LinkType>(105)));
    const Result result =
        runVastrel(folder, {"--remove", "10.0.0.2", "--output", "out.pcap", "wifi.pcap"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vastrel: cannot read the capture wifi.pcap: the link type 105 "
                          "(IEEE802_11) is not supported.\n");
    // The trace gives the reason as its first line, without the program's name or the file's.
    EXPECT_EQ(linesOf(result.out).front(), "the link type 105 (IEEE802_11) is not supported");
    EXPECT_FALSE(std::filesystem::exists(folder + "/out.pcap"));
}

TEST_F(CommandLine, ManyCapturesCleanIntoADirectoryEachAsAloneWithItsLinesTogether) {
    // Captures of different lengths, so that they end at different times; one damaged, one
    // missing.
    std::vector<std::string> names;
    for (int n = 0; n < 6; ++n) {
        std::vector<Record> records;
        // Removing B and E leaves the packets with an even index that is not a multiple of 3. In
        // the first capture, with 200 packets, that is 100 less 34, so 66.
        for (int i = 0; i < 200 * (n + 1); ++i)
            records.push_back({test::tcpPacket(i % 3 ? A : E, 1000, i % 2 ? B : C, 80, 10 * n)});
        names.push_back("c" + std::to_string(n) + ".pcap");
        ASSERT_TRUE(test::writePcap(folder + "/" + names.back(), records));
    }
    std::vector<Bytes> damagedPackets(300, test::tcpPacket(A, 1000, B, 80, 10));
    ASSERT_GT(
        test::writeDamagedCapture(folder + "/damaged.pcap", test::Damage::cutData, damagedPackets),
        0u);
    std::filesystem::create_directory(folder + "/clean");
    std::vector<std::string> arguments{"--remove",    "10.0.0.2",     "--remove",
                                       "192.168.7.9", "--output-dir", "clean"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    // Both bad captures come last, after six good ones, which makes the eight of the closing
    // message.
    arguments.insert(arguments.end(), {"damaged.pcap", "missing.pcap"});
    const Result many = runVastrel(folder, arguments);
    EXPECT_EQ(many.status, 1);
    EXPECT_TRUE(
        many.err.ends_with("vastrel: 2 of 8 captures failed: damaged.pcap, missing.pcap.\n"))
        << many.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/clean/damaged.pcap"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/clean/missing.pcap"));

    // Each capture as cleaned alone: the same bytes, and its trace lines and reports in one
    // piece each.
    std::filesystem::rename(folder + "/clean", folder + "/many");
    // The first results were moved aside so that the single runs can save under the same path.
    // Trace and reports name that path, so another folder would make them differ.
    std::filesystem::create_directory(folder + "/clean");
    // `told` starts with the length of the closing line, which belongs to no single capture.
    std::size_t traced = 0, told = many.err.size() - many.err.rfind("vastrel: 2 of 8");
    names.insert(names.end(), {"damaged.pcap", "missing.pcap"});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Result alone = runVastrel(folder, {"--remove", "10.0.0.2", "--remove", "192.168.7.9",
                                                 "--output", "clean/" + name, name});
        // A capture that fails alone must have left no file in the joint run, and one that
        // succeeds must have left one.
        EXPECT_EQ(alone.status == 0, std::filesystem::exists(folder + "/many/" + name));
        if (alone.status == 0) {
            EXPECT_EQ(fileText(folder + "/many/" + name), fileText(folder + "/clean/" + name));
        }
        // Finding the whole trace as one piece shows that no line of another capture came in
        // between.
        EXPECT_NE(many.out.find(alone.out), std::string::npos);
        const std::string reports =
            "vastrel: cleaning " + name + " into clean/" + name + "\n" + alone.err;
        EXPECT_NE(many.err.find(reports), std::string::npos) << many.err;
        traced += alone.out.size();
        told += reports.size();
    }
    // With each capture's text found in one piece, equal totals show that the joint run wrote
    // nothing beyond these texts.
    EXPECT_EQ(many.out.size(), traced);
    EXPECT_EQ(many.err.size(), told);
}

TEST_F(CommandLine, ADirectoryOfCapturesRefusesWhatWouldLoseOrMixThem) {
    std::filesystem::create_directory(folder + "/clean");
    std::filesystem::create_directory(folder + "/other");
    // The same file name in another folder: both would be saved as clean/in.pcap, which is what
    // one of the cases needs.
    std::filesystem::copy_file(input, folder + "/other/in.pcap");
    std::filesystem::copy_file(input, folder + "/clean/own.pcap");
    // Remembered before the runs, as one of them names this file as input while its folder is the
    // destination.
    const std::string own = fileText(folder + "/clean/own.pcap");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // The beginning of standard error. In the last case the report on the second capture may
        // follow, so the text is not compared to its end.
        std::string err;
    };
    const std::vector<Case> cases = {
        // Never made: a mistyped name would scatter the captures into it.
        {{"--output-dir", "nowhere", "in.pcap"},
         1,
         "vastrel: cannot write into nowhere: No such file or directory.\n"},
        {{"--output-dir", "in.pcap", "in.pcap"},
         1,
         "vastrel: cannot write into in.pcap: Not a directory.\n"},
        // Saved over one another: refused before anything is written.
        {{"--output-dir", "clean", "in.pcap", "other/in.pcap"},
         2,
         "vastrel: 'in.pcap' and 'other/in.pcap' would both be saved as in.pcap in clean.\n"},
        {{"--output-dir", "clean", "-"},
         2,
         "vastrel: --output-dir saves each capture under its own name: give files, not "
         "standard input (-).\n"},
        {{"--output-dir", "clean", "--output", "out.pcap", "in.pcap"},
         2,
         "vastrel: Give --output or --output-dir, not both.\n"},
        // A capture that would be saved over itself fails; the others go on.
        {{"--output-dir", "clean", "clean/own.pcap", "in.pcap"},
         1,
         "vastrel: cleaning clean/own.pcap into clean/own.pcap\nvastrel: cannot clean "
         "clean/own.pcap into clean: the capture is its own output there; give another "
         "directory.\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1]);
        // The removal is the same in each case, so the cases list only what differs.
        std::vector<std::string> arguments{"--remove", "10.0.0.2"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const Result result = runVastrel(folder, arguments);
        EXPECT_EQ(result.status, test.status);
        EXPECT_TRUE(result.err.starts_with(test.err)) << result.err;
        // Checked after each case, so the one that touched the file can be told from the trace
        // above.
        EXPECT_EQ(fileText(folder + "/clean/own.pcap"), own);
    }
    // The capture beside the one saved over itself was cleaned.
    EXPECT_EQ(test::readPcap(folder + "/clean/in.pcap"), kept({B}));
}

} // namespace
} // namespace vastrel
