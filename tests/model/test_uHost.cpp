#include "model/uHost.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace vastrel;

namespace {

constexpr ipv4 bytes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The addresses in index order, read through get until it gives none.
std::vector<std::string> order(const cHostsList& hosts) {
    std::vector<std::string> result;
    for (std::size_t index = 0; const cHost* host = hosts.get(index); ++index)
        result.push_back(addressToText(host->address()));
    return result;
}

// The host list as first written: a vector sorted in place when a search needs it, and a
// binary search over it. The hash-indexed, lazily arranged list must agree with it at every
// step.
class ReferenceHosts {
public:
    struct Host {
        ipv4 address;
        std::string name;
    };
    std::vector<Host> items;
    bool sorted = false;

    void sort() {
        if (sorted)
            return;
        std::sort(items.begin(), items.end(),
                  [](const Host& a, const Host& b) { return a.address < b.address; });
        sorted = true;
    }
    const Host* find(ipv4 address) {
        sort();
        int low = 0;
        int high = static_cast<int>(items.size()) - 1;
        while (high >= low) {
            const int middle = (low + high) / 2;
            if (items[middle].address == address)
                return &items[middle];
            if (items[middle].address > address)
                high = middle - 1;
            else
                low = middle + 1;
        }
        return nullptr;
    }
    const Host* findByText(const std::string& text) {
        if (isAddressText(text))
            return find(textToAddress(text));
        for (const Host& host : items)
            if (host.name == text)
                return &host;
        return nullptr;
    }
    bool add(ipv4 address) {
        if (!items.empty() && find(address))
            return false;
        items.push_back({address, addressToText(address)});
        sorted = false;
        return true;
    }
    void remove(ipv4 address) {
        if (const Host* host = find(address))
            items.erase(items.begin() + (host - items.data()));
    }
};

// The address of a search's result, -1 for none, so that the two lists compare.
std::int64_t addressOf(const cHost* host) {
    return host ? std::int64_t{host->address()} : -1;
}
std::int64_t addressOf(const ReferenceHosts::Host* host) {
    return host ? std::int64_t{host->address} : -1;
}

// Checks count, the sorted flag and the full index order, names included.
void expectSame(const ReferenceHosts& reference, const cHostsList& hosts, int step) {
    ASSERT_EQ(hosts.count(), reference.items.size()) << "step " << step;
    ASSERT_EQ(hosts.sorted(), reference.sorted) << "step " << step;
    for (std::size_t index = 0; index < reference.items.size(); ++index) {
        const cHost* host = hosts.get(index);
        ASSERT_NE(host, nullptr) << "step " << step;
        ASSERT_EQ(host->address(), reference.items[index].address)
            << "step " << step << " index " << index;
        ASSERT_EQ(host->name(), reference.items[index].name) << "step " << step;
    }
    ASSERT_EQ(hosts.get(reference.items.size()), nullptr) << "step " << step;
}

} // namespace

TEST(HostsList, AddOnEmptyListAppendsAndAddOfAPresentAddressIsRefused) {
    cHostsList hosts;
    EXPECT_FALSE(hosts.sorted());
    EXPECT_TRUE(hosts.add(bytes(10, 0, 0, 1)));
    EXPECT_FALSE(hosts.sorted()); // no search ran
    EXPECT_EQ(hosts.get(0)->name(), "10.0.0.1");

    EXPECT_FALSE(hosts.add(bytes(10, 0, 0, 1)));
    EXPECT_TRUE(hosts.sorted()); // the search sorted
    EXPECT_EQ(hosts.count(), 1u);
}

TEST(HostsList, LastHostAddedStaysLastUntilTheNextSearch) {
    cHostsList hosts;
    hosts.add(bytes(192, 168, 0, 1));
    hosts.add(bytes(10, 0, 0, 1));
    hosts.add(bytes(172, 16, 0, 1));
    EXPECT_EQ(order(hosts), (std::vector<std::string>{"10.0.0.1", "192.168.0.1", "172.16.0.1"}));
    EXPECT_FALSE(hosts.sorted());

    // Any search puts it into place, also one that finds nothing.
    EXPECT_EQ(hosts.find(bytes(1, 2, 3, 4)), nullptr);
    EXPECT_EQ(order(hosts), (std::vector<std::string>{"10.0.0.1", "172.16.0.1", "192.168.0.1"}));
    EXPECT_TRUE(hosts.sorted());
}

TEST(HostsList, OrdersAndFindsAddressesAsUnsignedNumbers) {
    const ipv4 addresses[] = {bytes(200, 0, 0, 1), bytes(128, 0, 0, 1), bytes(10, 0, 0, 1),
                              bytes(127, 0, 0, 1)};
    cHostsList hosts;
    for (const ipv4 address : addresses)
        hosts.add(address);
    hosts.sort();
    EXPECT_EQ(order(hosts),
              (std::vector<std::string>{"10.0.0.1", "127.0.0.1", "128.0.0.1", "200.0.0.1"}));
    for (const ipv4 address : addresses) {
        const cHost* host = hosts.find(address);
        ASSERT_NE(host, nullptr) << addressToText(address);
        EXPECT_EQ(host->address(), address);
    }
    EXPECT_EQ(hosts.find(bytes(128, 0, 0, 2)), nullptr);
    EXPECT_EQ(hosts.find(0xFFFFFFFF), nullptr);
}

TEST(HostsList, EmptyListAndIndexesPastTheEndGiveNone) {
    cHostsList hosts;
    EXPECT_EQ(hosts.get(0), nullptr);
    EXPECT_EQ(hosts.find(0), nullptr);
    EXPECT_EQ(hosts.findByText("10.0.0.1"), nullptr);
    EXPECT_EQ(hosts.findByText(""), nullptr);
    hosts.add(bytes(10, 0, 0, 1));
    hosts.add(bytes(10, 0, 0, 2));
    EXPECT_NE(hosts.get(1), nullptr);
    EXPECT_EQ(hosts.get(2), nullptr);
    EXPECT_EQ(hosts.get(1000), nullptr);
}

TEST(HostsList, FindByTextSearchesDottedTextsByAddressAndOtherTextsByName) {
    cHostsList hosts;
    for (const ipv4 address :
         {bytes(10, 0, 0, 1), bytes(10, 0, 0, 2), bytes(10, 0, 0, 3), bytes(10, 0, 0, 4)})
        hosts.add(address);
    hosts.find(bytes(10, 0, 0, 1));
    hosts.get(0)->setName("Alpha");
    hosts.get(1)->setName("srv-10.0.0.1"); // holds a dotted address
    hosts.get(2)->setName("10.0.0.1");     // another host's dotted address
    hosts.get(3)->setName("Alpha");        // same name, later in index order

    const struct {
        const char* text;
        const char* expected; // address of the host found, or null
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},  // by address, not the host named "10.0.0.1"
        {"10.0.0.3", "10.0.0.3"},  // found whatever its name
        {"10.0.0.9", nullptr},     // no fallback to names
        {"Alpha", "10.0.0.1"},     // first in index order
        {"alpha", nullptr},        // case-sensitive
        {"Alpha ", nullptr},       // no trimming
        {"srv-10.0.0.1", nullptr}, // converts to 0.0.0.0
        {"10.0.0", nullptr},       // not dotted: looked up by name
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const cHost* host = hosts.findByText(c.text);
        if (!c.expected) {
            EXPECT_EQ(host, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(host, nullptr) << c.text;
        EXPECT_EQ(addressToText(host->address()), c.expected) << c.text;
    }

    // A text that does not convert looks for 0.0.0.0, which is a host like any other.
    hosts.add(0);
    const cHost* zero = hosts.findByText("srv-10.0.0.1");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->address(), 0u);
}

TEST(HostsList, FindByNameWalksTheIndexOrderWithoutSorting) {
    cHostsList hosts;
    hosts.add(bytes(10, 0, 0, 5));
    hosts.add(bytes(10, 0, 0, 1)); // stays last
    hosts.get(0)->setName("dup");
    hosts.get(1)->setName("dup");
    const cHost* found = hosts.findByText("dup");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address(), bytes(10, 0, 0, 5));
    EXPECT_FALSE(hosts.sorted());

    hosts.findByText("10.0.0.7"); // a dotted text is a search by address, and sorts
    EXPECT_TRUE(hosts.sorted());
    EXPECT_EQ(hosts.findByText("dup")->address(), bytes(10, 0, 0, 1));
}

TEST(HostsList, RemoveWritesItsLineFirstAndKeepsTheOrderOfTheRest) {
    cHostsList hosts;
    for (const ipv4 address : {bytes(10, 0, 0, 3), bytes(10, 0, 0, 1), bytes(10, 0, 0, 2)})
        hosts.add(address);
    hosts.get(0)->setName("first");
    {
        test::TraceCapture trace;
        hosts.remove(bytes(10, 0, 0, 9));
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete host 10.0.0.9 from hostslist"}));
    }
    EXPECT_EQ(hosts.count(), 3u);

    test::TraceCapture trace;
    hosts.remove(bytes(10, 0, 0, 2));
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete host 10.0.0.2 from hostslist"}));
    EXPECT_EQ(order(hosts), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(hosts.find(bytes(10, 0, 0, 2)), nullptr);
    EXPECT_EQ(hosts.findByText("first")->address(), bytes(10, 0, 0, 1));
    EXPECT_TRUE(hosts.add(bytes(10, 0, 0, 2)));
}

TEST(HostsList, NamesAreCutToTwentyBytesWithoutSplittingACharacter) {
    const std::string ascii19(19, 'a');
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {std::string(25, 'x'), std::string(20, 'x')},
        {std::string(20, 'x'), std::string(20, 'x')},
        {"", ""},
        {ascii19 + "\xC3\xA9", ascii19}, // é across the cut
        {std::string(18, 'a') + "\xC3\xA9z", std::string(18, 'a') + "\xC3\xA9"}, // é fits
        {std::string(18, 'a') + "\xE2\x82\xAC", std::string(18, 'a')}, // € across the cut
        {std::string(17, 'a') + "\xE2\x82\xAC!", std::string(17, 'a') + "\xE2\x82\xAC"},
        {std::string(17, 'a') + "\xF0\x9F\x98\x80", std::string(17, 'a')}, // 4-byte character
        {std::string(20, 'a') + "\xC3\xA9", std::string(20, 'a')},         // starts at the cut
    };
    for (const auto& c : cases) {
        cHost host(1);
        host.setName(c.name);
        EXPECT_EQ(host.name(), c.expected) << c.name;
        EXPECT_LE(host.name().size(), cHost::maxNameLength);
    }
}

// Two lists take the same random operations as the reference: one is compared in full after
// every step, the other only at the random reads, so that runs of changes reach arrange()
// unobserved.
TEST(HostsList, IndexOrderAlwaysMatchesTheSortedInPlaceList) {
    std::mt19937 random(20240611);
    std::vector<ipv4> pool = {0,
                              1,
                              bytes(10, 0, 0, 1),
                              bytes(127, 255, 255, 255),
                              bytes(128, 0, 0, 0),
                              bytes(192, 168, 0, 1),
                              0xFFFFFFFE,
                              0xFFFFFFFF};
    while (pool.size() < 40)
        pool.push_back(static_cast<ipv4>(random()));
    const std::vector<std::string> names = {"a", "b", "srv-10.0.0.1", "10.0.0.1", "b "};

    ReferenceHosts reference;
    cHostsList checked;
    cHostsList lazy;
    test::TraceCapture trace; // remove's lines
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };

    for (int step = 0; step < 20000; ++step) {
        const ipv4 address = pool[pick(pool.size())];
        switch (pick(7)) {
        case 0:
        case 1: {
            const bool added = reference.add(address);
            ASSERT_EQ(checked.add(address), added) << "step " << step;
            ASSERT_EQ(lazy.add(address), added) << "step " << step;
            break;
        }
        case 2: {
            const std::int64_t expected = addressOf(reference.find(address));
            ASSERT_EQ(addressOf(checked.find(address)), expected) << "step " << step;
            ASSERT_EQ(addressOf(lazy.find(address)), expected) << "step " << step;
            break;
        }
        case 3:
            reference.remove(address);
            checked.remove(address);
            lazy.remove(address);
            break;
        case 4: {
            const std::string text = pick(2) ? addressToText(address) : names[pick(names.size())];
            const std::int64_t expected = addressOf(reference.findByText(text));
            ASSERT_EQ(addressOf(checked.findByText(text)), expected) << "step " << step;
            ASSERT_EQ(addressOf(lazy.findByText(text)), expected) << "step " << step;
            break;
        }
        case 5: { // renaming, through get, as the host list box does
            if (reference.items.empty())
                break;
            const std::size_t index = pick(reference.items.size());
            const std::string& name = names[pick(names.size())];
            reference.items[index].name = name;
            checked.get(index)->setName(name);
            lazy.get(index)->setName(name);
            break;
        }
        case 6:
            expectSame(reference, lazy, step);
            break;
        }
        expectSame(reference, checked, step);
        if (HasFatalFailure())
            return;
    }
}
