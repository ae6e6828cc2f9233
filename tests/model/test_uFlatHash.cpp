#include "model/uFlatHash.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>

using namespace vastrel;

namespace {

// Sends keys to a few homes near the end of the smallest table, so that probe runs are long
// and wrap around past the last slot.
struct ClumpingHash {
    std::uint64_t operator()(std::uint32_t key) const { return 13 + key % 3; }
};

struct Pair {
    std::uint32_t low, high;
    bool operator==(const Pair&) const = default;
};
struct PairHash {
    std::uint64_t operator()(const Pair& pair) const {
        return mixBits(std::uint64_t{pair.low} << 32 | pair.high);
    }
};

// Drives the table and a std::map with the same random inserts, erases and finds, and checks
// after each step that every key of the range maps to the same item in both.
template <class Hash> void matchesMap(std::uint32_t keyRange) {
    std::array<int, 512> items{};
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        cFlatHash<std::uint32_t, int, Hash> table;
        std::map<std::uint32_t, int*> reference;
        for (int step = 0; step < 400; ++step) {
            const std::uint32_t key = random() % keyRange;
            if (random() % 3 != 0) {
                int* const item = &items[random() % items.size()];
                const auto [kept, added] = reference.try_emplace(key, item);
                ASSERT_EQ(table.insert(key, item), kept->second);
            } else {
                ASSERT_EQ(table.erase(key), reference.erase(key) == 1);
            }
            ASSERT_EQ(table.count(), reference.size());
            for (std::uint32_t k = 0; k < keyRange; ++k) {
                const auto found = reference.find(k);
                ASSERT_EQ(table.find(k), found == reference.end() ? nullptr : found->second)
                    << "key " << k << " at step " << step;
            }
        }
    }
}

TEST(FlatHash, MatchesMapWithSpreadKeys) {
    matchesMap<cMixHash>(200);
}

TEST(FlatHash, MatchesMapWithCollidingKeys) {
    matchesMap<ClumpingHash>(40);
}

TEST(FlatHash, EmptyTableFindsNothing) {
    cFlatHash<std::uint32_t, int> table;
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(7), nullptr);
    EXPECT_FALSE(table.erase(0));
    table.prefetch(7); // no table yet: nothing to fetch
    EXPECT_EQ(table.count(), 0u);
}

TEST(FlatHash, KeyZeroIsAKeyLikeAnyOther) {
    // Empty slots hold a blank key, which must not pass for a mapped 0.
    int item = 0;
    cFlatHash<std::uint32_t, int> table;
    table.insert(5, &item);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_FALSE(table.erase(0));
    table.insert(0, &item);
    EXPECT_EQ(table.find(0), &item);
    EXPECT_TRUE(table.erase(0));
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(5), &item);
}

TEST(FlatHash, GrowingKeepsEveryKeyAndTheFirstItem) {
    std::array<int, 2> items{};
    cFlatHash<Pair, int, PairHash> table;
    for (std::uint32_t i = 0; i < 10000; ++i)
        table.insert({i % 100, i / 100}, &items[0]);
    for (std::uint32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(table.insert({i % 100, i / 100}, &items[1]), &items[0]);
    EXPECT_EQ(table.count(), 10000u);
    EXPECT_EQ(table.find({99, 99}), &items[0]);
    EXPECT_EQ(table.find({100, 0}), nullptr);
}

TEST(FlatHash, ReserveAndClear) {
    int item = 0;
    cFlatHash<std::uint32_t, int> table;
    table.reserve(1000);
    for (std::uint32_t key = 0; key < 1000; ++key)
        table.insert(key * 7919, &item);
    EXPECT_EQ(table.count(), 1000u);
    EXPECT_EQ(table.find(999 * 7919), &item);
    table.clear();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.find(999 * 7919), nullptr);
    table.insert(3, &item);
    EXPECT_EQ(table.find(3), &item);
}

} // namespace
