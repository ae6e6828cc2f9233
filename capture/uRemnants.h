#pragma once
// The check after saving: which removed or pseudonymised hosts the records of a capture still
// carry, and where.

#include "capture/uRemnantScanner.h"
#include "capture/uRemnantTexts.h"
#include "capture/uRemoval.h"
#include "model/uAddress.h"

#include <span>
#include <vector>

namespace vastrel {

class cCapture;
class cRecordRewriter;

// Looks through every record that saving the capture writes (its frames, encoded as saving
// encodes them) for the hosts. An Ethernet address of theirs that a record of another host
// carries as its own source or destination belongs to a router or a shared interface: it is
// reported as shared and not looked for. The pseudonymised hosts' originals are looked for too,
// in the records as the rewriter, when given, rewrites them for saving. Each entry keeps its
// first framesToKeep frame numbers.
cRemnantReport findRemnants(const cCapture& capture, std::span<const cRemovedHost> hosts,
                            std::span<const cRemovedHost> pseudonymised = {},
                            cRecordRewriter* rewriter = nullptr,
                            std::size_t framesToKeep = cRemnantScanner::framesKept);

// The hosts to look for in a capture that still holds them: the addresses, each with the
// Ethernet addresses seen on its own side of its frames.
std::vector<cRemovedHost> hostsToFind(const cCapture& capture, std::span<const ipv4> addresses);

// Where a capture that may still hold the hosts carries the addresses: the records of each as
// their own source or destination, and what findRemnants finds in the others.
cRemnantReport findInCapture(const cCapture& capture, std::span<const ipv4> addresses);

} // namespace vastrel
