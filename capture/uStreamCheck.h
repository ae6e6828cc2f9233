#pragma once
// The check after a streamed cleaning's save.

#include "capture/uMacCarriers.h"
#include "capture/uStreamCleaning.h"
#include "capture/uStreamIndex.h"
#include "capture/uStreamPseudonyms.h"

#include <absl/container/flat_hash_map.h>
#include <span>
#include <string>
#include <vector>

namespace vastrel {

// What the pass learnt that the check needs.
struct cRemovedSeen {
    // The hosts and which of them go.
    const cStreamIndex& index;
    // The Ethernet addresses that kept frames carry.
    const cMacCarriers& carriers;
    // The Ethernet addresses seen on each removed host's own side, in the order first seen.
    const absl::flat_hash_map<ipv4, std::vector<macAddress>>& macs;
};

// What the pass pseudonymised, when it did.
struct cPseudonymisedSeen {
    // None when the pass pseudonymised nothing.
    cStreamPseudonyms* pseudonyms;
    // The hosts that stayed, in the host list's order.
    std::span<const ipv4> kept;
};

// The check after saving: the saved file read again, or the capture when the saved file
// cannot be (a device, a pipe), rewritten again then as the pass rewrote it.
void checkSaved(cStreamCleaning& result, const cRemovedSeen& removed,
                const std::vector<ipv4>& addresses, const cPseudonymisedSeen& pseudonymised,
                const std::string& input, const std::string& output);

} // namespace vastrel
