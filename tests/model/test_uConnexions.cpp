/*
 * Covers the list of address pairs: lookup in either order, the wildcard lookup by one address,
 * removal of a host, and the exact trace lines written along the way. Where several pairs match,
 * the lowest index wins, and the expected results come from hand-worked indexes or from a plain
 * walk over the list. Removals shift the indexes, so several tests mix them with appends and
 * lookups. Each test starts its trace capture before it creates a list, so the capture also
 * outlives that list.
 */
#include "model/uConnexions.h"
#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vastrel;

namespace {

constexpr ipv4 X = 0x0A000001; // 10.0.0.1
constexpr ipv4 Y = 0x0A000002;
constexpr ipv4 Z = 0x0A000003;
constexpr ipv4 W = 0x0A000004;

// The position in `pairs` becomes the index in an empty list, and the tests rely on that. Each
// pair keeps its two addresses in the order given.
void fill(cConnexionsList& list, const std::vector<std::pair<ipv4, ipv4>>& pairs) {
    for (const auto& [a, b] : pairs)
        list.append(std::make_unique<cConnexion>(a, b));
}

// The lookup as a walk over the list, first match in index order.
const cConnexion* walkFind(const cConnexionsList& list, ipv4 first, ipv4 second) {
    // Only a `second` of 0 widens the match to one side. A `first` of 0 has to be met by a stored
    // 0, like any other address.
    for (std::size_t index = 0; const cConnexion* c = list.get(index); ++index) {
        if ((c->addressA == first && c->addressB == second) ||
            (c->addressA == second && c->addressB == first) ||
            (second == 0 && (c->addressA == first || c->addressB == first)))
            return c;
    }
    return nullptr;
}

} // namespace

TEST(ConnexionsList, FindsAPairInEitherOrder) {
    test::TraceCapture trace;
    cConnexionsList list;
    fill(list, {{Y, X}, {Z, W}});
    EXPECT_EQ(list.find(X, Y), list.get(0));
    EXPECT_EQ(list.find(Y, X), list.get(0));
    EXPECT_EQ(list.find(W, Z), list.get(1));
    EXPECT_EQ(list.find(X, Z), nullptr);
    EXPECT_EQ(list.get(2), nullptr);
    EXPECT_EQ(list.get(100), nullptr);
}

TEST(ConnexionsList, ZeroAsSecondAddressIsAWildcardAndAsFirstIsNot) {
    test::TraceCapture trace;
    cConnexionsList list;
    // An exact pair gets no preference over a wildcard match: (Y, 0) finds (Y, X) at index 1
    // although (0, Y) stands at index 4. Likewise (0, 0) stops at (Z, 0), index 2, the first pair
    // with a 0 in it.
    fill(list, {{Z, W}, {Y, X}, {Z, 0}, {X, W}, {0, Y}});
    const struct {
        ipv4 first, second;
        int expected; // index, or -1 for none
    } cases[] = {
        {X, 0, 1},                          // X has two partners: the first in index order
        {W, 0, 0},  {Z, 0, 0},  {0, 0, 2},  // 0.0.0.0 on either side
        {0, Y, 4},                          // only the pair (0, Y)
        {Y, 0, 1},  {0, Z, 2},  {0, X, -1}, // a first address of 0 selects nothing by itself
        {0, W, -1}, {W, Y, -1},
    };
    for (const auto& c : cases) {
        const cConnexion* expected = c.expected < 0 ? nullptr : list.get(c.expected);
        EXPECT_EQ(list.find(c.first, c.second), expected)
            << addressToText(c.first) << ", " << addressToText(c.second);
    }
}

// A pair of one address with itself matches only when both sides agree: (Z, X) must not be
// satisfied by Z alone, nor (X, X) by the single X in (X, Y).
TEST(ConnexionsList, ConnexionWithEqualAddresses) {
    test::TraceCapture trace;
    cConnexionsList list;
    fill(list, {{X, Y}, {Z, Z}});
    EXPECT_EQ(list.find(Z, Z), list.get(1));
    EXPECT_EQ(list.find(Z, 0), list.get(1));
    EXPECT_EQ(list.find(Z, X), nullptr);
    EXPECT_EQ(list.find(X, X), nullptr);
}

TEST(ConnexionsList, RemoveByHostFreesEachConnexionOfTheHostInIndexOrder) {
    test::TraceCapture trace;
    cConnexionsList list;
    fill(list, {{X, Y}, {Z, W}, {Z, X}});
    // The pointer is compared after the removal to show that the surviving object itself moved
    // from index 1 to 0, and that no copy took its place.
    const cConnexion* const kept = list.get(1);
    list.removeByHost(X);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "delete host 10.0.0.1 from connexions",
                                 "destroy sessions from connexion 10.0.0.1, 10.0.0.2",
                                 "destroy session from sessionsList",
                                 "destroy sessions from connexion 10.0.0.3, 10.0.0.1",
                                 "destroy session from sessionsList",
                             }));
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.get(0), kept);
    EXPECT_EQ(list.get(1), nullptr);
}

TEST(ConnexionsList, RemoveByHostOfAnAbsentAddressOnlyWritesItsLine) {
    test::TraceCapture trace;
    cConnexionsList list;
    fill(list, {{X, Y}});
    list.removeByHost(Z);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete host 10.0.0.3 from connexions"}));
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.find(X, 0), list.get(0));
}

// Freeing writes nothing; the lines of the end come from whoever ends the list.
TEST(ConnexionsList, DestructionLinesAreItsOwnThenEachConnexionsInIndexOrder) {
    test::TraceCapture trace;
    { const cConnexionsList empty; }
    EXPECT_TRUE(trace.lines().empty());
    {
        cTraceLines lines;
        const cConnexionsList empty;
        empty.traceDestruction(lines);
    }
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"destroy all connexions"}));

    {
        cConnexionsList list;
        fill(list, {{Y, X}, {Z, W}});
        cTraceLines lines;
        list.traceDestruction(lines);
    }
    // The capture keeps collecting: the first line is still that of the empty list above, and the
    // second opens the lines of the filled one.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "destroy all connexions",
                                 "destroy all connexions",
                                 "destroy sessions from connexion 10.0.0.2, 10.0.0.1",
                                 "destroy session from sessionsList",
                                 "destroy sessions from connexion 10.0.0.3, 10.0.0.4",
                                 "destroy session from sessionsList",
                             }));
}

TEST(ConnexionsList, FindStaysRightAfterRemovals) {
    test::TraceCapture trace;
    cConnexionsList list;
    fill(list, {{X, Y}, {Z, W}, {Y, Z}, {X, W}});
    // This lookup comes before the removal on purpose, so that anything the list keeps for
    // searching is already in use when the indexes shift.
    ASSERT_EQ(list.find(Y, 0), list.get(0));
    // Takes out indexes 0 and 3, so (Z, W) moves to 0 and (Y, Z) to 1.
    list.removeByHost(X);
    EXPECT_EQ(list.find(X, 0), nullptr);
    EXPECT_EQ(list.find(X, W), nullptr);
    EXPECT_EQ(list.find(Y, 0), list.get(1)); // now (Y, Z)
    EXPECT_EQ(list.find(W, Z), list.get(0));

    // Appended while the index is stale, and after it was rebuilt.
    list.removeByHost(W);
    // Only (Y, Z) is left at this point, so the new pair gets index 1 and the next one index 2. X
    // occurs in both, and the wildcard must keep giving the earlier one.
    cConnexion* const first = list.append(std::make_unique<cConnexion>(W, X));
    EXPECT_EQ(list.find(X, 0), first);
    cConnexion* const second = list.append(std::make_unique<cConnexion>(Z, X));
    EXPECT_EQ(list.find(X, 0), first);
    EXPECT_EQ(list.find(X, Z), second);
    EXPECT_EQ(list.find(Z, 0), list.get(0)); // (Y, Z)
}

// The hash indexes against the walk, over random appends and removals among few addresses,
// 0.0.0.0 included and pairs repeated.
TEST(ConnexionsList, FindAgreesWithTheWalk) {
    test::TraceCapture trace;
    std::mt19937 random(7);
    const ipv4 pool[] = {0, X, Y, Z, W, 0xFFFFFFFF};
    const auto any = [&] { return pool[std::uniform_int_distribution<int>(0, 5)(random)]; };
    cConnexionsList list;
    for (int step = 0; step < 3000; ++step) {
        // Of ten equally likely actions three append, one removes a host, and the other six only
        // search. Each step ends with a search, whatever it did before.
        const int action = std::uniform_int_distribution<int>(0, 9)(random);
        if (action < 3)
            list.append(std::make_unique<cConnexion>(any(), any()));
        else if (action == 3)
            list.removeByHost(any());
        const ipv4 first = any();
        // An odd action forces the wildcard, so it is used in more than half of the steps and
        // after each removal, whose action is 3.
        const ipv4 second = action % 2 ? 0 : any();
        ASSERT_EQ(list.find(first, second), walkFind(list, first, second))
            << "step " << step << ": " << addressToText(first) << ", " << addressToText(second);
    }
}
