#include "model/uAddress.h"

#include "model/uPattern.h"

#include <charconv>

namespace vastrel {

std::string addressToText(ipv4 address) {
    std::string text; // at most 15 characters: no allocation
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[3];
        char* const end = std::to_chars(digits, digits + 3, (address >> shift) & 0xFF).ptr;
        text.append(digits, end);
        if (shift > 0)
            text += '.';
    }
    return text;
}

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

} // namespace

std::optional<std::int32_t> textToInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size()) {
        const char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate the magnitude; it may reach 2^31 for the most negative value.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > limit - 1)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

ipv4 textToAddress(std::string_view text) {
    ipv4 address = 0;
    for (int piece = 0; piece < 4; ++piece) {
        std::string_view pieceText = text;
        if (piece < 3) {
            const std::size_t dot = text.find('.');
            if (dot == std::string_view::npos)
                return 0;
            pieceText = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        }
        const std::optional<std::int32_t> value = textToInteger(pieceText);
        if (!value)
            return 0;
        address = (address << 8) | (static_cast<std::uint32_t>(*value) & 0xFF);
    }
    return address;
}

bool isAddressText(std::string_view text) {
    static const cPattern dotted(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
    return dotted.matches(text);
}

} // namespace vastrel
