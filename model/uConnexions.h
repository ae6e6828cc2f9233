#pragma once

#include "model/uAddress.h"
#include "model/uFlatHash.h"
#include "model/uSessions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vastrel {

// A pair of hosts that exchanged at least one frame, in either direction, with the sessions
// those frames form. The pair is unordered in meaning; both addresses may be equal.
class cConnexion {
public:
    cConnexion(ipv4 addressA, ipv4 addressB) : addressA(addressA), addressB(addressB) {}
    // Writes "destroy sessions from connexion <A>, <B>", then frees the sessions.
    ~cConnexion();
    cConnexion(const cConnexion&) = delete;
    cConnexion& operator=(const cConnexion&) = delete;

    const ipv4 addressA;
    const ipv4 addressB;
    cSessionsList sessions;
};

// The capture's connexions in creation order; owns them.
class cConnexionsList {
public:
    cConnexionsList() = default;
    // Writes "destroy all connexions", then frees the connexions in index order.
    ~cConnexionsList();
    cConnexionsList(const cConnexionsList&) = delete;
    cConnexionsList& operator=(const cConnexionsList&) = delete;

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
    // pass, every connexion that has the address on either side.
    void removeByHost(ipv4 address);

private:
    cConnexion* lookup(ipv4 first, ipv4 second) const;
    void indexPairs() const;
    void indexAddresses() const;

    std::vector<std::unique_ptr<cConnexion>> m_connexions;
    // Unordered pair -> its connexion (pairs are unique: a connexion is only created when
    // find finds none). Rebuilt after removals.
    mutable cFlatHash<std::uint64_t, cConnexion> m_byPair;
    mutable bool m_pairsIndexed = true;
    // Address -> first connexion that has it, for the 0.0.0.0 wildcard. Built at the first
    // such lookup: indexing seldom asks one, and keeping it would double what every new
    // connexion costs.
    mutable cFlatHash<ipv4, cConnexion> m_firstByAddress;
    mutable bool m_addressesIndexed = false;
};

} // namespace vastrel
