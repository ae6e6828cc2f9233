#include "model/uPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unordered_map>

namespace vastrel {

namespace {

// Groups above this number are not captured: a reference to them gives nothing.
constexpr std::size_t maxGroup = 14;

PCRE2_SPTR bytes(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

} // namespace

struct cPattern::Impl {
    pcre2_code* code = nullptr;
    // Reused by every match: the system runs on one thread.
    pcre2_match_data* matchData = nullptr;

    ~Impl() {
        pcre2_match_data_free(matchData);
        pcre2_code_free(code);
    }

    // The match at or after `offset`, or false.
    bool search(std::string_view text, std::size_t offset) const {
        return pcre2_match(code, bytes(text), text.size(), offset, 0, matchData, nullptr) >= 0;
    }
};

cPattern::cPattern(std::string_view pattern) : m_impl(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    // Bytes, not UTF-8; "." crosses line ends; "$" only at the very end of the text.
    m_impl->code =
        pcre2_compile(bytes(pattern), pattern.size(), PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error,
                      &errorOffset, nullptr);
    if (!m_impl->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw PatternError("pattern \"" + std::string(pattern) + "\" at offset " +
                           std::to_string(errorOffset) + ": " +
                           reinterpret_cast<const char*>(message));
    }
    // Without JIT support the interpreter gives the same results, only slower.
    pcre2_jit_compile(m_impl->code, PCRE2_JIT_COMPLETE);
    m_impl->matchData = pcre2_match_data_create_from_pattern(m_impl->code, nullptr);
}

cPattern::~cPattern() = default;

bool cPattern::matches(std::string_view text) const {
    return m_impl->search(text, 0);
}

std::string cPattern::replace(std::string_view text, std::string_view templ) const {
    if (!m_impl->search(text, 0))
        return std::string(text);

    const PCRE2_SIZE* const ovector = pcre2_get_ovector_pointer(m_impl->matchData);
    const std::size_t pairs = pcre2_get_ovector_count(m_impl->matchData);
    auto group = [&](std::size_t number) -> std::string_view {
        if (number > maxGroup || number >= pairs || ovector[2 * number] == PCRE2_UNSET)
            return {};
        return text.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number]);
    };

    std::string result;
    std::size_t copied = 0;
    for (;;) {
        const std::size_t start = ovector[0];
        const std::size_t end = ovector[1];
        result.append(text, copied, start - copied);
        for (std::size_t i = 0; i < templ.size(); ++i) {
            const char c = templ[i];
            if (c == '\\' && i + 1 < templ.size()) {
                result += templ[++i];
                continue;
            }
            if (c != '$' || i + 1 == templ.size()) {
                result += c;
                continue;
            }
            const char next = templ[i + 1];
            if (next == '&') {
                result += group(0);
                ++i;
                continue;
            }
            const bool braced = next == '{';
            std::size_t j = i + 1 + (braced ? 1 : 0);
            std::size_t number = 0;
            const std::size_t digitsStart = j;
            while (j < templ.size() && templ[j] >= '0' && templ[j] <= '9') {
                if (number <= maxGroup)
                    number = number * 10 + static_cast<std::size_t>(templ[j] - '0');
                ++j;
            }
            const bool hasDigits = j > digitsStart;
            if (!hasDigits || (braced && (j == templ.size() || templ[j] != '}'))) {
                result += c; // a "$" that names no group stands for itself
                continue;
            }
            result += group(number);
            i = braced ? j : j - 1;
        }
        copied = end;
        // After an empty match, look one character further on so the search moves.
        const std::size_t from = end == start ? end + 1 : end;
        if (from > text.size() || !m_impl->search(text, from))
            break;
    }
    result.append(text, copied);
    return result;
}

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

const cPattern& compiled(std::string_view pattern) {
    static std::unordered_map<std::string, std::unique_ptr<cPattern>, TextHash, std::equal_to<>>
        cache;
    auto found = cache.find(pattern);
    if (found == cache.end())
        found = cache.emplace(std::string(pattern), std::make_unique<cPattern>(pattern)).first;
    return *found->second;
}

} // namespace

bool matchesPattern(std::string_view pattern, std::string_view text) {
    return compiled(pattern).matches(text);
}

std::string replacePattern(std::string_view pattern, std::string_view text,
                           std::string_view templ) {
    return compiled(pattern).replace(text, templ);
}

} // namespace vastrel
