#pragma once

#include "model/uAddress.h"
#include "model/uAddressOrderedList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// One IPv4 address of the capture and the name the user sees for it.
class cHost {
public:
    static constexpr std::size_t maxNameLength = 20; // bytes

    explicit cHost(ipv4 address) : m_address(address) {}

    ipv4 address() const { return m_address; }
    const std::string& name() const { return m_name; }
    // Keeps at most the first 20 bytes; a UTF-8 character that the cut would split is dropped
    // whole.
    void setName(std::string_view name);

private:
    ipv4 m_address;
    std::string m_name;
};

// The capture's hosts; owns them. Index order is ascending address order, except that the
// host appended by the latest add stays last until the next search by address (find, add on a
// non-empty list, remove, findByText on a dotted text) sorts it into place. Views show hosts
// in this order.
class cHostsList {
public:
    std::size_t count() const { return m_hosts.count(); }
    // The host at that index; none at or past the end.
    const cHost* get(std::size_t index) const { return m_hosts.get(index); }
    cHost* get(std::size_t index) { return m_hosts.get(index); }
    // The address of the host at that index, without reaching the host: for a pass over many
    // hosts. The index must be below count().
    ipv4 addressAt(std::size_t index) const { return m_hosts.addressAt(index); }
    // True while the whole list stands in ascending address order.
    bool sorted() const { return m_hosts.sorted(); }

    void sort() { m_hosts.sort(); }
    // The host with that address, or none; sorts first.
    cHost* find(ipv4 address) { return m_hosts.find(address); }
    // The same without sorting, for readers.
    const cHost* lookup(ipv4 address) const { return m_hosts.lookup(address); }
    cHost* lookup(ipv4 address) { return m_hosts.lookup(address); }
    // Asks the processor to fetch what a search for the address will read; changes nothing.
    void prefetch(ipv4 address) const { m_hosts.prefetch(address); }
    // A text holding a dotted address is looked up by the address that the whole text converts
    // to (0 when it does not), never by name; any other text gives the first host in index
    // order whose name equals it exactly.
    cHost* findByText(std::string_view text);
    // Appends a host named after its address; false, and nothing appended, when the address is
    // present.
    bool add(ipv4 address);
    // Writes "delete host <address> from hostslist", then frees the host if present.
    void remove(ipv4 address);

    // Takes out, in one pass and without a trace line, every host whose address taken(address)
    // accepts; returns them in ascending address order. Sorts first, like remove.
    template <class Taken> std::vector<std::unique_ptr<cHost>> takeIf(Taken taken) {
        return m_hosts.takeIf(taken);
    }
    // Returns hosts taken out before to their places; see cAddressOrderedList::putBack.
    void putBack(std::vector<std::unique_ptr<cHost>>&& hosts) { m_hosts.putBack(std::move(hosts)); }
    // How many times a search sorted the list; see cAddressOrderedList::sortings.
    std::uint64_t sortings() const { return m_hosts.sortings(); }
    // See cAddressOrderedList::unsortLast.
    void unsortLast(ipv4 address) { m_hosts.unsortLast(address); }

private:
    cAddressOrderedList<cHost> m_hosts;
};

} // namespace vastrel
