#pragma once

#include "model/uAddress.h"
#include "model/uConnexions.h"
#include "model/uFrames.h"
#include "model/uSessions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vastrel {

// The texts the capture tree and the frame grid show, shared with the command-line listing.
// The tree's click handling finds connexions and sessions again by reading the addresses and
// ports back out of these texts, so writing and reading stay together here.

// The dissector's line for a frame from the protocol on: everything up to the last arrow
// ("->", or "→" as newer dissectors write it) followed by a blank, a dotted address and
// blanks is dropped. A line without such an arrow comes back whole.
std::string reduceSummary(std::string_view summary);

// "connexion  : <A>--><B>"
std::string connexionText(const cConnexion& connexion);
// "session <portA>--><portB>  <frame count>"
std::string sessionText(const cSession& session);
// "<number>: <reduced summary>"
std::string frameText(const cFrame& frame);

// The tree lists a session under its connexion only when both hold the same address pair.
inline bool isShownSession(const cConnexion& connexion, const cSession& session) {
    return samePair(connexion.addressA, connexion.addressB, session.addressA, session.addressB);
}

struct cAddressPair {
    ipv4 first = 0;
    ipv4 second = 0;
};

struct cPortPair {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
};

// The two addresses of a connexion text, each 0 when it does not read.
cAddressPair connexionAddresses(std::string_view text);
// The two ports of a session text; none when either does not read as an integer.
std::optional<cPortPair> sessionPorts(std::string_view text);

} // namespace vastrel
