// The hash table that indexes a capture (absl::flat_hash_map, model/uIndex.h), replayed on the
// keys indexing a capture looks up, in its frame order: a host address twice a frame, an
// unordered address pair and a session key once a frame, each found or else added; with and
// without fetching the slot a few frames ahead as indexing does, and against
// boost::unordered_flat_map with the same hash. Memory is what the allocator holds for the
// table once filled.
#include "capture/uCapture.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

struct Item {
    int value = 0;
};

struct SessionKey {
    std::uint64_t addresses;
    std::uint32_t ports;
    bool operator==(const SessionKey&) const = default;
};

// absl's hash, which the model's indexes use; boost is told that it is well mixed already, so
// that it adds no mixing of its own.
struct Mix {
    using is_avalanching = void;
    std::size_t operator()(std::uint64_t key) const { return absl::Hash<std::uint64_t>{}(key); }
    std::size_t operator()(const SessionKey& key) const {
        return absl::HashOf(key.addresses, key.ports);
    }
};

template <class Key> struct Absl {
    absl::flat_hash_map<Key, Item*, Mix> table;
    Item* findOrAdd(const Key& key, Item* item) {
        return table.try_emplace(key, item).first->second;
    }
    void prefetch(const Key& key) const { table.prefetch(key); }
    std::size_t size() const { return table.size(); }
};

template <class Key> struct Boost {
    boost::unordered_flat_map<Key, Item*, Mix> table;
    Item* findOrAdd(const Key& key, Item* item) {
        return table.try_emplace(key, item).first->second;
    }
    void prefetch(const Key&) const {}
    std::size_t size() const { return table.size(); }
};

std::size_t heapInUse() {
    // Large tables are mapped apart from the heap.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Result {
    double seconds = 1e9;
    std::size_t bytes = 0;
    std::size_t distinct = 0;
};

// Finds or adds every key in order; the best of three runs.
template <template <class> class Table, class Key>
Result replay(const std::vector<Key>& keys, bool prefetch) {
    constexpr std::size_t distance = 8;
    Result result;
    Item item;
    for (int run = 0; run < 3; ++run) {
        const std::size_t before = heapInUse();
        auto table = std::make_unique<Table<Key>>();
        const auto start = Clock::now();
        std::size_t found = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (prefetch && i + distance < keys.size())
                table->prefetch(keys[i + distance]);
            found += table->findOrAdd(keys[i], &item)->value;
        }
        result.seconds = std::min(result.seconds, secondsSince(start));
        result.bytes = heapInUse() - before;
        result.distinct = table->size() + found;
    }
    return result;
}

template <class Key> void compare(const char* what, const std::vector<Key>& keys) {
    const Result absl = replay<Absl>(keys, false);
    const Result abslAhead = replay<Absl>(keys, true);
    const Result boost = replay<Boost>(keys, false);
    std::printf("  %s: %zu lookups, %zu keys\n", what, keys.size(), absl.distinct);
    const auto line = [&](const char* table, const Result& result, const Result& reference) {
        std::printf("    %-32s %8.1f ms  %6.2fx absl  %6.1f B/key  %5.2fx absl's memory\n", table,
                    result.seconds * 1e3, result.seconds / reference.seconds,
                    static_cast<double>(result.bytes) / static_cast<double>(result.distinct),
                    static_cast<double>(result.bytes) / static_cast<double>(absl.bytes));
    };
    line("absl::flat_hash_map", absl, absl);
    line("  fetched ahead, as indexing does", abslAhead, absl);
    line("boost::unordered_flat_map", boost, absl);
}

void measure(const char* name, const std::string& path) {
    cCapture capture(path);
    capture.loadFrames();
    const cFramesList& frames = capture.frames();
    std::vector<std::uint64_t> hosts, pairs;
    std::vector<SessionKey> sessions;
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        const ipv4 src = frame.srcAddress(), dst = frame.dstAddress();
        hosts.push_back(src);
        hosts.push_back(dst);
        pairs.push_back(std::uint64_t{std::min(src, dst)} << 32 | std::max(src, dst));
        const std::uint16_t a = frame.headers.transportSrcPort, b = frame.headers.transportDstPort;
        sessions.push_back({pairs.back(), std::uint32_t{std::min(a, b)} << 16 | std::max(a, b)});
    }
    std::printf("== %s\n", name);
    compare("host addresses", hosts);
    compare("address pairs", pairs);
    compare("session keys", sessions);
    std::fflush(stdout);
}

} // namespace

int main() {
    const std::optional<std::filesystem::path> folder = makeBenchFolder();
    if (!folder)
        return 1;
    const std::filesystem::path& dir = *folder;
    std::FILE* const devNull = std::fopen("/dev/null", "w");
    std::optional<cThreadTraceOutput> discarded;
    discarded.emplace(devNull);
    // The two shapes whose keys differ most: 432,000 host pairs among 2,000 hosts, and
    // 100,000 clients of 1,000 servers.
    for (const cBenchShape& shape : benchShapes()) {
        const std::string_view file = shape.file;
        if (file != "small.pcap" && file != "pairs.pcap")
            continue;
        const std::string path = (dir / shape.file).string();
        shape.write(path);
        measure(shape.name, path);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
    discarded.reset();
    std::fclose(devNull);
    return 0;
}
