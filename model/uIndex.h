#pragma once

#include <absl/container/flat_hash_map.h>
#include <type_traits>

namespace vastrel {

// An index from keys to items it does not own: absl's flat hash map, which holds keys and
// items in one array with a byte of hash per slot, fills it to seven eighths before growing,
// and can fetch a key's slot ahead of a lookup (prefetch) where a loop knows its next keys.
template <class Key, class T> using cIndex = absl::flat_hash_map<Key, T*>;

// The item the key maps to, or none.
template <class Key, class T>
T* findIn(const cIndex<Key, T>& index, const std::type_identity_t<Key>& key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

// Maps the key to the item unless it is mapped already; returns the item the key maps to
// afterwards, so the first item given for a key stays.
template <class Key, class T>
T* addTo(cIndex<Key, T>& index, const std::type_identity_t<Key>& key,
         std::type_identity_t<T>* item) {
    return index.try_emplace(key, item).first->second;
}

} // namespace vastrel
