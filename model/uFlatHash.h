#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vastrel {

// Spreads every bit of a value over the whole result, so that neighbouring addresses and
// ports land in distant slots (the finaliser of MurmurHash3).
constexpr std::uint64_t mixBits(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

struct cMixHash {
    constexpr std::uint64_t operator()(std::uint64_t key) const { return mixBits(key); }
};

// An index from keys to items it does not own. Open addressing with linear probing in a
// power-of-two table: a lookup reads one or two neighbouring slots where a node-based map
// follows a bucket and a node, and an insertion allocates only when the table doubles. An
// empty slot is one without an item, so the items are never null. Hash gives a 64-bit value
// whose low bits are well mixed.
template <class Key, class T, class Hash = cMixHash> class cFlatHash {
public:
    cFlatHash() = default;
    cFlatHash(const cFlatHash&) = delete;
    cFlatHash& operator=(const cFlatHash&) = delete;

    std::size_t count() const { return m_count; }

    // The item of the key, or none.
    T* find(const Key& key) const {
        if (m_count == 0)
            return nullptr;
        for (std::size_t at = home(key);; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (!slot.item)
                return nullptr;
            if (slot.key == key)
                return slot.item;
        }
    }

    // Asks the processor to fetch the key's first slot before a find or insert needs it.
    void prefetch(const Key& key) const {
        if (m_slots)
            __builtin_prefetch(&m_slots[home(key)]);
    }

    // Maps the key to the item unless it is mapped already; returns the item the key maps to
    // afterwards, so the first item given for a key stays.
    T* insert(const Key& key, T* item) {
        if ((m_count + 1) * 2 > capacity())
            grow(capacity() == 0 ? minCapacity : capacity() * 2);
        std::size_t at = home(key);
        for (; m_slots[at].item; at = (at + 1) & m_mask)
            if (m_slots[at].key == key)
                return m_slots[at].item;
        m_slots[at] = Slot{key, item};
        ++m_count;
        return item;
    }

    // Unmaps the key; false when it was not mapped.
    bool erase(const Key& key) {
        if (m_count == 0)
            return false;
        std::size_t hole = home(key);
        for (;; hole = (hole + 1) & m_mask) {
            if (!m_slots[hole].item)
                return false;
            if (m_slots[hole].key == key)
                break;
        }
        // Close the gap: a later slot of the run moves into the hole when its home is not
        // between the hole and itself, so that every key stays reachable from its home.
        for (std::size_t next = (hole + 1) & m_mask; m_slots[next].item;
             next = (next + 1) & m_mask) {
            const std::size_t fromHome = (next - home(m_slots[next].key)) & m_mask;
            if (fromHome >= ((next - hole) & m_mask)) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = Slot{};
        --m_count;
        return true;
    }

    // Makes room for that many keys without growing again.
    void reserve(std::size_t keys) {
        if (keys * 2 > capacity())
            grow(std::bit_ceil(std::max(keys * 2, minCapacity)));
    }

    void clear() {
        m_slots.reset();
        m_mask = 0;
        m_count = 0;
    }

private:
    struct Slot {
        Key key{};
        T* item = nullptr;
    };

    static constexpr std::size_t minCapacity = 16;

    // The table holds at most half as many keys as slots, which keeps probe runs short.
    std::size_t capacity() const { return m_slots ? m_mask + 1 : 0; }
    std::size_t home(const Key& key) const {
        return static_cast<std::size_t>(Hash{}(key)) & m_mask;
    }

    void grow(std::size_t newCapacity) {
        const std::size_t oldCapacity = capacity();
        std::unique_ptr<Slot[]> old = std::move(m_slots);
        m_slots = std::make_unique<Slot[]>(newCapacity);
        m_mask = newCapacity - 1;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].item) {
                std::size_t at = home(old[i].key);
                while (m_slots[at].item)
                    at = (at + 1) & m_mask;
                m_slots[at] = old[i];
            }
    }

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

} // namespace vastrel
