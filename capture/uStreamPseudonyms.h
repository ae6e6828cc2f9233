#pragma once

#include "capture/uPseudonyms.h"
#include "capture/uRecordRewriter.h"
#include "capture/uRemoval.h"
#include "model/uPacket.h"

#include <absl/container/flat_hash_map.h>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace vastrel {

// The hosts a cleaning pseudonymises, and the key their pseudonyms are made from.
struct cStreamPseudonymising {
    // Whether an address is pseudonymised (asked for by address, or inside a block asked for,
    // or all of them). Asked once per address.
    std::function<bool(ipv4)> chosen;
    cPseudonymKey key{};
};

// Pseudonymises the records a streamed cleaning keeps, and remembers what the check after
// saving and the map of pseudonyms need: which hosts were chosen and their own Ethernet
// addresses. Not for several threads at once.
class cStreamPseudonyms {
public:
    explicit cStreamPseudonyms(const cStreamPseudonymising& asked);
    cStreamPseudonyms(const cStreamPseudonyms&) = delete;
    cStreamPseudonyms& operator=(const cStreamPseudonyms&) = delete;

    bool chosen(ipv4 address);
    // Rewrites a kept record, as saved, whose headers are those read from it before; notes
    // the Ethernet addresses on the side of each chosen host, and gives the headers back with
    // the addresses the record now carries.
    void rewrite(std::span<std::uint8_t> record, cLinkLayer link, cHeaderBlock& headers);
    // Rewrites a record as rewrite did, without noting anything.
    void rewriteAgain(std::span<std::uint8_t> record, cLinkLayer link);

    // The hosts among `hosts` that were chosen, in that order, with their own Ethernet
    // addresses: what the check after saving looks for.
    std::vector<cRemovedHost> pseudonymised(std::span<const ipv4> hosts);
    // "original,pseudonym" pairs for the chosen hosts among `hosts`, in that order.
    std::vector<std::pair<ipv4, ipv4>> map(std::span<const ipv4> hosts);

private:
    // An address met, whether it is chosen, and the Ethernet addresses on its own side of its
    // records when it is.
    struct cHost {
        bool chosen = false;
        std::vector<macAddress> macs;
    };

    cHost& host(ipv4 address);
    static void noteMac(cHost& host, const macAddress& mac);

    const std::function<bool(ipv4)>& m_asked;
    cAddressPseudonyms m_addresses;
    cMacPseudonyms m_macs;
    absl::flat_hash_map<ipv4, cHost> m_hosts;
    cRecordRewriter m_rewriter;
};

// The trace line per pseudonymised host, "pseudonymise host ADDRESS", for the chosen hosts
// among `hosts` in that order: the original address, never the pseudonym.
void tracePseudonymised(cStreamPseudonyms& pseudonyms, std::span<const ipv4> hosts);

} // namespace vastrel
