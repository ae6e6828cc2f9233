#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vastrel {

// An IPv4 address in host byte order: the first octet of the dotted form is the most
// significant byte, so addresses order as unsigned numbers. 0 (0.0.0.0) also stands for
// "no address" (a text that does not convert) and for the wildcard of connexion lookups.
using ipv4 = std::uint32_t;

using macAddress = std::array<std::uint8_t, 6>;

// Dotted text without leading zeros, at most 15 characters (so it fits std::string's
// inline storage and costs no allocation).
std::string addressToText(ipv4 address);

// Reads a whole text as a signed 32-bit integer: blanks and tabs before it, an optional sign,
// an optional base prefix ("$", "x", "X", "0x", "0X" for 16, "%" for 2, "&" for 8), then one or
// more digits of the base and nothing else. None when the text does not convert.
std::optional<std::int32_t> textToInteger(std::string_view text);

// Four pieces separated by dots, each read as a whole 32-bit integer (blanks and tabs before
// it, a sign, a base prefix "$", "x", "0x", "%" or "&"); only the low 8 bits of each count.
// Gives 0 when any piece does not convert.
ipv4 textToAddress(std::string_view text);

// True when a dotted address (four groups of one to three digits) stands anywhere in the text.
bool isAddressText(std::string_view text);

// True for 224.0.0.0 to 255.255.255.255: multicast, reserved and the limited broadcast.
constexpr bool isMulticastOrReserved(ipv4 address) {
    return (address & 0xE0000000u) == 0xE0000000u;
}

constexpr bool isBroadcastMac(const macAddress& mac) {
    for (const std::uint8_t byte : mac)
        if (byte != 0xFF)
            return false;
    return true;
}

// (a, b) and (c, d) hold the same two values in either order.
constexpr bool samePair(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a == c && b == d) || (a == d && b == c);
}

// One key for the two values in either order: the smaller in the high half.
constexpr std::uint64_t unorderedPairKey(std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
}

} // namespace vastrel
