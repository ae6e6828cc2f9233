#include "model/uSessions.h"

#include "model/uTrace.h"

#include <algorithm>

namespace vastrel {

namespace {

// Below this many sessions a walk beats hashing.
constexpr std::size_t indexThreshold = 8;

} // namespace

cSessionsList::Key cSessionsList::keyOf(ipv4 a, ipv4 b, std::uint16_t portA, std::uint16_t portB) {
    // Address pair and port pair are unordered each on its own, so each is put in order on
    // its own.
    return Key{std::min(a, b), std::max(a, b), std::min(portA, portB), std::max(portA, portB)};
}

cSession* cSessionsList::lookup(const Key& key) const {
    if (!m_index && m_sessions.size() > indexThreshold) {
        // addTo keeps the first session of a key, the one the walk would find.
        m_index = std::make_unique<cIndex<Key, cSession>>();
        m_index->reserve(m_sessions.size());
        for (const auto& session : m_sessions)
            addTo(*m_index,
                  keyOf(session->addressA, session->addressB, session->portA, session->portB),
                  session.get());
    }
    if (m_index)
        return findIn(*m_index, key);
    for (const auto& session : m_sessions)
        if (keyOf(session->addressA, session->addressB, session->portA, session->portB) == key)
            return session.get();
    return nullptr;
}

cSession* cSessionsList::findForFrame(const cFrame& frame) {
    return lookup(keyOf(frame.srcAddress(), frame.dstAddress(), frame.headers.transportSrcPort,
                        frame.headers.transportDstPort));
}

const cSession* cSessionsList::findByEndpoints(endpoint first, endpoint second) const {
    return lookup(keyOf(first.address, second.address, first.port, second.port));
}

cSession* cSessionsList::addFromFrame(const cFrame& frame) {
    auto session = std::make_unique<cSession>();
    session->portA = frame.headers.transportSrcPort;
    session->portB = frame.headers.transportDstPort;
    session->addressA = frame.srcAddress();
    session->addressB = frame.dstAddress();
    session->append(&frame);
    cSession* const added = session.get();
    append(std::move(session));
    return added;
}

void cSessionsList::append(std::unique_ptr<cSession> session) {
    cSession* const added = session.get();
    m_sessions.push_back(std::move(session));
    if (m_index)
        addTo(*m_index, keyOf(added->addressA, added->addressB, added->portA, added->portB), added);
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
    m_index.reset();
}

void cSession::putBackFrames(std::vector<cFrameRefAt>&& frames) {
    // As cFramesList::putBack: filled from the back, each frame moved once.
    std::size_t kept = m_frames.size();
    m_frames.resize(kept + frames.size());
    std::size_t returning = frames.size();
    for (std::size_t at = m_frames.size(); returning > 0 && at-- > 0;) {
        if (kept == 0 || frames[returning - 1].index >= at)
            m_frames[at] = frames[--returning].frame;
        else
            m_frames[at] = m_frames[--kept];
    }
    frames.clear();
}

void cSessionsList::putBack(std::vector<cTakenSessionAt>&& sessions) {
    // As cFramesList::putBack: filled from the back, each session moved once.
    std::size_t kept = m_sessions.size();
    m_sessions.resize(kept + sessions.size());
    std::size_t returning = sessions.size();
    for (std::size_t at = m_sessions.size(); returning > 0 && at-- > 0;) {
        if (kept == 0 || sessions[returning - 1].index >= at)
            m_sessions[at] = std::move(sessions[--returning].session);
        else
            m_sessions[at] = std::move(m_sessions[--kept]);
    }
    sessions.clear();
    m_index.reset();
}

void cSessionsList::traceDestruction(cTraceLines& lines) {
    lines.add({"destroy session from sessionsList"});
}

} // namespace vastrel
