#pragma once
// What a streamed cleaning decides record by record, and the removal's trace lines it gathers.

#include "model/uAddress.h"
#include "model/uHost.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vastrel {

// True when indexing files the frame (src, dst) in the connexion of the frame before it; see
// cCapture::indexFrames.
inline bool sameConnexion(ipv4 beforeSrc, ipv4 beforeDst, ipv4 src, ipv4 dst) {
    if (src == beforeSrc && dst == beforeDst)
        return true;
    return src == beforeDst && dst == beforeSrc && src != 0 && dst != 0;
}

// The hosts and connexions that indexing the whole capture makes, filed frame by frame as it
// files them, with whether each host goes.
class cStreamIndex {
public:
    // Without connexions, only the hosts are kept.
    cStreamIndex(const std::function<bool(ipv4)>& removes, bool withConnexions)
        : m_removes(removes), m_withConnexions(withConnexions) {}

    // Files the frame; true when one of its hosts goes.
    bool file(ipv4 src, ipv4 dst) {
        if (m_havePrevious && sameConnexion(m_previousSrc, m_previousDst, src, dst)) {
            m_sorted = true; // adding two known hosts would search, and a search sorts
        } else {
            const bool srcKnown = m_hosts.contains(src);
            const bool srcGoes = addHost(src);
            const bool dstGoes = addHost(dst);
            m_previousGoes = srcGoes || dstGoes;
            if (m_previousGoes && m_withConnexions)
                fileConnexion(src, dst, srcGoes, srcKnown);
        }
        m_havePrevious = true;
        m_previousSrc = src;
        m_previousDst = dst;
        return m_previousGoes;
    }

    // Whether a host of the capture goes.
    bool goes(ipv4 address) const {
        const auto found = m_hosts.find(address);
        return found != m_hosts.end() && found->second;
    }

    // The host list's addresses as indexing leaves them: in ascending order, but for the host
    // added last while no search has sorted the list since.
    std::vector<ipv4> hostOrder() const {
        std::vector<ipv4> addresses;
        addresses.reserve(m_hosts.size());
        for (const auto& [address, removed] : m_hosts)
            if (m_sorted || address != m_last)
                addresses.push_back(address);
        std::sort(addresses.begin(), addresses.end());
        if (!m_sorted)
            addresses.push_back(m_last);
        return addresses;
    }

    // The host list itself.
    std::unique_ptr<cHostsList> hostList() const {
        auto list = std::make_unique<cHostsList>();
        // Each add on a list that holds hosts searches it, which sorts: all but the last stand
        // in order.
        for (const ipv4 address : hostOrder())
            list->add(address);
        return list;
    }

    struct Pair {
        ipv4 a, b;
    };
    // Those of hosts that go, in the order they were made.
    const std::vector<Pair>& connexions() const { return m_connexions; }

private:
    // As cHostsList::add: a search first (which sorts) unless the list is empty.
    bool addHost(ipv4 address) {
        if (!m_hosts.empty())
            m_sorted = true;
        const auto [at, added] = m_hosts.try_emplace(address, false);
        if (added) {
            at->second = m_removes(address);
            m_sorted = false;
            m_last = address;
        }
        return at->second;
    }

    // Only the connexions of hosts that go are kept: the removal's lines name them, in the
    // order all connexions were made, and the others change nothing. The frame's connexion is
    // found as cConnexionsList::find finds it: by its pair, or toward 0.0.0.0 the first with
    // its source. Every host but 0.0.0.0 is in a connexion once known, so a source that stays
    // has one exactly when it was known before the frame.
    void fileConnexion(ipv4 src, ipv4 dst, bool srcGoes, bool srcKnown) {
        const bool known = dst != 0  ? m_byPair.contains(unorderedPairKey(src, dst))
                           : srcGoes ? m_firstWith.contains(src)
                                     : srcKnown;
        if (known)
            return;
        const auto index = static_cast<std::uint32_t>(m_connexions.size());
        m_connexions.push_back({src, dst});
        m_byPair.try_emplace(unorderedPairKey(src, dst), index);
        m_firstWith.try_emplace(src, index);
        m_firstWith.try_emplace(dst, index);
    }

    const std::function<bool(ipv4)>& m_removes;
    const bool m_withConnexions;
    absl::flat_hash_map<ipv4, bool> m_hosts;
    bool m_sorted = true;
    ipv4 m_last = 0;
    std::vector<Pair> m_connexions;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> m_byPair;
    absl::flat_hash_map<ipv4, std::uint32_t> m_firstWith;
    bool m_havePrevious = false;
    ipv4 m_previousSrc = 0;
    ipv4 m_previousDst = 0;
    bool m_previousGoes = false;
};

// A removed frame, for its trace line.
struct cRemovedFrame {
    std::int32_t number;
    ipv4 src;
    ipv4 dst;
};

// The removal's trace lines, as cCapture::removeHosts writes them for the addresses in order,
// from the connexions of the hosts that go and the frames removed, with the frames' summaries
// when there are any.
void traceRemoval(const std::vector<cStreamIndex::Pair>& connexions,
                  const std::vector<cRemovedFrame>& removedFrames,
                  std::span<const std::string> summaries, const std::vector<ipv4>& addresses);

} // namespace vastrel
