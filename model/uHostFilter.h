#pragma once

#include "model/uAddress.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vastrel {

// What the user typed to pick hosts out of a long list: a block of addresses written as
// 10.0.0.0/8, or else a piece of text found in a host's dotted address or name, whatever the
// case of its letters. An empty text keeps every host.
class cHostFilter {
public:
    cHostFilter() = default;
    explicit cHostFilter(std::string_view text);

    bool empty() const { return m_kind == Kind::everything; }
    bool isBlock() const { return m_kind == Kind::block; }
    bool matches(ipv4 address, std::string_view name) const;

    friend bool operator==(const cHostFilter&, const cHostFilter&) = default;

private:
    enum class Kind { everything, block, text };

    Kind m_kind = Kind::everything;
    ipv4 m_network = 0;
    std::uint32_t m_mask = 0;
    // In lower case.
    std::string m_text;
};

} // namespace vastrel
