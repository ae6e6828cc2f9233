#include "model/uSessions.h"

#include "model/uTrace.h"

#include <algorithm>

namespace vastrel {

namespace {

// Below this many sessions a walk beats hashing.
constexpr std::size_t indexThreshold = 8;

} // namespace

std::uint64_t cSessionsList::KeyHash::operator()(const Key& key) const {
    const std::uint64_t addresses = (std::uint64_t{key.lowAddress} << 32) | key.highAddress;
    const std::uint64_t ports = (std::uint64_t{key.lowPort} << 16) | key.highPort;
    return mixBits(addresses ^ mixBits(ports));
}

cSessionsList::Key cSessionsList::keyOf(ipv4 a, ipv4 b, std::uint16_t portA, std::uint16_t portB) {
    // Address pair and port pair are unordered each on its own, so each is put in order on
    // its own.
    return Key{std::min(a, b), std::max(a, b), std::min(portA, portB), std::max(portA, portB)};
}

cSessionsList::~cSessionsList() {
    traceLine("destroy session from sessionsList");
    for (auto& session : m_sessions)
        session.reset();
}

cSession* cSessionsList::lookup(const Key& key) const {
    if (m_index.count() == 0 && m_sessions.size() > indexThreshold) {
        // insert keeps the first session of a key, the one the walk would find.
        m_index.reserve(m_sessions.size());
        for (const auto& session : m_sessions)
            m_index.insert(
                keyOf(session->addressA, session->addressB, session->portA, session->portB),
                session.get());
    }
    if (m_index.count() > 0)
        return m_index.find(key);
    for (const auto& session : m_sessions)
        if (keyOf(session->addressA, session->addressB, session->portA, session->portB) == key)
            return session.get();
    return nullptr;
}

cSession* cSessionsList::findForFrame(const cFrame& frame) {
    return lookup(keyOf(frame.srcAddress, frame.dstAddress, frame.headers.transportSrcPort,
                        frame.headers.transportDstPort));
}

const cSession* cSessionsList::findByEndpoints(endpoint first, endpoint second) const {
    return lookup(keyOf(first.address, second.address, first.port, second.port));
}

cSession* cSessionsList::addFromFrame(const cFrame& frame) {
    auto session = std::make_unique<cSession>();
    session->portA = frame.headers.transportSrcPort;
    session->portB = frame.headers.transportDstPort;
    session->addressA = frame.srcAddress;
    session->addressB = frame.dstAddress;
    session->append(&frame);
    cSession* const added = session.get();
    m_sessions.push_back(std::move(session));

    if (m_index.count() > 0)
        m_index.insert(keyOf(added->addressA, added->addressB, added->portA, added->portB), added);
    return added;
}

void cSessionsList::removeByAddress(ipv4 address) {
    const auto kept =
        std::remove_if(m_sessions.begin(), m_sessions.end(), [address](const auto& s) {
            return s->addressA == address || s->addressB == address;
        });
    if (kept == m_sessions.end())
        return;
    m_sessions.erase(kept, m_sessions.end());
    // Rebuilt at the next lookup, if the list is still large enough to want it.
    m_index.clear();
}

} // namespace vastrel
