#include "app/uHostSelection.h"

#include "model/uHost.h"
#include "model/uIndex.h"

#include <algorithm>

namespace vastrel {

cAddressBlockSet::cAddressBlockSet(std::span<const cAddressBlock> blocks) {
    for (const cAddressBlock& block : blocks) {
        auto same = std::find_if(m_byLength.begin(), m_byLength.end(), [&block](const auto& entry) {
            return entry.first == block.prefixLength;
        });
        if (same == m_byLength.end())
            same = m_byLength.insert(m_byLength.end(), {block.prefixLength, {}});
        same->second.insert(block.first);
    }
}

bool cAddressBlockSet::contains(ipv4 address) const {
    return std::any_of(m_byLength.begin(), m_byLength.end(), [address](const auto& entry) {
        return entry.second.contains(address & blockMask(entry.first));
    });
}

std::vector<ipv4> expandRemovals(std::span<const cAddressBlock> blocks, const cHostsList& hosts) {
    std::vector<ipv4> order;
    order.reserve(hosts.count());
    for (std::size_t i = 0; i < hosts.count(); ++i)
        order.push_back(hosts.get(i)->address());
    // Index order is ascending but for, at most, the host appended last.
    std::size_t ascending = 0;
    while (ascending < order.size() && (ascending == 0 || order[ascending - 1] < order[ascending]))
        ++ascending;

    std::vector<ipv4> removed;
    // The hosts of the list that an entry so far removed.
    std::vector<char> marks(order.size(), 0);
    const auto takeHost = [&](std::size_t index) {
        if (!marks[index]) {
            marks[index] = 1;
            removed.push_back(order[index]);
        }
    };
    cIndex<ipv4, const std::size_t> indexOf;
    std::vector<std::size_t> indexes(order.size());
    for (const cAddressBlock& block : blocks) {
        if (block.single) {
            removed.push_back(block.first);
            // A host removed by address is no longer there for a block after it.
            if (indexOf.empty() && !order.empty()) {
                indexOf.reserve(order.size());
                for (std::size_t i = 0; i < order.size(); ++i) {
                    indexes[i] = i;
                    addTo(indexOf, order[i], &indexes[i]);
                }
            }
            if (const std::size_t* index = findIn(indexOf, block.first))
                marks[*index] = 1;
            continue;
        }
        const ipv4 last = block.first | ~blockMask(block.prefixLength);
        const auto begin = std::lower_bound(order.begin(), order.begin() + ascending, block.first);
        const auto end = std::upper_bound(begin, order.begin() + ascending, last);
        std::vector<std::size_t> inside;
        for (auto it = begin; it != end; ++it)
            inside.push_back(static_cast<std::size_t>(it - order.begin()));
        for (std::size_t i = ascending; i < order.size(); ++i)
            if (block.contains(order[i]))
                inside.push_back(i);
        // Once a removal has run, it has sorted the list: the host appended last stands in its
        // place among the others.
        if (!removed.empty())
            std::sort(inside.begin(), inside.end(),
                      [&order](std::size_t a, std::size_t b) { return order[a] < order[b]; });
        for (const std::size_t index : inside)
            takeHost(index);
    }
    return removed;
}

} // namespace vastrel
