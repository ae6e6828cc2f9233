/*
 * Replaces the addresses of chosen hosts with their pseudonyms, alone or inside longer text.
 * shownText() walks the text, has dottedAt() recognise an address at each digit, and writes the
 * pseudonym where the choice contains it; the rest is copied as it stands. Nothing is replaced
 * until both a key and a non-empty choice are set. The choice's list must be sorted without
 * duplicates, because lookups and merges depend on it.
 */
#include "app/uShownAddresses.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vastrel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The dotted address that starts at `at` (four numbers of one to three digits, each at most 255,
// run into no other digit or dotted number), with where it ends; none otherwise.
std::optional<ipv4> dottedAt(std::string_view text, std::size_t at, std::size_t& end) {
    // Refuses to start inside a longer number, so no part of 1.2.3.4.5 is taken for an address:
    // the later starts fail here, the first at the end.
    if (at > 0 && (isDigit(text[at - 1]) || text[at - 1] == '.'))
        return std::nullopt;
    ipv4 address = 0;
    std::size_t i = at;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // Three digits at most keep value under 1000, so it cannot overflow before the range test.
        while (i < text.size() && isDigit(text[i]) && i - start < 3)
            value = value * 10 + unsigned(text[i++] - '0');
        if (i == start || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (i < text.size() && isDigit(text[i]))
        return std::nullopt;
    // A dot with no digit after it is allowed: it may end a sentence or begin ".in-addr.arpa".
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1]))
        return std::nullopt;
    end = i;
    return address;
}

// Only the text is lowered, so start must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char wanted, char c) {
               return std::tolower(static_cast<unsigned char>(c)) == wanted;
           });
}

ipv4 reversed(ipv4 address) {
    return (address >> 24) | ((address >> 8) & 0xff00) | ((address << 8) & 0xff0000) |
           (address << 24);
}

} // namespace

bool cPseudonymChoice::contains(ipv4 address) const {
    return all || std::binary_search(addresses.begin(), addresses.end(), address);
}

// With all set, the list stays empty, as it would add nothing.
cPseudonymChoice cPseudonymChoice::with(const cPseudonymChoice& other) const {
    cPseudonymChoice joined{all || other.all, {}};
    if (!joined.all)
        std::set_union(addresses.begin(), addresses.end(), other.addresses.begin(),
                       other.addresses.end(), std::back_inserter(joined.addresses));
    return joined;
}

void cShownAddresses::setKey(const cPseudonymKey& key) {
    // The cached pseudonyms belong to the first key, so a later one is ignored.
    if (m_key)
        return;
    m_key = key;
    m_pseudonyms = std::make_unique<cAddressPseudonyms>(key);
}

ipv4 cShownAddresses::pseudonym(ipv4 address) const {
    return m_pseudonyms ? m_pseudonyms->pseudonym(address) : address;
}

std::string cShownAddresses::text(ipv4 address) const {
    return addressToText(chosen(address) ? pseudonym(address) : address);
}

std::string cShownAddresses::shownText(std::string_view text) const {
    if (!any())
        return std::string(text);
    static constexpr std::string_view reverseZone = ".in-addr.arpa";
    std::string shown;
    shown.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            continue;
        std::size_t end = 0;
        const std::optional<ipv4> found = dottedAt(text, i, end);
        if (!found)
            continue;
        // A reverse-lookup name holds the address's bytes last first.
        const bool reverse = startsWithNoCase(text.substr(end), reverseZone);
        const ipv4 address = reverse ? reversed(*found) : *found;
        if (chosen(address)) {
            const ipv4 replaced = pseudonym(address);
            shown.append(text.substr(copied, i - copied));
            shown += addressToText(reverse ? reversed(replaced) : replaced);
            copied = end;
        }
        // The loop's own increment then lands just after the address.
        i = end - 1;
    }
    shown.append(text.substr(copied));
    return shown;
}

} // namespace vastrel
