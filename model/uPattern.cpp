#include "model/uPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <mutex>
#include <new>
#include <pcre2.h>
#include <unordered_map>

namespace vastrel {

namespace {

// Groups above this number are not captured: a reference to them gives nothing.
constexpr std::size_t maxGroup = 14;

PCRE2_SPTR bytes(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

// Where a match leaves its groups: one per thread, shared by every pattern, so that patterns
// are used from several threads at once and a match allocates nothing. Room for the whole
// match and the groups that can be referred to; a match with more groups still counts.
class cMatchData {
public:
    cMatchData() : m_data(pcre2_match_data_create(maxGroup + 1, nullptr)) {
        if (!m_data)
            throw std::bad_alloc();
    }
    ~cMatchData() { pcre2_match_data_free(m_data); }
    cMatchData(const cMatchData&) = delete;
    cMatchData& operator=(const cMatchData&) = delete;
    pcre2_match_data* get() const { return m_data; }

private:
    pcre2_match_data* m_data;
};

pcre2_match_data* threadMatchData() {
    thread_local const cMatchData data;
    return data.get();
}

} // namespace

// The compiled code is only read once built, which pcre2 allows from any number of threads.
struct cPattern::Impl {
    pcre2_code* code = nullptr;

    ~Impl() { pcre2_code_free(code); }

    // The match at or after `offset`: how many of the thread's match data pairs it set (the
    // whole match and the groups up to the last one that took part), 0 for no match.
    std::size_t search(std::string_view text, std::size_t offset) const {
        pcre2_match_data* const data = threadMatchData();
        const int found = pcre2_match(code, bytes(text), text.size(), offset, 0, data, nullptr);
        if (found < 0)
            return 0;
        // 0: more groups took part than there is room for; every pair was set.
        return found == 0 ? pcre2_get_ovector_count(data) : static_cast<std::size_t>(found);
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
}

cPattern::~cPattern() = default;

bool cPattern::matches(std::string_view text) const {
    return m_impl->search(text, 0) > 0;
}

std::string cPattern::replace(std::string_view text, std::string_view templ) const {
    std::size_t pairs = m_impl->search(text, 0);
    if (pairs == 0)
        return std::string(text);

    // The pairs past `pairs` belong to no group of this match.
    const PCRE2_SIZE* const ovector = pcre2_get_ovector_pointer(threadMatchData());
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
        if (from > text.size())
            break;
        pairs = m_impl->search(text, from);
        if (pairs == 0)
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
    static std::mutex guard;
    static std::unordered_map<std::string, std::unique_ptr<cPattern>, TextHash, std::equal_to<>>
        cache;
    // Patterns never leave the cache, so the one returned stays valid after the lock goes.
    const std::lock_guard lock(guard);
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
