#include "app/uCaptureTexts.h"

#include "model/uPattern.h"

#include <charconv>

namespace vastrel {

namespace {

// The arrow is matched as bytes: "->" or the UTF-8 encoding of "→" (U+2192).
const cPattern& summaryPattern() {
    static const cPattern pattern(".*(?:->|\xE2\x86\x92) \\d+\\.\\d+\\.\\d+\\.\\d+\\s+(.*)");
    return pattern;
}

std::string decimal(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::optional<std::uint16_t> portFrom(std::string_view text) {
    const std::optional<std::int32_t> value = textToInteger(text);
    if (!value)
        return std::nullopt;
    // Stored as a 16-bit port, as the text was written from one.
    return static_cast<std::uint16_t>(*value);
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

cAddressPair connexionAddresses(std::string_view text) {
    static const cPattern first("[^:]*: ([^-]*).*");
    static const cPattern second(".*>(.*)");
    return {textToAddress(first.replace(text, "$1")), textToAddress(second.replace(text, "$1"))};
}

std::optional<cPortPair> sessionPorts(std::string_view text) {
    static const cPattern first("[^ ]* ([^-]*).*");
    static const cPattern second(".*>([^ ]*).*");
    const std::optional<std::uint16_t> portA = portFrom(first.replace(text, "$1"));
    const std::optional<std::uint16_t> portB = portFrom(second.replace(text, "$1"));
    if (!portA || !portB)
        return std::nullopt;
    return cPortPair{*portA, *portB};
}

} // namespace vastrel
