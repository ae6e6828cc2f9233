#include "model/uHost.h"

#include "model/uTrace.h"

#include <memory>

namespace vastrel {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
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

cHost* cHostsList::findByText(std::string_view text) {
    if (isAddressText(text))
        return find(textToAddress(text));
    for (cHost* const host : m_hosts.items())
        if (host->name() == text)
            return host;
    return nullptr;
}

bool cHostsList::add(ipv4 address) {
    if (m_hosts.count() > 0 && find(address))
        return false;
    auto host = std::make_unique<cHost>(address);
    host->setName(addressToText(address));
    return m_hosts.add(std::move(host));
}

void cHostsList::remove(ipv4 address) {
    traceLine({"delete host ", addressToText(address), " from hostslist"});
    m_hosts.remove(address);
}

} // namespace vastrel
