#pragma once

#include "model/uAddress.h"
#include "model/uFrames.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace vastrel {

// The Ethernet addresses that kept frames carry as their own, each with what every such frame's
// endpoints have in common: an Ethernet address of a removed host is shared (a router's, or a
// shared interface's) when a kept frame carrying it involves another host, and the check after
// saving names it rather than looking for it. A host is in what all those frames' endpoints have
// in common: at most two addresses per Ethernet address, whatever the number of hosts behind it.
class cMacCarriers {
public:
    // Every Ethernet address the frames carry.
    cMacCarriers() = default;
    // Only these: frames that carry none of them are passed over.
    explicit cMacCarriers(std::span<const macAddress> watched) : m_watchedOnly(true) {
        for (const macAddress& mac : watched)
            m_carriers.try_emplace(macKey(mac));
    }

    // Notes a kept frame of a link with Ethernet addresses.

    void add(const cHeaderBlock& headers) {
        const std::uint64_t source = macKey(headers.ethSource);
        const std::uint64_t destination = macKey(headers.ethDestination);
        // A frame like the one before it changes nothing.
        if (m_any && source == m_lastSource && destination == m_lastDestination &&
            headers.ipSource == m_lastSrc && headers.ipDestination == m_lastDst)
            return;
        m_any = true;
        m_lastSource = source;
        m_lastDestination = destination;
        m_lastSrc = headers.ipSource;
        m_lastDst = headers.ipDestination;
        carry(source, headers.ipSource, headers.ipDestination);
        if (destination != source)
            carry(destination, headers.ipSource, headers.ipDestination);
    }

    // Whether kept frames of other hosts than this one carry the Ethernet address.
    bool shared(const macAddress& mac, ipv4 host) const {
        const auto found = m_carriers.find(macKey(mac));
        if (found == m_carriers.end() || !found->second.carried)
            return false;
        const Carriers& carriers = found->second;
        const auto common = std::span(carriers.endpoints).first(carriers.common);
        return std::find(common.begin(), common.end(), host) == common.end();
    }

private:
    struct Carriers {
        bool carried = false;
        std::uint8_t common = 0;
        std::array<ipv4, 2> endpoints{};
    };

    static std::uint64_t macKey(const macAddress& mac) {
        std::uint64_t key = 0;
        for (const std::uint8_t byte : mac)
            key = key << 8 | byte;
        return key;
    }

    void carry(std::uint64_t mac, ipv4 src, ipv4 dst) {
        Carriers* carriers = nullptr;
        if (m_watchedOnly) {
            const auto found = m_carriers.find(mac);
            if (found == m_carriers.end())
                return;
            carriers = &found->second;
        } else {
            carriers = &m_carriers[mac];
        }
        if (!carriers->carried) {
            carriers->carried = true;
            carriers->endpoints = {src, dst};
            carriers->common = src == dst ? 1 : 2;
            return;
        }
        std::uint8_t kept = 0;
        for (std::uint8_t e = 0; e < carriers->common; ++e)
            if (carriers->endpoints[e] == src || carriers->endpoints[e] == dst)
                carriers->endpoints[kept++] = carriers->endpoints[e];
        carriers->common = kept;
    }

    bool m_watchedOnly = false;
    absl::flat_hash_map<std::uint64_t, Carriers> m_carriers;
    bool m_any = false;
    std::uint64_t m_lastSource = 0, m_lastDestination = 0;
    ipv4 m_lastSrc = 0, m_lastDst = 0;
};

} // namespace vastrel
