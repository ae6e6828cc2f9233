#pragma once

#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "capture/uStreamPseudonyms.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// The name that stands for standard input as a capture, and for standard output as where a
// cleaned capture goes.
inline constexpr std::string_view standardStream = "-";

// The hosts a cleaning removes.
struct cStreamRemovals {
    // Whether the host at that address goes (asked for by address, or inside a block asked
    // for). Asked once per host of the capture.
    std::function<bool(ipv4)> removes;
    // The addresses removed, in the order whose trace lines removing them one by one writes,
    // from the host list that indexing the whole capture would make.
    std::function<std::vector<ipv4>(const cHostsList&)> order;
};

// How a cleaning went.
struct cStreamCleaning {
    // As cCapture tells them once loadFrames is over.
    bool loaded = false;
    std::string loadError;
    std::string readError;
    bool mixedInterfaces = false;
    std::int32_t packetsRead = 0;
    cLeftOut leftOut;
    // The save; nothing was committed when `saved` is false.
    cSaveResult saved;
    // What the check after saving found, the records numbered by their places in the saved
    // file, with the removed hosts in the order removed; none when nothing was saved, or when
    // neither the saved file nor the capture can be read again (`checkError` says why).
    std::optional<cRemnantReport> remnants;
    std::string checkError;
    // With the dissector: why its summaries cannot be used (it could not start, failed, or its
    // frames do not line up with the capture's); nothing was saved then.
    std::string summariesError;
    // The pseudonymised hosts of the capture with their pseudonyms, in the host list's order.
    std::vector<std::pair<ipv4, ipv4>> pseudonyms;
};

// Cleans a capture in one pass over it without holding it: reads its records in order,
// decides each from its two addresses and writes those that stay to `output` as they come,
// as cCapture::saveAs writes the frames left by cCapture::removeHosts on the same capture:
// the same bytes, the same safe save, and the same trace lines in the same order (those of
// loading, of the removal, then of the save), gathered during the pass and written after it.
// What it keeps grows with the hosts, the host pairs and the removed frames, not with the
// file. `keepDamaged` is asked, once the damage's trace line is out, whether to go on with a
// capture damaged part way; when it says no, nothing is saved and the destination stays as it
// was. Then the saved records are looked through for the removed hosts, as findRemnants looks
// through the saved frames of a capture. With a `dissector`, it runs beside the pass on the
// same file (which must be a regular file), as cCapture::readSummaries runs it once the capture
// is loaded: the removed frames' trace lines carry its summaries. With `pseudonymising`, the
// records that stay are rewritten under pseudonyms as they are saved; a line "pseudonymise host
// ADDRESS" per pseudonymised host of the capture follows the removal's lines, and the check
// looks for their originals too.
cStreamCleaning cleanStream(const std::string& input, const std::string& output,
                            const cStreamRemovals& removals,
                            const std::function<bool(const cStreamCleaning&)>& keepDamaged,
                            const std::string& dissector = {},
                            const cStreamPseudonymising* pseudonymising = nullptr);

// A capture's hosts, read in one pass that holds only them.
struct cStreamHosts {
    // As cCapture tells them once loadFrames is over.
    bool loaded = false;
    std::string loadError;
    std::string readError;
    bool mixedInterfaces = false;
    std::int32_t packetsRead = 0;
    // In the order of the host list that indexing the whole capture makes.
    std::vector<ipv4> hosts;
};

// Lists the hosts of the capture, with the trace lines of loading it.
cStreamHosts listHostsStream(const std::string& input);

// Where a capture carries addresses, as findInCapture tells it.
struct cStreamFind {
    // As cCapture tells them once loadFrames is over.
    bool loaded = false;
    std::string loadError;
    std::string readError;
    bool mixedInterfaces = false;
    std::int32_t packetsRead = 0;
    cRemnantReport report;
};

// Looks through the capture for the addresses as findInCapture looks through it loaded whole, in
// two passes that hold neither it nor its hosts: the first learns each address's own Ethernet
// addresses, which the second looks for. The capture must be a file, as it is read twice.
cStreamFind findInStream(const std::string& input, std::span<const ipv4> addresses);

} // namespace vastrel
