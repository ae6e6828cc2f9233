/*
 * Builds captures from short lists of address and port pairs, takes hosts or frames out of them,
 * puts these back, and compares the results as text. A removal call returns an object that holds
 * what was taken, and handing it to restore on the same capture undoes the step. Where a test
 * expects an earlier state back, it restores the latest removal first. The random tests seed their
 * generator with the loop counter and name the seed on failure, so a failing capture can be built
 * again. Expected results come from a second, simpler path: single-host list operations, a freshly
 * built capture, or a rendering that skips the removed frames.
 */
#include "capture/uCapture.h"
#include "model/uTrace.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace vastrel {
namespace {

using test::ip;
using test::TraceCapture;

const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 D = ip("10.0.0.4");

// Filled by braces in this order, so {A, 1, B, 2} is a frame from A port 1 to B port 2.
struct FrameFields {
    ipv4 src;
    std::uint16_t srcPort;
    ipv4 dst;
    std::uint16_t dstPort;
};

cFrame makeFrame(std::int32_t number, const FrameFields& wanted) {
    cFrame frame;
    frame.number = number;
    // 0x0800 is the EtherType of IPv4, to match the IPv4 addresses set below.
    frame.headers.ethType = 0x0800;
    frame.headers.ipSource = wanted.src;
    frame.headers.ipDestination = wanted.dst;
    frame.headers.transportSrcPort = wanted.srcPort;
    frame.headers.transportDstPort = wanted.dstPort;
    // Each host's own Ethernet address: its last octet.
    frame.headers.ethSource = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(wanted.src)};
    frame.headers.ethDestination = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(wanted.dst)};
    return frame;
}

// Frames are numbered from 1 in list order, so the frame at index i has number i + 1 until
// something is removed. The expected texts in the tests rely on this.
std::unique_ptr<cCapture> captureOf(const std::vector<FrameFields>& frameList) {
    // The name is never opened here, because the frames are appended by hand and not loaded.
    auto capture = std::make_unique<cCapture>("unused.pcap");
    std::int32_t number = 0;
    for (const FrameFields& wanted : frameList) {
        capture->appendFrame(makeFrame(++number, wanted));
        // count() - 1 is the index of the frame appended on the line above, so the two calls must
        // stay in this order.
        capture->setSummary(capture->frames().count() - 1, "summary " + std::to_string(number), 0);
    }
    // Indexing comes after the last append, so that hosts and connexions are built from the whole
    // list.
    capture->indexFrames();
    return capture;
}

// Everything the views and the saved file show of the lists, as text for readable diffs.
std::string describe(const cHostsList& hosts, const cConnexionsList& connexions,
                     const cFramesList& frames) {
    std::ostringstream out;
    // The sorted state is part of the text, so a comparison fails if a removal or an undo changes
    // it, even with the same hosts in the same order.
    out << "hosts" << (hosts.sorted() ? " (sorted):" : ":");
    for (std::size_t i = 0; i < hosts.count(); ++i)
        out << " " << addressToText(hosts.get(i)->address()) << "=" << hosts.get(i)->name();
    out << "\n";
    for (std::size_t c = 0; c < connexions.count(); ++c) {
        const cConnexion& connexion = *connexions.get(c);
        out << addressToText(connexion.addressA) << "-" << addressToText(connexion.addressB);
        for (std::size_t s = 0; s < connexion.sessions.count(); ++s) {
            const cSession& session = *connexion.sessions.get(s);
            out << " [" << addressToText(session.addressA) << ":" << session.portA << " "
                << addressToText(session.addressB) << ":" << session.portB << ":";
            for (const cFrame* frame : session.frames())
                out << " " << frame->number;
            out << "]";
        }
        out << "\n";
    }
    out << "frames:";
    for (std::size_t i = 0; i < frames.count(); ++i)
        out << " " << frames.get(i)->number;
    return out.str();
}

std::string describe(const cCapture& capture) {
    return describe(capture.hosts(), capture.connexions(), capture.frames());
}

// The trace lives just as long as the call, so the result holds what work wrote and nothing from
// the setup before it.
std::vector<std::string> linesOf(const std::function<void()>& work) {
    TraceCapture trace;
    work();
    return trace.lines();
}

// The same frames indexed into bare lists as indexing states it, and hosts removed one at a
// time through the lists' own single-host operations: what removing many at once must match.
struct SingleRemovals {
    cHostsList hosts;
    cFramesList frames;
    cConnexionsList connexions; // declared last, so it ends first, as in a capture

    explicit SingleRemovals(const std::vector<FrameFields>& frameList) {
        std::int32_t number = 0;
        for (const FrameFields& wanted : frameList) {
            // The sessions below keep the address of this frame, so the reference returned by
            // append has to stay valid while later frames are appended.
            cFrame& f = frames.append(makeFrame(++number, wanted));
            frames.setSummary(frames.count() - 1, "summary " + std::to_string(number), 0);
            hosts.add(f.srcAddress());
            hosts.add(f.dstAddress());
            // Looking up the pair before appending keeps one connexion for frames that share it.
            // The session lookup below does the same within the connexion.
            cConnexion* c = connexions.find(f.srcAddress(), f.dstAddress());
            if (!c)
                c = connexions.append(std::make_unique<cConnexion>(f.srcAddress(), f.dstAddress()));
            if (cSession* s = c->sessions.findForFrame(f))
                s->append(&f);
            else
                c->sessions.addFromFrame(f);
        }
    }
    // The order matters twice. The trace lines are compared with those of the batch removal, and
    // sessions hold plain pointers to frames, so they have to go before the frames they point to.
    // Connexions that survive removeByHost are still searched for sessions with the address.
    void remove(ipv4 address) {
        hosts.remove(address);
        connexions.removeByHost(address);
        for (std::size_t c = 0; c < connexions.count(); ++c)
            connexions.get(c)->sessions.removeByAddress(address);
        frames.removeByHost(address);
    }
    // The qualifier is needed because this member hides the free functions of the same name.
    std::string describe() const { return vastrel::describe(hosts, connexions, frames); }
};

// Small captures where pairs, 0.0.0.0 wildcards and shared connexions are common.
std::vector<FrameFields> randomFrames(std::mt19937& random, const std::vector<ipv4>& addresses) {
    // Few ports and few addresses make frames fall into the same session often.
    const std::vector<std::uint16_t> ports = {53, 80, 1000, 0};
    // Gives 0 to 39 frames, so an empty capture is among the cases.
    std::vector<FrameFields> frameList(random() % 40);
    for (FrameFields& frame : frameList) {
        // Values in braces are evaluated left to right, and mt19937 with a plain modulo gives the
        // same numbers on every standard library, so a seed means the same capture everywhere.
        frame = {addresses[random() % addresses.size()], ports[random() % ports.size()],
                 addresses[random() % addresses.size()], ports[random() % ports.size()]};
        // Sends about one frame in eight from a host to itself, on top of the pairs that come out
        // equal by chance. The ports stay as drawn.
        if (random() % 8 == 0)
            frame.dst = frame.src;
    }
    return frameList;
}

// Draws with replacement, so an address can come up more than once and the result can be empty.
// The pool must not be empty, since its size is the divisor.
std::vector<ipv4> randomAddresses(std::mt19937& random, const std::vector<ipv4>& pool,
                                  std::size_t most) {
    // The + 1 makes the upper bound inclusive: with most = 5 the size is 0 to 5.
    std::vector<ipv4> chosen(random() % (most + 1));
    for (ipv4& address : chosen)
        address = pool[random() % pool.size()];
    return chosen;
}

// Stays below A to D, since objects at this level are initialised in the order they are defined.
// The last two addresses have their top bit set, so an order that took addresses as signed numbers
// would place them differently.
const std::vector<ipv4> capturePool = {0, A, B, C, D, ip("128.0.0.1"), ip("223.255.255.254")};
// Also an address no frame has.
const std::vector<ipv4> removalPool = {0, A, B, C, D, ip("128.0.0.1"), ip("192.168.9.9")};

// ---- Removing many hosts at once --------------------------------------------------------------

TEST(RemoveHosts, SameLinesAndListsAsSingleRemovalsOnRandomCaptures) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<FrameFields> frameList = randomFrames(random, capturePool);
        // Repeats included: a second removal of an address writes its two host lines again.
        const std::vector<ipv4> removed = randomAddresses(random, removalPool, 5);

        TraceCapture trace;
        // Both sides are built from the same list but share no objects, so removing from one
        // cannot affect the other.
        SingleRemovals single(frameList);
        const std::unique_ptr<cCapture> capture = captureOf(frameList);
        const std::vector<std::string> singleLines = linesOf([&] {
            for (const ipv4 address : removed)
                single.remove(address);
        });
        // Declared outside the lambda so that the removal outlives the traced call and its end is
        // not part of the compared lines.
        std::unique_ptr<cRemoval> removal;
        const std::vector<std::string> batchLines =
            linesOf([&] { removal = capture->removeHosts(removed); });
        // A failed ASSERT leaves the whole test, so the first differing seed is the one reported.
        ASSERT_EQ(batchLines, singleLines);
        ASSERT_EQ(describe(*capture), single.describe());
        // Every frame still reachable through a session is alive (the sanitizer build checks).
        for (std::size_t c = 0; c < capture->connexions().count(); ++c)
            for (std::size_t s = 0; s < capture->connexions().get(c)->sessions.count(); ++s)
                for (const cFrame* frame : capture->connexions().get(c)->sessions.get(s)->frames())
                    ASSERT_GT(frame->number, 0);
    }
}

TEST(RemoveHosts, BeforeHostRunsRightBeforeEachHostsLines) {
    TraceCapture trace;
    // B-C is shared by the two removed hosts and goes with the first of them, C.
    const auto capture = captureOf({{A, 1, B, 2}, {B, 2, C, 3}, {C, 3, D, 4}});
    // C comes before B although its address is higher, which shows that the hosts are handled in
    // the order asked for and not in address order.
    const std::vector<ipv4> removed = {C, B};
    std::vector<ipv4> told;
    const auto removal = capture->removeHosts(removed, [&told](ipv4 address) {
        told.push_back(address);
        traceLine({"before ", addressToText(address)});
    });
    // Removing C takes connexions B-C and C-D with frames 2 and 3. That leaves A-B and frame 1 for
    // B, so B's block names a single connexion.
    const std::vector<std::string> expected = {
        "before 10.0.0.3",
        "delete host 10.0.0.3 from hostslist",
        "delete host 10.0.0.3 from connexions",
        "destroy sessions from connexion 10.0.0.2, 10.0.0.3",
        "destroy session from sessionsList",
        "destroy sessions from connexion 10.0.0.3, 10.0.0.4",
        "destroy session from sessionsList",
        "delete 2  summary 2",
        "delete 3  summary 3",
        "before 10.0.0.2",
        "delete host 10.0.0.2 from hostslist",
        "delete host 10.0.0.2 from connexions",
        "destroy sessions from connexion 10.0.0.1, 10.0.0.2",
        "destroy session from sessionsList",
        "delete 1  summary 1",
    };
    EXPECT_EQ(trace.lines(), expected);
    EXPECT_EQ(told, removed);
    // Totals over both hosts: the shared connexion B-C and its frame 2 count once, which gives 3
    // and 3 and not 4 and 4.
    EXPECT_EQ(removal->frameCount(), 3u);
    EXPECT_EQ(removal->connexionCount(), 3u);
    ASSERT_EQ(removal->hosts().size(), 2u);
    EXPECT_EQ(removal->hosts()[0]->address(), C);
}

// ---- Putting hosts back -------------------------------------------------------------------------

TEST(RestoreHosts, UndoInReverseOrderGivesBackTheCaptureOnRandomCaptures) {
    TraceCapture trace;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<FrameFields> frameList = randomFrames(random, capturePool);
        const std::vector<ipv4> first = randomAddresses(random, removalPool, 3);
        const std::vector<ipv4> second = randomAddresses(random, removalPool, 3);
        const std::unique_ptr<cCapture> capture = captureOf(frameList);
        // Half the runs look a host up first, so the list may be sorted or not.
        if (random() % 2)
            capture->findHost(A);
        const std::string before = describe(*capture);

        auto removalA = capture->removeHosts(first);
        const std::string afterFirst = describe(*capture);
        auto removalB = capture->removeHosts(second);
        // Last taken, first put back: the second removal was made from the lists as the first one
        // left them.
        capture->restore(std::move(removalB));
        ASSERT_EQ(describe(*capture), afterFirst);
        capture->restore(std::move(removalA));
        ASSERT_EQ(describe(*capture), before);

        // Delete A, delete B, undo, undo, redo: as deleting A alone.
        removalA = capture->removeHosts(first);
        removalB = capture->removeHosts(second);
        capture->restore(std::move(removalB));
        capture->restore(std::move(removalA));
        removalA = capture->removeHosts(first);
        // A fresh capture that has seen just the first removal is the yardstick for the undo and
        // redo steps above.
        const std::unique_ptr<cCapture> alone = captureOf(frameList);
        // describe prints the sorted state, so this capture needs the same lookup whenever the
        // other one started out sorted.
        if (before.find("(sorted)") != std::string::npos)
            alone->findHost(A);
        const auto removalAlone = alone->removeHosts(first);
        ASSERT_EQ(describe(*capture), describe(*alone));
    }
}

TEST(RestoreHosts, WritesOneLinePerHostBroughtBackAndKeepsTheSameObjects) {
    const auto capture = captureOf({{A, 1, B, 2}, {C, 3, D, 4}});
    // Pointers taken before the removal, to show at the end that the very same objects return and
    // not equal copies.
    const cHost* const hostA = capture->findHost(A);
    const cHost* const hostB = capture->findHost(B);
    const cFrame* const frame = capture->frames().get(0);
    TraceCapture trace;
    // Four requests but two hosts: the unknown address has no host object to keep and the second B
    // finds nothing left. The kept hosts follow the order of the request, B before A.
    auto removal = capture->removeHosts(std::vector<ipv4>{B, ip("192.168.9.9"), A, B});
    EXPECT_EQ(removal->hosts(), (std::vector<const cHost*>{hostB, hostA}));
    // Marks where the removal's own lines end, so that the comparison below covers the restore
    // alone.
    const std::size_t removalLines = trace.lines().size();
    capture->restore(std::move(removal));
    const std::vector<std::string> lines = trace.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + removalLines, lines.end()),
              (std::vector<std::string>{"restore host 10.0.0.2", "restore host 10.0.0.1"}));
    EXPECT_EQ(capture->findHost(B), hostB);
    EXPECT_EQ(capture->frames().get(0), frame);
}

TEST(RestoreHosts, SavedFileIsTheSameAsWithoutTheRemoval) {
    TraceCapture trace;
    test::TempDir dir;
    const std::string source = dir.file("source.pcap");
    ASSERT_TRUE(test::writePcap(source, {
                                            {test::tcpPacket(A, 1000, B, 80, 10)},
                                            {test::udpPacket(C, 53, 0, 53, 20)},
                                            {test::tcpPacket(B, 80, A, 1000, 0)},
                                            {test::udpPacket(A, 53, 0, 53, 4)},
                                            {test::tcpPacket(C, 22, D, 40000, 30)},
                                        }));
    // Reads the source file anew on each call, so the captures compared later are independent.
    const auto load = [&source] {
        auto capture = std::make_unique<cCapture>(source);
        capture->loadFrames();
        capture->indexFrames();
        return capture;
    };
    const auto saved = [](cCapture& capture, const std::string& path) {
        EXPECT_TRUE(capture.saveAs(path));
        return test::readFile(path);
    };

    auto capture = load();
    // The baseline is a file written by saveAs and not the source itself, so a difference can come
    // from the removal and undo but not from saving as such.
    const test::Bytes untouched = saved(*capture, dir.file("untouched.pcap"));
    capture->restore(capture->removeHosts(std::vector<ipv4>{0, B}));
    EXPECT_EQ(saved(*capture, dir.file("restored.pcap")), untouched);

    // Two removals, both undone in reverse, then the first one made again: the saved file must
    // equal that of a capture that lost just A.
    auto removalA = capture->removeHost(A);
    auto removalC = capture->removeHost(C);
    capture->restore(std::move(removalC));
    capture->restore(std::move(removalA));
    removalA = capture->removeHost(A);
    auto alone = load();
    // The returned removal is dropped at once, which leaves A removed.
    alone->removeHost(A);
    EXPECT_EQ(saved(*capture, dir.file("redone.pcap")), saved(*alone, dir.file("alone.pcap")));
}

// The two captures have equal contents, so the refusal has to depend on which capture made the
// removal.
TEST(RestoreHosts, RefusesAnotherCapturesRemoval) {
    TraceCapture trace;
    const auto one = captureOf({{A, 1, B, 2}});
    const auto other = captureOf({{A, 1, B, 2}});
    EXPECT_THROW(other->restore(one->removeHost(A)), std::invalid_argument);
}

// ---- What a removal keeps
// ------------------------------------------------------------------------

TEST(Removal, EndsSilentlyAndTheCaptureEndsWhatIsLive) {
    const std::vector<FrameFields> frameList = {{A, 1, B, 2}, {A, 1, 0, 2}, {C, 3, D, 4}};
    // Runs the same scenario with the removal ending before its capture or after it, and returns
    // the lines written once the hosts are out.
    const auto endLines = [&frameList](bool dropFirst) {
        TraceCapture trace;
        auto capture = captureOf(frameList);
        auto removal = capture->removeHosts(std::vector<ipv4>{0, B});
        const std::size_t removalLines = trace.lines().size();
        if (dropFirst)
            removal.reset();
        const std::size_t dropLines = trace.lines().size() - removalLines;
        closeCapture(std::move(capture));
        // After reset the pointer is null and the test stops there. Otherwise the removal has
        // outlived its capture and must report that it can't be restored.
        EXPECT_FALSE(removal && removal->restorable());
        removal.reset(); // after its capture: its contents are gone already
        EXPECT_EQ(dropLines, 0u);
        const std::vector<std::string> lines = trace.lines();
        return std::vector<std::string>(lines.begin() + removalLines, lines.end());
    };
    // The same three lines in both runs: the connexions held by a removal add nothing to the
    // trace, whichever ends first.
    const std::vector<std::string> expected = {
        "destroy all connexions",
        "destroy sessions from connexion 10.0.0.3, 10.0.0.4",
        "destroy session from sessionsList",
    };
    EXPECT_EQ(endLines(true), expected);
    EXPECT_EQ(endLines(false), expected);
}

TEST(Removal, RemovedHostsCarryTheirOwnEthernetAddressesUntilRestored) {
    TraceCapture trace;
    const auto capture = captureOf({{A, 1, B, 2}, {B, 2, C, 3}});
    // B asked for twice gives one entry, and an address without frames still gets an entry, with
    // an empty list of Ethernet addresses.
    auto removal = capture->removeHosts(std::vector<ipv4>{B, ip("192.168.9.9"), B});
    const std::vector<cRemovedHost> removed = capture->removedHosts();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].address, B);
    // B receives frame 1 and sends frame 2 with the same Ethernet address, so it is listed once.
    EXPECT_EQ(removed[0].macs, (std::vector<macAddress>{{0x02, 0, 0, 0, 0, 2}}));
    EXPECT_EQ(removed[1].address, ip("192.168.9.9"));
    EXPECT_TRUE(removed[1].macs.empty());
    // Here the older removal is restored while the newer one is still held, so A is the one
    // address left in the list.
    auto second = capture->removeHost(A);
    capture->restore(std::move(removal));
    ASSERT_EQ(capture->removedHosts().size(), 1u);
    EXPECT_EQ(capture->removedHosts()[0].address, A);
    // Dropping a removal keeps its hosts removed.
    second.reset();
    EXPECT_EQ(capture->removedHosts().size(), 1u);
}

TEST(Removal, EthernetAddressesOfAHostEachOnceInTheOrderFirstSeen) {
    TraceCapture trace;
    // B sends through interfaces ending in 7, 8, 9 and 10 and receives on one ending in 11.
    auto capture = std::make_unique<cCapture>("unused.pcap");
    // Built by hand and not with captureOf, because the Ethernet addresses have to be changed
    // before the frames are indexed.
    std::int32_t number = 0;
    // 11 turns the frame round, from A to B, and goes into the destination address; the other
    // values go into the source address of frames sent by B. First sightings run 7, 8, 11, 9, 10,
    // and the later 7, 8 and 9 add nothing.
    for (const std::uint8_t interface : {7, 8, 11, 7, 9, 10, 8, 9}) {
        cFrame frame =
            interface == 11 ? makeFrame(++number, {A, 1, B, 2}) : makeFrame(++number, {B, 2, A, 1});
        (interface == 11 ? frame.headers.ethDestination : frame.headers.ethSource)[5] = interface;
        capture->appendFrame(std::move(frame));
    }
    capture->indexFrames();
    const auto removal = capture->removeHosts(std::vector<ipv4>{B, A});
    const std::vector<cRemovedHost> removed = capture->removedHosts();
    ASSERT_EQ(removed.size(), 2u);
    std::vector<std::uint8_t> interfaces;
    for (const macAddress& mac : removed[0].macs)
        interfaces.push_back(mac[5]);
    EXPECT_EQ(interfaces, (std::vector<std::uint8_t>{7, 8, 11, 9, 10}));
    // Just B's end of each frame was altered, so A keeps the one address makeFrame gave it.
    EXPECT_EQ(removed[1].macs, (std::vector<macAddress>{{0x02, 0, 0, 0, 0, 1}}));
}

TEST(Rename, ReturnsTheOldNameAndLeavesTheOrderAlone) {
    TraceCapture trace;
    // The last host appended stays last until a search sorts the list.
    const auto capture = captureOf({{ip("192.168.0.1"), 1, A, 2}, {A, 2, ip("172.16.0.1"), 1}});
    const std::string before = describe(*capture);
    // Guards the test itself: with a list already sorted, a rename that sorts it would go
    // unnoticed.
    ASSERT_EQ(before.find("(sorted)"), std::string::npos);
    // A host starts out named by its address text, so that is the first old name returned. The
    // second call puts it back, which lets the text be compared with the one from before.
    EXPECT_EQ(capture->renameHost(A, "server"), std::optional<std::string>("10.0.0.1"));
    EXPECT_EQ(capture->renameHost(A, "10.0.0.1"), std::optional<std::string>("server"));
    EXPECT_EQ(describe(*capture), before);
    // B is not in this capture, and a rename that finds no host returns no old name.
    EXPECT_EQ(capture->renameHost(B, "x"), std::nullopt);
}

// Summaries that arrive after a removal find their frames by number, in the list or in the
// removal, so that the frames come back with them; taking them all away reaches both.
TEST(Summaries, ReachFramesByNumberInTheListAndInRemovals) {
    const TraceCapture quiet;
    const auto capture = captureOf({{A, 1, B, 2}, {B, 2, C, 3}, {A, 1, C, 3}, {C, 3, B, 2}});
    // Clears the texts captureOf set, so what is read later can come only from the calls below.
    capture->clearSummaries();
    const auto summaries = [&capture] {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < capture->frames().count(); ++i)
            texts.emplace_back(capture->frames().get(i)->summary());
        return texts;
    };
    // Takes frames 1 and 3 and leaves 2 and 4 in the list.
    std::unique_ptr<cRemoval> removal = capture->removeHost(A);
    for (const std::int32_t number : {1, 2, 3, 4})
        EXPECT_TRUE(capture->setSummary({number, "line " + std::to_string(number), 0.5}));
    // 5 and 0 are the numbers just outside 1 to 4, held neither by the list nor by the removal.
    EXPECT_FALSE(capture->setSummary({5, "no such frame", 0}));
    EXPECT_FALSE(capture->setSummary({0, "no such frame", 0}));
    EXPECT_EQ(summaries(), (std::vector<std::string>{"line 2", "line 4"}));
    capture->restore(std::move(removal));
    EXPECT_EQ(summaries(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
    // Index 2 is frame 3, which was in the removal when its summary arrived, so the time reached
    // it there too.
    EXPECT_EQ(capture->frames().get(2)->time(), 0.5);

    // C is an end of frames 2, 3 and 4, so the clearing has to reach one frame in the list and
    // three in the removal. All four texts are empty after the undo.
    removal = capture->removeHost(C);
    capture->clearSummaries();
    capture->restore(std::move(removal));
    EXPECT_EQ(summaries(), std::vector<std::string>(4));
}

// ---- Removing frames ---------------------------------------------------------------------------

// The lists as describe gives them with those frames gone: out of their sessions, a session left
// empty out of its connexion, a connexion left without sessions out of the list; hosts stay.
std::string describeWithout(const cCapture& capture, const std::vector<std::int32_t>& numbers) {
    const auto gone = [&numbers](const cFrame* frame) {
        return std::find(numbers.begin(), numbers.end(), frame->number) != numbers.end();
    };
    const cHostsList& hosts = capture.hosts();
    std::ostringstream out;
    // The format has to match describe character for character, because the tests compare the two
    // texts directly.
    out << "hosts" << (hosts.sorted() ? " (sorted):" : ":");
    for (std::size_t i = 0; i < hosts.count(); ++i)
        out << " " << addressToText(hosts.get(i)->address()) << "=" << hosts.get(i)->name();
    out << "\n";
    for (std::size_t c = 0; c < capture.connexions().count(); ++c) {
        const cConnexion& connexion = *capture.connexions().get(c);
        // The sessions are gathered apart from the output, so that the connexion's addresses are
        // written only if a session remains.
        std::ostringstream sessions;
        for (std::size_t s = 0; s < connexion.sessions.count(); ++s) {
            const cSession& session = *connexion.sessions.get(s);
            // all_of is also true for a session without frames, so such a session would be left
            // out as well.
            if (std::all_of(session.frames().begin(), session.frames().end(), gone))
                continue;
            sessions << " [" << addressToText(session.addressA) << ":" << session.portA << " "
                     << addressToText(session.addressB) << ":" << session.portB << ":";
            for (const cFrame* frame : session.frames())
                if (!gone(frame))
                    sessions << " " << frame->number;
            sessions << "]";
        }
        if (!sessions.str().empty())
            out << addressToText(connexion.addressA) << "-" << addressToText(connexion.addressB)
                << sessions.str() << "\n";
    }
    out << "frames:";
    for (std::size_t i = 0; i < capture.frames().count(); ++i)
        if (!gone(capture.frames().get(i)))
            out << " " << capture.frames().get(i)->number;
    return out.str();
}

TEST(RemoveFrames, TakesThemFromSessionsAndEmptiedOnesAwayAndUndoGivesAllBack) {
    TraceCapture trace;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<FrameFields> frameList = randomFrames(random, capturePool);
        const std::unique_ptr<cCapture> capture = captureOf(frameList);
        const std::string before = describe(*capture);
        // Frames and hosts taken in turn, one step on the other, as the window's history does.
        std::vector<std::int32_t> numbers(random() % 8);
        // Draws from 0 to the frame count plus 1. With 10 frames that is 0 to 11, where 0 and 11
        // match no frame, and repeats can occur.
        for (std::int32_t& number : numbers)
            number = static_cast<std::int32_t>(random() % (frameList.size() + 2));
        const std::vector<ipv4> hosts = randomAddresses(random, removalPool, 2);
        auto hostRemoval = capture->removeHosts(hosts);
        const std::string afterHosts = describe(*capture);
        // Worked out from the lists after the hosts went and before the frames go. Some numbers
        // may name frames the host removal already holds, and those must change nothing.
        const std::string expected = describeWithout(*capture, numbers);
        auto frameRemoval = capture->removeFrames(numbers);
        ASSERT_EQ(describe(*capture), expected);
        // A host removal made and undone on top of the frame removal must not bring back the
        // frames taken before it.
        auto moreHosts = capture->removeHosts(randomAddresses(random, removalPool, 2));
        capture->restore(std::move(moreHosts));
        ASSERT_EQ(describe(*capture), expected);
        capture->restore(std::move(frameRemoval));
        ASSERT_EQ(describe(*capture), afterHosts);
        capture->restore(std::move(hostRemoval));
        ASSERT_EQ(describe(*capture), before);
    }
}

TEST(RemoveFrames, WritesALinePerFrameTakenInAscendingOrder) {
    // Built before the trace starts, so the trace begins with the removal's own lines.
    const auto capture = captureOf({{A, 1, B, 2}, {B, 2, A, 1}, {A, 1, C, 3}, {C, 3, D, 4}});
    TraceCapture trace;
    // Unordered, twice, and a number no frame has.
    std::unique_ptr<cRemoval> removal =
        capture->removeFrames(std::vector<std::int32_t>{4, 9, 2, 4});
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete frame 2", "delete frame 4"}));
    EXPECT_EQ(removal->frameNumbers(), (std::vector<std::int32_t>{2, 4}));
    // A removal of frames names no hosts, even where a host has lost its last frame.
    EXPECT_TRUE(removal->addresses().empty());
    // D's only frame went: its connexion with C went, D stays a host.
    EXPECT_EQ(describe(*capture), "hosts: 10.0.0.1=10.0.0.1 10.0.0.2=10.0.0.2 10.0.0.3=10.0.0.3 "
                                  "10.0.0.4=10.0.0.4\n"
                                  "10.0.0.1-10.0.0.2 [10.0.0.1:1 10.0.0.2:2: 1]\n"
                                  "10.0.0.1-10.0.0.3 [10.0.0.1:1 10.0.0.3:3: 3]\n"
                                  "frames: 1 3");
    // A frame held by the removal gets its summary, and comes back with it.
    capture->clearSummaries();
    // Frame 4 is out of the list at this point, so the summary can reach it only through the
    // removal.
    EXPECT_TRUE(capture->setSummary({4, "line 4", 0}));
    const std::size_t removalLines = trace.lines().size();
    capture->restore(std::move(removal));
    // Putting frames back writes no trace line, unlike putting back hosts, which writes one for
    // each.
    EXPECT_EQ(trace.lines().size(), removalLines);
    // Index 3 is frame 4 again, back in its old place at the end.
    EXPECT_EQ(capture->frames().get(3)->summary(), "line 4");
    // An empty request still returns a removal object, with no numbers in it, and the check below
    // shows that it writes no lines.
    EXPECT_TRUE(capture->removeFrames(std::vector<std::int32_t>{})->frameNumbers().empty());
    EXPECT_EQ(trace.lines().size(), removalLines);
}

} // namespace
} // namespace vastrel
