#pragma once

#include "model/uAddress.h"

#include <absl/container/flat_hash_set.h>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vastrel {

class cHostsList;

// What one --remove names: an address, or a block of addresses written a.b.c.d/n.
struct cAddressBlock {
    ipv4 first = 0;
    int prefixLength = 32;
    // Written without "/n": removed as asked, whether the capture has it or not.
    bool single = true;

    bool contains(ipv4 address) const;
    bool operator==(const cAddressBlock&) const = default;
};

// Whether an address is one of the blocks' (given alone, or inside a block): one lookup per
// prefix length in use, however many blocks.
class cAddressBlockSet {
public:
    explicit cAddressBlockSet(std::span<const cAddressBlock> blocks);
    bool contains(ipv4 address) const;

private:
    // Per prefix length in use, the blocks' first addresses.
    std::vector<std::pair<int, absl::flat_hash_set<ipv4>>> m_byLength;
};

// "a.b.c.d" (four numbers from 0 to 255 without leading zeros) or "a.b.c.d/n" (n from 0 to
// 32, without leading zeros) with no bit set past the prefix; otherwise the reason.
std::variant<cAddressBlock, std::string> readAddressBlock(std::string_view text);
std::string blockToText(const cAddressBlock& block);

// The entries of a removal list: one address or block a line, blank lines and lines starting
// with "#" left out, blanks around an entry and a "#" comment after it allowed. A bad line is
// refused with its number: "<name>:<line>: ...".
std::variant<std::vector<cAddressBlock>, std::string> readRemovalList(std::string_view text,
                                                                      std::string_view name);

// The addresses to remove, in order: an address as given, a block as every host of the list
// inside it in the list's index order, leaving out the hosts that an entry before it removed.
std::vector<ipv4> expandRemovals(std::span<const cAddressBlock> blocks, const cHostsList& hosts);

} // namespace vastrel
