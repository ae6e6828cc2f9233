/*
 * Turns typed text into one of three tests, chosen once at construction, and applies it to a
 * host's address and name. Blank text accepts everything, an address with a prefix length becomes
 * a network and mask, and anything else is searched for as a substring.
 */
#include "model/uHostFilter.h"

#include <algorithm>
#include <cctype>

namespace vastrel {

namespace {

char lower(char c) {
    // tolower is undefined for most negative values, which a plain char may hold.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool containsFolded(std::string_view text, std::string_view lowered) {
    // Folds only the searched text, so the needle must already be in lower case, as m_text is.
    return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

} // namespace

cHostFilter::cHostFilter(std::string_view text) {
    text = trimmed(text);
    if (text.empty())
        return;
    // "a.b.c.d/n", leading zeros allowed; bits past the prefix are cleared.
    if (const cBlockReading found = readBlock(text, cDottedForm::zeroPadded);
        found.fault == cBlockReading::Fault::none && found.prefixLength) {
        m_kind = Kind::block;
        m_mask = blockMask(*found.prefixLength);
        m_network = found.address & m_mask;
        return;
    }
    m_kind = Kind::text;
    m_text.reserve(text.size());
    for (const char c : text)
        m_text.push_back(lower(c));
}

bool cHostFilter::matches(ipv4 address, std::string_view name) const {
    switch (m_kind) {
    case Kind::everything:
        return true;
    case Kind::block:
        return (address & m_mask) == m_network;
    case Kind::text:
        return containsFolded(addressToText(address), m_text) || containsFolded(name, m_text);
    }
    return false;
}

} // namespace vastrel
