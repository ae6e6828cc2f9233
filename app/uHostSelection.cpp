#include "app/uHostSelection.h"

#include "app/uCommandLine.h"
#include "model/uHost.h"
#include "model/uIndex.h"

#include <algorithm>

namespace vastrel {

namespace {

ipv4 blockMask(int prefixLength) {
    return prefixLength == 0 ? 0 : ~ipv4{0} << (32 - prefixLength);
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool cAddressBlock::contains(ipv4 address) const {
    return (address & blockMask(prefixLength)) == first;
}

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

std::variant<cAddressBlock, std::string> readAddressBlock(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    const std::size_t slash = text.find('/');
    const std::optional<ipv4> address = commandLineAddress(text.substr(0, slash));
    if (!address)
        return quoted + " is not an IPv4 address or block: four numbers from 0 to 255 joined by "
                        "dots, then /0 to /32 for a block.";
    if (slash == std::string_view::npos)
        return cAddressBlock{*address, 32, true};
    const std::string_view length = text.substr(slash + 1);
    int prefix = 0;
    const bool digits =
        !length.empty() && length.size() <= 2 &&
        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        for (const char c : length)
            prefix = prefix * 10 + (c - '0');
    if (!digits || prefix > 32 || (length.size() > 1 && length.front() == '0'))
        return quoted + " has no prefix length from 0 to 32 after its '/'.";
    const cAddressBlock block{*address & blockMask(prefix), prefix, false};
    if (block.first != *address)
        return quoted + " has bits set past its /" + std::string(length) +
               " prefix; the block is " + blockToText(block) + ".";
    return block;
}

std::string blockToText(const cAddressBlock& block) {
    std::string text = addressToText(block.first);
    if (!block.single)
        text.append(1, '/').append(std::to_string(block.prefixLength));
    return text;
}

std::variant<std::vector<cAddressBlock>, std::string> readRemovalList(std::string_view text,
                                                                      std::string_view name) {
    std::vector<cAddressBlock> blocks;
    std::size_t number = 0;
    // The byte order mark some editors put before UTF-8 text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        auto read = readAddressBlock(line);
        if (auto* error = std::get_if<std::string>(&read))
            return std::string(name) + ":" + std::to_string(number) + ": " + *error;
        blocks.push_back(std::get<cAddressBlock>(read));
    }
    return blocks;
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
