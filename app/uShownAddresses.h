#pragma once

#include "capture/uPseudonyms.h"
#include "model/uAddress.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// The hosts pseudonymised in the window: every address, or those listed.
struct cPseudonymChoice {
    bool all = false;
    // Ascending, each once.
    std::vector<ipv4> addresses;

    bool empty() const { return !all && addresses.empty(); }
    bool contains(ipv4 address) const;
    // This choice with `other`'s added.
    cPseudonymChoice with(const cPseudonymChoice& other) const;
    bool operator==(const cPseudonymChoice&) const = default;
};

// What the views show in place of pseudonymised addresses: their pseudonyms under the key the
// window was given. Nothing is pseudonymised until a key and a choice are set. Pseudonyms are
// worked out once and kept, hence the mutable cache behind const readers; GUI thread only.
class cShownAddresses {
public:
    // Sets the key the first time; the key stays for as long as this object.
    void setKey(const cPseudonymKey& key);
    const std::optional<cPseudonymKey>& key() const { return m_key; }
    void setChoice(cPseudonymChoice choice) { m_choice = std::move(choice); }
    const cPseudonymChoice& choice() const { return m_choice; }

    bool any() const { return m_key && !m_choice.empty(); }
    bool chosen(ipv4 address) const { return m_key && m_choice.contains(address); }
    ipv4 pseudonym(ipv4 address) const;
    // The address as the views show it: its pseudonym when chosen, dotted.
    std::string text(ipv4 address) const;
    // The text with every dotted address of a chosen host in it, and every reverse-lookup name
    // ("5.0.0.10.in-addr.arpa") of one, written with its pseudonym; the text itself when
    // nothing is pseudonymised.
    std::string shownText(std::string_view text) const;

private:
    std::optional<cPseudonymKey> m_key;
    cPseudonymChoice m_choice;
    mutable std::unique_ptr<cAddressPseudonyms> m_pseudonyms;
};

} // namespace vastrel
