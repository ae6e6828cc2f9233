#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vastrel {

// A pattern that does not compile. The system's patterns are fixed texts that compile, so
// this only reaches a caller that passes a pattern of its own.
class PatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compiled regular expression over bytes: Perl-style backtracking, case-sensitive, "."
// matching line ends too, "$" only at the very end of the text. Compile once, use often:
// the hot paths run a pattern once or twice per frame. A pattern may be used from several
// threads at once.
class cPattern {
public:
    explicit cPattern(std::string_view pattern); // throws PatternError
    ~cPattern();
    cPattern(const cPattern&) = delete;
    cPattern& operator=(const cPattern&) = delete;

    // True when the pattern matches somewhere in the text.
    bool matches(std::string_view text) const;

    // The text with every match replaced by the template, matches never overlapping. In the
    // template "$n", "${n}" stand for group n ("$0", "$&" for the whole match; an unmatched
    // group or one above 14 for nothing) and "\" takes the next character literally.
    std::string replace(std::string_view text, std::string_view templ) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The same operations by pattern text; each distinct pattern is compiled once and kept.
bool matchesPattern(std::string_view pattern, std::string_view text);
std::string replacePattern(std::string_view pattern, std::string_view text, std::string_view templ);

} // namespace vastrel
