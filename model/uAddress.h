#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The forms of dotted text read as an address: four pieces joined by dots, each in the form's
// own way. Every reading of addresses and blocks goes through readAddress and readBlock.
enum class cDottedForm {
    // One to three decimal digits from 0 to 255 without leading zeros (which other tools read as
    // octal), nothing else: what the command line and removal lists take.
    plain,
    // The same with leading zeros ("010.000.000.001"): what the host filter takes as typed.
    zeroPadded,
    // Each piece a whole 32-bit integer as textToInteger reads it (blanks and tabs before it, a
    // sign, a base prefix), only its low 8 bits counting: what a host's name is looked up by.
    integers,
};

// The whole text as an address of that form; none when it is not one.
std::optional<ipv4> readAddress(std::string_view text, cDottedForm form = cDottedForm::plain);

// Four pieces separated by dots, each read as a whole 32-bit integer (blanks and tabs before
// it, a sign, a base prefix "$", "x", "0x", "%" or "&"); only the low 8 bits of each count.
// Gives 0 when any piece does not convert.
inline ipv4 textToAddress(std::string_view text) {
    return readAddress(text, cDottedForm::integers).value_or(0);
}

// "a.b.c.d/n" or, where a single address is taken, "a.b.c.d": the address in the form given
// (plain or zeroPadded), then after the first '/' a prefix length of one or two decimal digits
// up to 32, without a leading zero in the plain form. Bits set past the prefix are the
// caller's to refuse or to clear.
struct cBlockReading {
    enum class Fault { none, address, prefixLength };
    Fault fault = Fault::none;
    ipv4 address = 0;
    // None when written without '/'.
    std::optional<int> prefixLength;
};
cBlockReading readBlock(std::string_view text, cDottedForm form);

// The mask of a block of that prefix length, 0 to 32.
constexpr ipv4 blockMask(int prefixLength) {
    return prefixLength == 0 ? 0 : ~ipv4{0} << (32 - prefixLength);
}

// What one --remove or --pseudonymise names: an address, or a block of addresses written
// a.b.c.d/n.
struct cAddressBlock {
    ipv4 first = 0;
    int prefixLength = 32;
    // Written without "/n": removed as asked, whether the capture has it or not.
    bool single = true;

    bool contains(ipv4 address) const { return (address & blockMask(prefixLength)) == first; }
    bool operator==(const cAddressBlock&) const = default;
};

// "a.b.c.d" (four numbers from 0 to 255 without leading zeros) or "a.b.c.d/n" (n from 0 to
// 32, without leading zeros) with no bit set past the prefix; otherwise the reason.
std::variant<cAddressBlock, std::string> readAddressBlock(std::string_view text);
std::string blockToText(const cAddressBlock& block);

// The entries of a list of addresses and blocks: one a line, blank lines and lines starting
// with "#" left out, blanks around an entry and a "#" comment after it allowed. A bad line is
// refused with its number: "<name>:<line>: ...".
std::variant<std::vector<cAddressBlock>, std::string> readRemovalList(std::string_view text,
                                                                      std::string_view name);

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
