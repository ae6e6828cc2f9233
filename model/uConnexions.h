#pragma once

#include "model/uAddress.h"
#include "model/uIndex.h"
#include "model/uSessions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vastrel {

class cTraceLines;

// A pair of hosts that exchanged at least one frame, in either direction, with the sessions
// those frames form. The pair is unordered in meaning; both addresses may be equal.
class cConnexion {
public:
    cConnexion(ipv4 addressA, ipv4 addressB) : addressA(addressA), addressB(addressB) {}
    cConnexion(const cConnexion&) = delete;
    cConnexion& operator=(const cConnexion&) = delete;

    // Adds the lines that tell of the connexion's end, whenever it comes (freeing it writes
    // nothing): "destroy sessions from connexion <A>, <B>", then its sessions list's.
    void traceDestruction(cTraceLines& lines) const;

    const ipv4 addressA;
    const ipv4 addressB;
    cSessionsList sessions;
};

// A connexion taken out of its list, with the index it had there.
struct cTakenConnexionAt {
    std::unique_ptr<cConnexion> connexion;
    std::size_t index;
};

// The capture's connexions in creation order; owns them.
class cConnexionsList {
public:
    cConnexionsList() = default;
    // Frees the connexions, silently (see traceDestruction).
    ~cConnexionsList() = default;
    cConnexionsList(const cConnexionsList&) = delete;
    cConnexionsList& operator=(const cConnexionsList&) = delete;

    // Adds the lines that tell of the list's end, before whoever owns it frees it: "destroy
    // all connexions", then each connexion's (see cConnexion::traceDestruction) in index order.
    void traceDestruction(cTraceLines& lines) const;

    std::size_t count() const { return m_connexions.size(); }
    // The connexion at that index; none at or past the end.
    const cConnexion* get(std::size_t index) const;
    cConnexion* get(std::size_t index);
    cConnexion* append(std::unique_ptr<cConnexion> connexion);

    // The first connexion in index order with the pair (first, second) in either order or,
    // when second is 0, with first on either side. A first address of 0 is no wildcard.
    // Answered from hash indexes that give the same result as walking the list.
    const cConnexion* find(ipv4 first, ipv4 second) const { return lookup(first, second); }
    cConnexion* find(ipv4 first, ipv4 second) { return lookup(first, second); }
    // Asks the processor to fetch what find (first, second) will read; changes nothing.
    void prefetch(ipv4 first, ipv4 second) const;

    // Writes "delete host <address> from connexions", then frees, in index order and in one
    // pass, every connexion that has the address on either side, writing the lines of each
    // one's end.
    void removeByHost(ipv4 address);

    // Takes out, in one pass and index order, every connexion for which taken(connexion) is
    // true, without a trace line; the rest keep their order.
    template <class Taken> std::vector<cTakenConnexionAt> takeIf(Taken taken) {
        std::vector<cTakenConnexionAt> out;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < m_connexions.size(); ++index) {
            auto& connexion = m_connexions[index];
            if (taken(std::as_const(*connexion)))
                out.push_back({std::move(connexion), index});
            else if (kept++ != index)
                m_connexions[kept - 1] = std::move(connexion);
        }
        if (!out.empty()) {
            m_connexions.resize(kept);
            forgetIndexes();
        }
        return out;
    }
    // Returns connexions taken from this list to the indexes they had, given in ascending
    // order; exact when everything taken out since has come back first. One pass.
    void putBack(std::vector<cTakenConnexionAt>&& connexions);

private:
    void forgetIndexes();
    cConnexion* lookup(ipv4 first, ipv4 second) const;
    void indexPairs() const;
    void indexAddresses() const;

    std::vector<std::unique_ptr<cConnexion>> m_connexions;
    // Unordered pair -> its connexion (pairs are unique: a connexion is only created when
    // find finds none). Rebuilt after removals.
    mutable cIndex<std::uint64_t, cConnexion> m_byPair;
    mutable bool m_pairsIndexed = true;
    // Address -> first connexion that has it, for the 0.0.0.0 wildcard. Built at the first
    // such lookup: indexing seldom asks one, and keeping it would double what every new
    // connexion costs.
    mutable cIndex<ipv4, cConnexion> m_firstByAddress;
    mutable bool m_addressesIndexed = false;
};

} // namespace vastrel
