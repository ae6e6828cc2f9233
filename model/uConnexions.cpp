#include "model/uConnexions.h"

#include "model/uTrace.h"

#include <algorithm>

namespace vastrel {

void cConnexion::traceDestruction(cTraceLines& lines) const {
    lines.add({"destroy sessions from connexion ", addressToText(addressA), ", ",
               addressToText(addressB)});
    cSessionsList::traceDestruction(lines);
}

void cConnexionsList::traceDestruction(cTraceLines& lines) const {
    lines.add({"destroy all connexions"});
    for (const auto& connexion : m_connexions)
        connexion->traceDestruction(lines);
}

const cConnexion* cConnexionsList::get(std::size_t index) const {
    return index < m_connexions.size() ? m_connexions[index].get() : nullptr;
}

cConnexion* cConnexionsList::get(std::size_t index) {
    return index < m_connexions.size() ? m_connexions[index].get() : nullptr;
}

cConnexion* cConnexionsList::append(std::unique_ptr<cConnexion> connexion) {
    cConnexion* const appended = connexion.get();
    m_connexions.push_back(std::move(connexion));
    // insert never replaces: the connexion earliest in index order keeps the entry.
    if (m_pairsIndexed)
        addTo(m_byPair, unorderedPairKey(appended->addressA, appended->addressB), appended);
    if (m_addressesIndexed) {
        addTo(m_firstByAddress, appended->addressA, appended);
        addTo(m_firstByAddress, appended->addressB, appended);
    }
    return appended;
}

cConnexion* cConnexionsList::lookup(ipv4 first, ipv4 second) const {
    // With a second address of 0, an exact pair match also has `first` on one side, so the
    // first connexion that has `first` at all is the answer.
    if (second == 0) {
        if (!m_addressesIndexed)
            indexAddresses();
        return findIn(m_firstByAddress, first);
    }
    if (!m_pairsIndexed)
        indexPairs();
    return findIn(m_byPair, unorderedPairKey(first, second));
}

void cConnexionsList::prefetch(ipv4 first, ipv4 second) const {
    if (second == 0)
        m_firstByAddress.prefetch(first);
    else
        m_byPair.prefetch(unorderedPairKey(first, second));
}

void cConnexionsList::removeByHost(ipv4 address) {
    cTraceLines lines;
    lines.add({"delete host ", addressToText(address), " from connexions"});
    // One pass: each connexion of the host is freed where it stands (so in index order, each
    // telling its end), the others move up over the gaps.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < m_connexions.size(); ++index) {
        auto& connexion = m_connexions[index];
        if (connexion->addressA == address || connexion->addressB == address) {
            connexion->traceDestruction(lines);
            connexion.reset();
            continue;
        }
        if (kept != index)
            m_connexions[kept] = std::move(connexion);
        ++kept;
    }
    if (kept == m_connexions.size())
        return;
    m_connexions.resize(kept);
    forgetIndexes();
}

void cConnexionsList::putBack(std::vector<cTakenConnexionAt>&& connexions) {
    // As cFramesList::putBack: filled from the back, each connexion moved once.
    std::size_t kept = m_connexions.size();
    m_connexions.resize(kept + connexions.size());
    std::size_t returning = connexions.size();
    for (std::size_t at = m_connexions.size(); returning > 0 && at-- > 0;) {
        if (kept == 0 || connexions[returning - 1].index >= at)
            m_connexions[at] = std::move(connexions[--returning].connexion);
        else
            m_connexions[at] = std::move(m_connexions[--kept]);
    }
    connexions.clear();
    forgetIndexes();
}

void cConnexionsList::forgetIndexes() {
    // Rebuilt at the next lookup that needs them.
    m_byPair = {};
    m_pairsIndexed = false;
    m_firstByAddress = {};
    m_addressesIndexed = false;
}

void cConnexionsList::indexPairs() const {
    m_byPair.reserve(m_connexions.size());
    for (const auto& connexion : m_connexions)
        addTo(m_byPair, unorderedPairKey(connexion->addressA, connexion->addressB),
              connexion.get());
    m_pairsIndexed = true;
}

void cConnexionsList::indexAddresses() const {
    m_firstByAddress.reserve(m_connexions.size());
    for (const auto& connexion : m_connexions) {
        addTo(m_firstByAddress, connexion->addressA, connexion.get());
        addTo(m_firstByAddress, connexion->addressB, connexion.get());
    }
    m_addressesIndexed = true;
}

} // namespace vastrel
