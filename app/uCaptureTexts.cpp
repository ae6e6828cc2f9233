/*
 * Builds one-line texts for connexions, sessions and frames by joining strings; a frame's summary
 * is first cut down by a pattern that is compiled on first use and kept.
 */
#include "app/uCaptureTexts.h"

#include "model/uPattern.h"

#include <charconv>

namespace vastrel {

namespace {

// The arrow is matched as bytes: "->" or the UTF-8 encoding of "→" (U+2192).
const cPattern& summaryPattern() {
    // The greedy .* runs on to the last arrow that fits, so earlier arrows are dropped as well.
    static const cPattern pattern(".*(?:->|\xE2\x86\x92) \\d+\\.\\d+\\.\\d+\\.\\d+\\s+(.*)");
    return pattern;
}

std::string decimal(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

} // namespace

std::string reduceSummary(std::string_view summary) {
    return summaryPattern().replace(summary, "$1");
}

std::string connexionText(const cConnexion& connexion) {
    return "connexion  : " + addressToText(connexion.addressA) + "-->" +
           addressToText(connexion.addressB);
}

std::string sessionText(const cSession& session) {
    return "session " + decimal(session.portA) + "-->" + decimal(session.portB) + "  " +
           decimal(static_cast<std::int64_t>(session.count()));
}

std::string frameText(const cFrame& frame) {
    return decimal(frame.number) + ": " + reduceSummary(frame.summary());
}

} // namespace vastrel
