#pragma once

#include "model/uAddress.h"
#include "model/uConnexions.h"
#include "model/uFrames.h"
#include "model/uSessions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vastrel {

// The texts the capture tree and the frame grid show, shared with the command-line listing.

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

} // namespace vastrel
