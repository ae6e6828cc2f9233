/*
 * Checks the pseudonyms of IPv4 and MAC addresses under a fixed key. Known pairs pin the exact
 * IPv4 mapping; a whole block and random addresses then test its properties: shared prefixes keep
 * their length, no two originals meet, and the result depends on the key alone. The random
 * generators have constant seeds, so a failure shows again on the next run.
 */
#include "capture/uPseudonyms.h"
#include "support/PcapWriter.h"

#include <bit>
#include <gtest/gtest.h>
#include <random>
#include <unordered_set>

using namespace vastrel;
using vastrel::test::ip;

namespace {

// 00 01 02 ... 1f: AES key 000102...0f, pad made from 101112...1f.
cPseudonymKey countingKey() {
    cPseudonymKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    return key;
}

int sharedPrefix(ipv4 a, ipv4 b) {
    return std::countl_zero(a ^ b);
}

TEST(AddressPseudonyms, FollowTheConstructionBitByBit) {
    // Worked out with the openssl command line alone, one AES block per bit:
    // tests/capture/prefix-mapping-vectors.sh
    //     000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
    //     0.0.0.0 10.0.0.1 10.0.0.2 192.168.1.77 255.255.255.255
    const struct {
        const char* original;
        const char* pseudonym;
    } cases[] = {
        {"0.0.0.0", "254.152.65.220"},      {"10.0.0.1", "246.35.191.210"},
        {"10.0.0.2", "246.35.191.208"},     {"192.168.1.77", "2.149.252.170"},
        {"255.255.255.255", "56.0.15.254"},
    };
    cAddressPseudonyms pseudonyms(countingKey());
    for (const auto& c : cases)
        EXPECT_EQ(addressToText(pseudonyms.pseudonym(ip(c.original))), c.pseudonym) << c.original;
}

TEST(AddressPseudonyms, KeepExactlyTheSharedPrefixOfRandomPairs) {
    cAddressPseudonyms pseudonyms(countingKey());
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const ipv4 a = random();
        // Every prefix length from 0 to 32 as often: b differs from a first at bit `shared`.
        const int shared = i % 33;
        // Flips bit `shared`, counted from the top, and randomises those below it. For 8 that is
        // 0x00800000 and the mask 0x007FFFFF. A shift by 32 is undefined, hence the separate case
        // for 32 and the mask's two shifts, which 31 needs.
        const ipv4 b = shared == 32 ? a
                                    : (a ^ (ipv4{0x80000000} >> shared)) ^
                                          (random() & (~ipv4{0} >> shared >> 1));
        ASSERT_EQ(sharedPrefix(a, b), shared);
        ASSERT_EQ(sharedPrefix(pseudonyms.pseudonym(a), pseudonyms.pseudonym(b)), shared)
            << addressToText(a) << " " << addressToText(b);
    }
}

TEST(AddressPseudonyms, AreOneToOneOnAWholeBlockAndAtRandom) {
    cAddressPseudonyms pseudonyms(countingKey());
    std::unordered_set<ipv4> originals;
    std::unordered_set<ipv4> seen;
    for (ipv4 a = ip("10.1.0.0"); a <= ip("10.1.255.255"); ++a) {
        originals.insert(a);
        seen.insert(pseudonyms.pseudonym(a));
    }
    std::mt19937 random(11);
    for (int i = 0; i < 50000; ++i) {
        const ipv4 a = random();
        // Only addresses not met before are mapped, so equal set sizes mean that no two originals
        // share a pseudonym.
        if (originals.insert(a).second)
            seen.insert(pseudonyms.pseudonym(a));
    }
    EXPECT_EQ(seen.size(), originals.size());
}

TEST(AddressPseudonyms, StayForAKeyAndChangeWithIt) {
    cAddressPseudonyms first(countingKey());
    cAddressPseudonyms again(countingKey());
    // One bit is changed in each half of the key: byte 3 lies in the AES key, byte 30 in the bytes
    // the pad is made from.
    cPseudonymKey otherAes = countingKey();
    otherAes[3] ^= 0x10;
    cPseudonymKey otherPad = countingKey();
    otherPad[30] ^= 0x01;
    cAddressPseudonyms byOtherAes(otherAes);
    cAddressPseudonyms byOtherPad(otherPad);
    std::mt19937 random(3);
    int sameForOtherAes = 0;
    int sameForOtherPad = 0;
    for (int i = 0; i < 1000; ++i) {
        const ipv4 a = random();
        const ipv4 pseudonym = first.pseudonym(a);
        EXPECT_EQ(first.pseudonym(a), pseudonym); // from the cache
        EXPECT_EQ(again.pseudonym(a), pseudonym);
        sameForOtherAes += byOtherAes.pseudonym(a) == pseudonym;
        sameForOtherPad += byOtherPad.pseudonym(a) == pseudonym;
    }
    // Unrelated mappings may agree on an address by chance, so one or two matches in 1000 are let
    // pass.
    EXPECT_LT(sameForOtherAes, 3);
    EXPECT_LT(sameForOtherPad, 3);
}

TEST(MacPseudonyms, AreLocalKeepTheGroupBitAndStayForAKey) {
    const macAddress cases[] = {
        {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, // universal unicast
        {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, // local unicast
        {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, // group
        {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, // local group
    };
    cMacPseudonyms macs(countingKey());
    cMacPseudonyms again(countingKey());
    cPseudonymKey other = countingKey();
    other[0] ^= 1;
    cMacPseudonyms byOther(other);
    std::unordered_set<std::uint64_t> seen;
    for (const macAddress& mac : cases) {
        const macAddress pseudonym = macs.pseudonym(mac);
        EXPECT_NE(pseudonym, mac);
        // Bit 0x02 of the first byte marks a locally administered address and is set even for a
        // universal original; bit 0x01, the group bit, is carried over.
        EXPECT_EQ(pseudonym[0] & 0x02, 0x02);
        EXPECT_EQ(pseudonym[0] & 0x01, mac[0] & 0x01);
        EXPECT_EQ(again.pseudonym(mac), pseudonym);
        EXPECT_NE(byOther.pseudonym(mac), pseudonym);
        // Packs the six bytes into the low 48 bits, a number the set can hash.
        std::uint64_t id = 0;
        for (const std::uint8_t byte : pseudonym)
            id = id << 8 | byte;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
    // Broadcast stays as it is, although it has the group bit like the other group addresses,
    // which do change.
    const macAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(macs.pseudonym(broadcast), broadcast);
}

} // namespace
