#include "model/uHost.h"

#include "model/uTrace.h"

#include <algorithm>

namespace vastrel {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool byAddress(const std::unique_ptr<cHost>& left, const std::unique_ptr<cHost>& right) {
    return left->address() < right->address();
}

} // namespace

void cHost::setName(std::string_view name) {
    if (name.size() <= maxNameLength) {
        m_name = name;
        return;
    }
    // A UTF-8 character has at most three continuation bytes; a longer run is no character,
    // and then the plain byte cut stands.
    std::size_t cut = maxNameLength;
    while (cut > maxNameLength - 3 && isContinuationByte(name[cut]))
        --cut;
    if (isContinuationByte(name[cut]))
        cut = maxNameLength;
    m_name = name.substr(0, cut);
}

cHost* cHostsList::get(std::size_t index) const {
    if (index >= m_hosts.size())
        return nullptr;
    arrange();
    return m_hosts[index].get();
}

void cHostsList::sort() {
    if (m_sorted)
        return;
    m_sorted = true;
    // Only the last host can stand out of place; when it already follows its neighbour, the
    // physical order is still the index order.
    const std::size_t count = m_hosts.size();
    if (m_arranged && count >= 2 && m_hosts[count - 1]->address() < m_hosts[count - 2]->address())
        m_arranged = false;
}

cHost* cHostsList::find(ipv4 address) {
    sort();
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? nullptr : found->second;
}

cHost* cHostsList::findByText(std::string_view text) {
    if (isAddressText(text))
        return find(textToAddress(text));
    arrange();
    for (const auto& host : m_hosts)
        if (host->name() == text)
            return host.get();
    return nullptr;
}

bool cHostsList::add(ipv4 address) {
    if (!m_hosts.empty() && find(address))
        return false;
    auto host = std::make_unique<cHost>(address);
    host->setName(addressToText(address));
    m_byAddress.emplace(address, host.get());
    // The physical order stays the index order if it was: the new host goes last in both.
    m_hosts.push_back(std::move(host));
    m_sorted = false;
    return true;
}

void cHostsList::remove(ipv4 address) {
    traceLine({"delete host ", addressToText(address), " from hostslist"});
    const cHost* const host = find(address);
    if (!host)
        return;
    arrange();
    const auto position = std::lower_bound(
        m_hosts.begin(), m_hosts.end(), address,
        [](const std::unique_ptr<cHost>& item, ipv4 sought) { return item->address() < sought; });
    m_byAddress.erase(address);
    m_hosts.erase(position);
}

void cHostsList::arrange() const {
    if (m_arranged)
        return;
    // Unless a search has run since, the host appended last keeps its place at the end.
    const auto end = m_sorted || m_hosts.empty() ? m_hosts.end() : m_hosts.end() - 1;
    std::sort(m_hosts.begin(), end, byAddress);
    m_arranged = true;
}

} // namespace vastrel
