#pragma once

#include "model/uAddress.h"

#include <absl/container/flat_hash_set.h>
#include <span>
#include <vector>

namespace vastrel {

class cHostsList;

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

// The addresses to remove, in order: an address as given, a block as every host of the list
// inside it in the list's index order, leaving out the hosts that an entry before it removed.
std::vector<ipv4> expandRemovals(std::span<const cAddressBlock> blocks, const cHostsList& hosts);

} // namespace vastrel
