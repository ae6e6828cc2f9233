/*
 * Converts IPv4 addresses and blocks to text and back. Reading goes down in layers: a removal list
 * is cut into lines, a line into address and prefix length at the slash, and the address into four
 * pieces at the dots, each piece read as the chosen form demands. A refusal climbs back as an
 * empty optional or a fault, and becomes a message only where a block is judged; the list reader
 * then puts its name and line number in front. Nothing is kept between calls except one compiled
 * pattern.
 */
#include "model/uAddress.h"

#include "model/uPattern.h"

#include <charconv>

namespace vastrel {

std::string addressToText(ipv4 address) {
    std::string text; // at most 15 characters: no allocation
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Three characters always suffice, since the mask leaves at most 255; to_chars writes no
        // terminator, so only the text up to its end pointer is appended.
        char digits[3];
        char* const end = std::to_chars(digits, digits + 3, (address >> shift) & 0xFF).ptr;
        text.append(digits, end);
        if (shift > 0)
            text += '.';
    }
    return text;
}

namespace {

// Letters count past 'f' (so 'g' is 16) and other characters give 99: each is at least the largest
// base, 16, so the caller refuses them with a single comparison.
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
    // The sign comes before the base prefix: "-$10" gives -16, while "$-10" is refused because '-'
    // is no digit.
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
    // Catches empty or blank text as well as a lone sign or prefix such as "0x", which would
    // otherwise read as 0.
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
        // Checked after each digit, so the value never exceeds 2^31 before the next multiplication
        // and 64 bits hold it however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // The positive side ends one lower: "-2147483648" passes, "2147483648" does not.
    if (value > limit - 1)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace {

// One piece of dotted text: a number from 0 to 255 of one to three decimal digits, without a
// leading zero unless they are allowed.
std::optional<std::uint32_t> decimalPiece(std::string_view text, std::size_t most,
                                          std::uint32_t limit, bool leadingZeros) {
    // The length bound also keeps the sum below from overflowing. A lone "0" is not a leading
    // zero.
    if (text.empty() || text.size() > most || (!leadingZeros && text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= limit ? std::optional(value) : std::nullopt;
}

std::optional<std::uint32_t> piece(std::string_view text, cDottedForm form) {
    if (form != cDottedForm::integers)
        return decimalPiece(text, 3, 255, form == cDottedForm::zeroPadded);
    const std::optional<std::int32_t> value = textToInteger(text);
    if (!value)
        return std::nullopt;
    // Going through unsigned makes negatives wrap: -1 counts as 255, and 256 as 0.
    return static_cast<std::uint32_t>(*value) & 0xFF;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<ipv4> readAddress(std::string_view text, cDottedForm form) {
    ipv4 address = 0;
    for (int part = 0; part < 4; ++part) {
        // The last piece takes all that remains, so "1.2.3.4.5" fails on "4.5", whose dot is no
        // digit in either reader.
        std::string_view pieceText = text;
        if (part < 3) {
            const std::size_t dot = text.find('.');
            if (dot == std::string_view::npos)
                return std::nullopt;
            pieceText = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        }
        const std::optional<std::uint32_t> value = piece(pieceText, form);
        if (!value)
            return std::nullopt;
        address = address << 8 | *value;
    }
    return address;
}

cBlockReading readBlock(std::string_view text, cDottedForm form) {
    cBlockReading reading;
    const std::size_t slash = text.find('/');
    // Without a slash the position is npos, and substr then takes the whole text.
    const std::optional<ipv4> address = readAddress(text.substr(0, slash), form);
    if (!address) {
        reading.fault = cBlockReading::Fault::address;
        return reading;
    }
    reading.address = *address;
    if (slash == std::string_view::npos)
        return reading;
    const std::optional<std::uint32_t> length =
        decimalPiece(text.substr(slash + 1), 2, 32, form == cDottedForm::zeroPadded);
    if (!length)
        reading.fault = cBlockReading::Fault::prefixLength;
    else
        reading.prefixLength = static_cast<int>(*length);
    return reading;
}

std::variant<cAddressBlock, std::string> readAddressBlock(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    const cBlockReading reading = readBlock(text, cDottedForm::plain);
    switch (reading.fault) {
    case cBlockReading::Fault::address:
        return quoted + " is not an IPv4 address or block: four numbers from 0 to 255 joined by "
                        "dots, then /0 to /32 for a block.";
    case cBlockReading::Fault::prefixLength:
        return quoted + " has no prefix length from 0 to 32 after its '/'.";
    case cBlockReading::Fault::none:
        break;
    }
    if (!reading.prefixLength)
        return cAddressBlock{reading.address, 32, true};
    const int prefix = *reading.prefixLength;
    const cAddressBlock block{reading.address & blockMask(prefix), prefix, false};
    if (block.first != reading.address)
        return quoted + " has bits set past its /" + std::to_string(prefix) +
               " prefix; the block is " + blockToText(block) + ".";
    return block;
}

std::string blockToText(const cAddressBlock& block) {
    std::string text = addressToText(block.first);
    // An address written with "/32" keeps it; only one written without a slash is shown bare.
    if (!block.single)
        text.append(1, '/').append(std::to_string(block.prefixLength));
    return text;
}

std::variant<std::vector<cAddressBlock>, std::string> readRemovalList(std::string_view text,
                                                                      std::string_view name) {
    std::vector<cAddressBlock> blocks;
    std::size_t number = 0;
    // The byte order mark some editors put before UTF-8 text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the text.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The comment is cut first, so that blanks between the entry and its '#' are trimmed too,
        // as is the '\r' of a CRLF ending.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        auto read = readAddressBlock(line);
        // The first bad line ends the reading, and the entries gathered so far are dropped.
        if (auto* error = std::get_if<std::string>(&read))
            return std::string(name) + ":" + std::to_string(number) + ": " + *error;
        blocks.push_back(std::get<cAddressBlock>(read));
    }
    return blocks;
}

bool isAddressText(std::string_view text) {
    static const cPattern dotted(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
    return dotted.matches(text);
}

} // namespace vastrel
