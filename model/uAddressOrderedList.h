#pragma once

#include "model/uAddress.h"
#include "model/uFlatHash.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vastrel {

// An owning list of items with unique addresses (T has `ipv4 address() const`), kept in
// ascending unsigned address order lazily: add appends and clears `sorted`, a search by address
// sets it. Index order is ascending, except that while `sorted` is false the item appended last
// stays at the end.
//
// Searches go through a hash index, and the items are only put into index order when someone
// looks at that order (get, items), so filling the list costs no sort per item.
template <class T> class cAddressOrderedList {
public:
    cAddressOrderedList() = default;
    cAddressOrderedList(const cAddressOrderedList&) = delete;
    cAddressOrderedList& operator=(const cAddressOrderedList&) = delete;

    std::size_t count() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // True while the whole list stands in ascending address order.
    bool sorted() const { return m_sorted; }

    // The item at that index; none at or past the end.
    T* get(std::size_t index) const {
        if (index >= m_items.size())
            return nullptr;
        arrange();
        return m_items[index].item.get();
    }

    // Every item (T*) in index order; valid until the list next changes.
    auto items() const {
        arrange();
        return Items{{m_items.begin()}, {m_items.end()}};
    }

    void sort() { m_sorted = true; }

    // Asks the processor to fetch what a search for the address will read; changes nothing.
    void prefetch(ipv4 address) const { m_byAddress.prefetch(address); }

    // The item with that address, or none; sorts first.
    T* find(ipv4 address) {
        sort();
        return m_byAddress.find(address);
    }
    // The same without sorting: for readers, who leave the index order as it is.
    T* lookup(ipv4 address) const { return m_byAddress.find(address); }

    // Appends the item; when the list is not empty and already holds its address, returns
    // false and frees the item instead.
    bool add(std::unique_ptr<T> item) {
        const ipv4 address = item->address();
        // Adding to a non-empty list searches it first, which sorts it, also when the add is
        // refused.
        if (!m_items.empty())
            sort();
        if (m_byAddress.insert(address, item.get()) != item.get())
            return false;
        m_items.push_back({address, std::move(item)});
        m_sorted = false;
        return true;
    }

    // Frees the item with that address; false when there is none. Sorts first, like find.
    bool remove(ipv4 address) {
        if (!find(address))
            return false;
        m_byAddress.erase(address);
        const auto ascendingEnd = m_items.begin() + static_cast<std::ptrdiff_t>(m_ascending);
        auto position = std::lower_bound(m_items.begin(), ascendingEnd, address, addressBelow);
        if (position == ascendingEnd || position->address != address)
            position = std::find_if(ascendingEnd, m_items.end(), [address](const Slot& slot) {
                return slot.address == address;
            });
        else
            --m_ascending; // a run stays ascending when an item leaves it
        m_items.erase(position);
        return true;
    }

private:
    // The address is kept beside the item so that arranging compares without following
    // pointers.
    struct Slot {
        ipv4 address;
        std::unique_ptr<T> item;
    };

    // A hand-made view rather than std::views::transform, which clang 14 (the fuzz build)
    // cannot compile against libstdc++ 12.
    struct ItemIterator {
        typename std::vector<Slot>::const_iterator at;
        T* operator*() const { return at->item.get(); }
        ItemIterator& operator++() {
            ++at;
            return *this;
        }
        bool operator==(const ItemIterator&) const = default;
    };
    struct Items {
        ItemIterator first;
        ItemIterator last;
        ItemIterator begin() const { return first; }
        ItemIterator end() const { return last; }
    };

    static bool addressBelow(const Slot& slot, ipv4 address) { return slot.address < address; }
    static bool byAddress(const Slot& left, const Slot& right) {
        return left.address < right.address;
    }

    // Brings the stored order to index order: sorts what was appended since the last time and
    // merges it into the ascending run, leaving the last item alone while `sorted` is false.
    void arrange() const {
        const std::size_t size = m_items.size();
        const std::size_t end = m_sorted || size == 0 ? size : size - 1;
        while (m_ascending < end &&
               (m_ascending == 0 || byAddress(m_items[m_ascending - 1], m_items[m_ascending])))
            ++m_ascending;
        if (m_ascending >= end)
            return;
        const auto first = m_items.begin();
        const auto middle = first + static_cast<std::ptrdiff_t>(m_ascending);
        const auto last = first + static_cast<std::ptrdiff_t>(end);
        std::sort(middle, last, byAddress);
        std::inplace_merge(first, middle, last, byAddress);
        m_ascending = end;
    }

    // Stored order; the first m_ascending items are known to stand in ascending order.
    mutable std::vector<Slot> m_items;
    mutable std::size_t m_ascending = 0;
    cFlatHash<ipv4, T> m_byAddress;
    bool m_sorted = false;
};

} // namespace vastrel
