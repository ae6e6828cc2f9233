#pragma once

#include "model/uAddress.h"
#include "model/uIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

    // The address of the item at that index, read without reaching the item; the index must be
    // below count().
    ipv4 addressAt(std::size_t index) const {
        arrange();
        return m_items[index].address;
    }

    // Every item (T*) in index order; valid until the list next changes.
    auto items() const {
        arrange();
        return Items{{m_items.begin()}, {m_items.end()}};
    }

    void sort() {
        if (!m_sorted)
            ++m_sortings;
        m_sorted = true;
    }
    // How many times the list went from unsorted to sorted; tells whether it was sorted since.
    std::uint64_t sortings() const { return m_sortings; }

    // Asks the processor to fetch what a search for the address will read; changes nothing.
    void prefetch(ipv4 address) const { m_byAddress.prefetch(address); }

    // The item with that address, or none; sorts first.
    T* find(ipv4 address) {
        sort();
        return findIn(m_byAddress, address);
    }
    // The same without sorting: for readers, who leave the index order as it is.
    T* lookup(ipv4 address) const { return findIn(m_byAddress, address); }

    // Appends the item; when the list is not empty and already holds its address, returns
    // false and frees the item instead.
    bool add(std::unique_ptr<T> item) {
        const ipv4 address = item->address();
        // Adding to a non-empty list searches it first, which sorts it, also when the add is
        // refused.
        if (!m_items.empty())
            sort();
        if (addTo(m_byAddress, address, item.get()) != item.get())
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

    // Takes out, in one pass, every item whose address taken(address) accepts, and returns
    // them in ascending address order. Sorts first, like remove.
    template <class Taken> std::vector<std::unique_ptr<T>> takeIf(Taken taken) {
        sort();
        arrange();
        std::vector<std::unique_ptr<T>> out;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < m_items.size(); ++index) {
            Slot& slot = m_items[index];
            if (taken(slot.address)) {
                m_byAddress.erase(slot.address);
                out.push_back(std::move(slot.item));
            } else if (kept++ != index) {
                m_items[kept - 1] = std::move(slot);
            }
        }
        m_items.resize(kept);
        m_ascending = kept;
        return out;
    }

    // Returns items whose addresses are absent to their places in address order (before the
    // last item while the list is not sorted, which stays last). One merge.
    void putBack(std::vector<std::unique_ptr<T>>&& items) {
        arrange();
        const bool keepLast = !m_sorted && !m_items.empty();
        std::optional<Slot> last;
        if (keepLast) {
            last = std::move(m_items.back());
            m_items.pop_back();
        }
        const std::size_t middle = m_items.size();
        for (auto& item : items) {
            addTo(m_byAddress, item->address(), item.get());
            m_items.push_back({item->address(), std::move(item)});
        }
        items.clear();
        const auto first = m_items.begin();
        std::sort(first + static_cast<std::ptrdiff_t>(middle), m_items.end(), byAddress);
        std::inplace_merge(first, first + static_cast<std::ptrdiff_t>(middle), m_items.end(),
                           byAddress);
        m_ascending = m_items.size();
        if (last)
            m_items.push_back(std::move(*last));
    }

    // Puts a sorted list back in the state that appending the item with that address last
    // left it in: that item last, the list unsorted (only unsorted without such an item).
    void unsortLast(ipv4 address) {
        arrange();
        m_sorted = false;
        const auto position =
            std::lower_bound(m_items.begin(), m_items.end(), address, addressBelow);
        if (position == m_items.end() || position->address != address)
            return;
        std::rotate(position, position + 1, m_items.end());
        m_ascending = m_items.size() - 1;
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
    cIndex<ipv4, T> m_byAddress;
    bool m_sorted = false;
    std::uint64_t m_sortings = 0;
};

} // namespace vastrel
