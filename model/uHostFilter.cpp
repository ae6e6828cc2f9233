#include "model/uHostFilter.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace vastrel {

namespace {

char lower(char c) {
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

// A decimal number of one to `digits` digits without sign or blanks, up to `limit`.
std::optional<std::uint32_t> number(std::string_view text, std::size_t digits,
                                    std::uint32_t limit) {
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= limit ? std::optional(value) : std::nullopt;
}

// "a.b.c.d/n" with four numbers up to 255 and n up to 32.
std::optional<std::pair<ipv4, int>> block(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint32_t> bits = number(text.substr(slash + 1), 2, 32);
    if (!bits)
        return std::nullopt;
    std::string_view dotted = text.substr(0, slash);
    ipv4 address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? dotted.find('.') : dotted.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::uint32_t> octet = number(dotted.substr(0, dot), 3, 255);
        if (!octet)
            return std::nullopt;
        address = address << 8 | *octet;
        dotted.remove_prefix(std::min(dotted.size(), dot + 1));
    }
    return std::pair(address, static_cast<int>(*bits));
}

bool containsFolded(std::string_view text, std::string_view lowered) {
    return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

} // namespace

cHostFilter::cHostFilter(std::string_view text) {
    text = trimmed(text);
    if (text.empty())
        return;
    if (const auto found = block(text)) {
        m_kind = Kind::block;
        m_mask = found->second == 0 ? 0 : ~std::uint32_t{0} << (32 - found->second);
        m_network = found->first & m_mask;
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
