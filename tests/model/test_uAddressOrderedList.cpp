/*
 * Checks a list that owns its items and keeps them by address, first with small cases written out
 * by hand, then with random operations run side by side on the list and on a simple model. Sorting
 * is put off: an added item goes to the end, and the next search, removal or explicit sort
 * arranges the list. That intermediate order is part of the contract here, so reading by index or
 * through items() must show it without changing it. A counter of live items, shared by reference,
 * ties each step to the ownership rules.
 */
#include "model/uAddressOrderedList.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace vastrel;

namespace {

// An item that tells apart two items of one address, and counts how many are alive, so that a
// refused or removed item is seen to be freed and a kept one to survive.
struct Item {
    // The counter is held by reference and must outlive the item. The tests therefore declare
    // `alive` before the list, so that the list is destroyed first.
    Item(ipv4 address, int serial, int& alive) : m_address(address), serial(serial), alive(alive) {
        ++alive;
    }
    ~Item() { --alive; }
    // A default copy would lower the counter when destroyed without ever having raised it.
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    ipv4 address() const { return m_address; }

    ipv4 m_address;
    int serial;
    int& alive;
};

// A snapshot by value of one item. The serial shows which of two items with the same address was
// kept, which the address alone would hide.
struct Entry {
    ipv4 address;
    int serial;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The list as first written: a vector sorted in place by every search that needs it, and a
// binary search over it exactly as the algorithm reads.
class Reference {
public:
    std::vector<Entry> items;
    bool sorted = false;

    void sort() {
        if (sorted)
            return;
        // std::sort doesn't promise to keep equal elements in order, but `add` refuses duplicates,
        // so no two addresses are equal and only one result is possible.
        std::sort(items.begin(), items.end(),
                  [](const Entry& a, const Entry& b) { return a.address < b.address; });
        sorted = true;
    }
    // The bounds are signed because `hi` becomes -1 for an empty vector or an address below the
    // first one; an unsigned bound would wrap and the loop would run on. Looking for 2 in {1, 3}:
    // mid 0 holds 1, so lo becomes 1; mid 1 holds 3, so hi becomes 0 and the loop ends without a
    // match.
    std::optional<Entry> find(ipv4 address) {
        sort();
        long lo = 0;
        long hi = static_cast<long>(items.size()) - 1;
        while (hi >= lo) {
            const long mid = (lo + hi) / 2;
            const ipv4 k = items[static_cast<std::size_t>(mid)].address;
            if (k == address)
                return items[static_cast<std::size_t>(mid)];
            if (k > address)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return std::nullopt;
    }
    // The duplicate check arranges the items before the new one is appended. A refused entry thus
    // leaves a non-empty vector sorted, while an accepted one stands last and clears the flag.
    bool add(Entry entry) {
        if (!items.empty() && find(entry.address))
            return false;
        items.push_back(entry);
        sorted = false;
        return true;
    }
    // Even a removal that finds nothing sorts the vector. Erasing keeps the others in order, so
    // the flag stays set.
    bool remove(ipv4 address) {
        if (!find(address))
            return false;
        std::erase_if(items, [address](const Entry& e) { return e.address == address; });
        return true;
    }
};

std::optional<Entry> entryOf(const Item* item) {
    if (!item)
        return std::nullopt;
    return Entry{item->address(), item->serial};
}

// Stops at the null that `get` returns past the last item.
std::vector<Entry> order(const cAddressOrderedList<Item>& list) {
    std::vector<Entry> result;
    for (std::size_t index = 0; const Item* item = list.get(index); ++index)
        result.push_back({item->address(), item->serial});
    return result;
}

std::vector<Entry> orderByItems(const cAddressOrderedList<Item>& list) {
    std::vector<Entry> result;
    for (const auto& item : list.items())
        result.push_back({item->address(), item->serial});
    return result;
}

std::unique_ptr<Item> makeItem(ipv4 address, int serial, int& alive) {
    return std::make_unique<Item>(address, serial, alive);
}

// Adding 1 leaves {3, 1}. Adding 2 first searches for a duplicate, which sorts that to {1, 3}, and
// then appends, giving {1, 3, 2}.
TEST(AddressOrderedList, LastAddedStaysLastUntilASearch) {
    int alive = 0;
    cAddressOrderedList<Item> list;
    for (const ipv4 address : {3u, 1u, 2u})
        EXPECT_TRUE(list.add(makeItem(address, 0, alive)));
    EXPECT_FALSE(list.sorted());
    EXPECT_EQ(order(list), (std::vector<Entry>{{1, 0}, {3, 0}, {2, 0}}));
    ASSERT_NE(list.find(3), nullptr);
    EXPECT_TRUE(list.sorted());
    EXPECT_EQ(order(list), (std::vector<Entry>{{1, 0}, {2, 0}, {3, 0}}));
}

// 0xC8000001 has its top bit set, so a signed comparison would take it for a negative number and
// put it before 10.0.0.1.
TEST(AddressOrderedList, AddressesOrderUnsigned) {
    int alive = 0;
    cAddressOrderedList<Item> list;
    list.add(makeItem(0xC8000001, 0, alive)); // 200.0.0.1
    list.add(makeItem(0x0A000001, 1, alive)); // 10.0.0.1
    list.sort();
    EXPECT_EQ(order(list), (std::vector<Entry>{{0x0A000001, 1}, {0xC8000001, 0}}));
    EXPECT_EQ(entryOf(list.find(0xC8000001)), (Entry{0xC8000001, 0}));
    EXPECT_EQ(entryOf(list.find(0x0A000001)), (Entry{0x0A000001, 1}));
}

TEST(AddressOrderedList, DuplicateIsRefusedAndFreed) {
    int alive = 0;
    {
        cAddressOrderedList<Item> list;
        list.add(makeItem(5, 0, alive));
        list.add(makeItem(7, 1, alive));
        // The refused item has serial 2. It must be gone when `add` returns, which brings the
        // counter back to 2, and the search must still give serial 0.
        EXPECT_FALSE(list.add(makeItem(5, 2, alive)));
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(entryOf(list.find(5)), (Entry{5, 0}));
        EXPECT_TRUE(list.remove(5));
        EXPECT_FALSE(list.remove(5));
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(AddressOrderedList, GetPastTheEndIsNone) {
    int alive = 0;
    cAddressOrderedList<Item> list;
    EXPECT_EQ(list.get(0), nullptr);
    list.add(makeItem(1, 0, alive));
    EXPECT_NE(list.get(0), nullptr);
    EXPECT_EQ(list.get(1), nullptr);
}

// Long random runs of every operation, compared with the reference after each step. Small
// address ranges make duplicates and removals of present items common; the high range checks
// the unsigned order. When the order is only looked at now and then, several additions pile up
// between two arrangements.
void compareWithReference(bool lookAtEveryStep, unsigned seed) {
    // The engine's sequence is fixed by the seed, but how the distribution maps it is left to the
    // standard library, so a reported seed and step repeat only with the same library.
    std::mt19937 random(seed);
    const auto pick = [&random](unsigned below) {
        return std::uniform_int_distribution<unsigned>(0, below - 1)(random);
    };
    const auto randomAddress = [&]() -> ipv4 {
        // A quarter of the addresses run from 0x7FFFFFF0 to 0x80000017, so they straddle the sign
        // bit: an offset of 16 gives 0x80000000.
        const ipv4 low = pick(40);
        return pick(4) == 0 ? 0x7FFFFFF0u + low : low;
    };

    int alive = 0;
    cAddressOrderedList<Item> list;
    Reference reference;
    int serial = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step);
        unsigned operation = pick(100);
        // Four out of five looks are redrawn as other operations, which leaves looks at about 4 in
        // 100 steps.
        if (!lookAtEveryStep && operation >= 80 && pick(5) != 0)
            operation = pick(80);
        if (operation < 45) {
            const Entry entry{randomAddress(), serial++};
            ASSERT_EQ(list.add(makeItem(entry.address, entry.serial, alive)), reference.add(entry));
        } else if (operation < 60) {
            const ipv4 address = randomAddress();
            ASSERT_EQ(entryOf(list.find(address)), reference.find(address));
        } else if (operation < 75) {
            const ipv4 address = randomAddress();
            ASSERT_EQ(list.remove(address), reference.remove(address));
        } else if (operation < 80) {
            list.sort();
            reference.sort();
        } else if (operation < 90) {
            // The index can reach one beyond the item count, so reads past the end are drawn too.
            const std::size_t index = pick(static_cast<unsigned>(reference.items.size()) + 2);
            const std::optional<Entry> expected = index < reference.items.size()
                                                      ? std::optional(reference.items[index])
                                                      : std::nullopt;
            ASSERT_EQ(entryOf(list.get(index)), expected);
        } else {
            ASSERT_EQ(orderByItems(list), reference.items);
        }
        // A failed ASSERT leaves only this function; the calling test goes on with its next seed.
        ASSERT_EQ(list.count(), reference.items.size());
        ASSERT_EQ(list.sorted(), reference.sorted);
        ASSERT_EQ(alive, static_cast<int>(reference.items.size()));
        if (lookAtEveryStep) {
            ASSERT_EQ(order(list), reference.items);
        }
    }
    EXPECT_EQ(order(list), reference.items);
}

TEST(AddressOrderedList, AgreesWithSortOnEverySearchWhenLookedAtEveryStep) {
    for (unsigned seed = 1; seed <= 10; ++seed)
        compareWithReference(true, seed);
}

TEST(AddressOrderedList, AgreesWithSortOnEverySearchWhenLookedAtNowAndThen) {
    for (unsigned seed = 101; seed <= 130; ++seed)
        compareWithReference(false, seed);
}

} // namespace
