// The check's scanner against Hyperscan on the same saved records: 1,000,000 frames over
// 100,000 host pairs, 10,000 hosts removed, every remaining record looked through for their
// addresses. Hyperscan gets only literals (each address's four bytes and its dotted text with
// and without leading zeros), less than the scanner does: the scanner also reads every other
// dotted spelling, checks that no digit runs on, and tells header from payload. Built only
// where Hyperscan is installed; the program itself does not use it. Rows for bench/report
// start with "row", as in bench_cleaning.
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "model/uPacket.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <hs.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Every saved record, one after the other, as saving writes them.
struct cRecords {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> starts; // one more than there are records
    std::vector<std::int32_t> numbers;
};

cRecords encodeAll(const cCapture& capture) {
    cRecords records;
    std::vector<std::uint8_t> buffer(14 + 65535);
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        const cFrame& frame = *capture.frames().get(i);
        const std::size_t length = frame.packetHeader.capturedLength;
        buffer.resize(std::max({buffer.size(), length, encodedSize(frame)}));
        std::memset(buffer.data(), 0, length);
        encodePacket(frame, buffer);
        records.starts.push_back(records.bytes.size());
        records.numbers.push_back(frame.number);
        records.bytes.insert(records.bytes.end(), buffer.begin(), buffer.begin() + length);
    }
    records.starts.push_back(records.bytes.size());
    return records;
}

std::string dotted(ipv4 address, bool padded) {
    char text[16];
    const int a = int(address >> 24), b = int(address >> 16 & 255), c = int(address >> 8 & 255),
              d = int(address & 255);
    std::snprintf(text, sizeof text, padded ? "%03d.%03d.%03d.%03d" : "%d.%d.%d.%d", a, b, c, d);
    return text;
}

template <class Work> double best(int runs, Work work) {
    double seconds = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        seconds = std::min(seconds, secondsSince(start));
    }
    return seconds;
}

struct HsDatabaseEnd {
    void operator()(hs_database_t* database) const { hs_free_database(database); }
};
struct HsScratchEnd {
    void operator()(hs_scratch_t* scratch) const { hs_free_scratch(scratch); }
};

} // namespace

int main() {
    const std::optional<std::filesystem::path> folder = makeBenchFolder();
    if (!folder)
        return 1;
    const std::filesystem::path& dir = *folder;
    std::FILE* const lines = std::fopen("/dev/null", "w");
    std::optional<cThreadTraceOutput> discarded;
    discarded.emplace(lines);
    const std::string pairs = (dir / "pairs.pcap").string();
    writeManyPairs(pairs);

    auto capture = std::make_unique<cCapture>(pairs);
    capture->loadFrames();
    capture->indexFrames();
    // The same 10,000 clients as bench_cleaning.
    std::vector<ipv4> clients;
    for (std::size_t i = 0; i < capture->hosts().count(); ++i)
        if (capture->hosts().get(i)->address() < 0xAC000000)
            clients.push_back(capture->hosts().get(i)->address());
    std::mt19937 random(7);
    std::shuffle(clients.begin(), clients.end(), random);
    const std::vector<ipv4> many(clients.begin(), clients.begin() + 10000);
    const auto removal = capture->removeHosts(many);
    // Addresses only: every record here carries the two Ethernet addresses that all hosts
    // share, which the check leaves out before it scans.
    std::vector<cRemovedHost> removed = capture->removedHosts();
    for (cRemovedHost& host : removed)
        host.macs.clear();
    const cRecords records = encodeAll(*capture);
    const std::size_t count = records.numbers.size();
    std::printf("%zu records, %zu bytes, %zu addresses\n", count, records.bytes.size(),
                removed.size());

    std::size_t scannerFound = 0;
    const double scanner = best(3, [&] {
        cRemnantScanner scan(removed);
        for (std::size_t i = 0; i < count; ++i)
            scan.scan(records.numbers[i], std::span(records.bytes.data() + records.starts[i],
                                                    records.starts[i + 1] - records.starts[i]));
        scannerFound = 0;
        for (const cRemnant& remnant : scan.report().hosts)
            scannerFound += remnant.records;
    });

    // Hyperscan: three literals per address, each tagged with the address's index.
    std::vector<std::string> literals;
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < removed.size(); ++i) {
        const ipv4 a = removed[i].address;
        literals.push_back({char(a >> 24), char(a >> 16), char(a >> 8), char(a)});
        literals.push_back(dotted(a, false));
        literals.push_back(dotted(a, true));
        ids.insert(ids.end(), 3, i);
    }
    std::vector<const char*> expressions;
    std::vector<std::size_t> lengths;
    for (const std::string& literal : literals) {
        expressions.push_back(literal.data());
        lengths.push_back(literal.size());
    }
    const std::vector<unsigned> flags(literals.size(), HS_FLAG_SINGLEMATCH);
    hs_database_t* compiled = nullptr;
    hs_compile_error_t* error = nullptr;
    const auto compileStart = Clock::now();
    if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                             unsigned(literals.size()), HS_MODE_BLOCK, nullptr, &compiled,
                             &error) != HS_SUCCESS) {
        std::fprintf(stderr, "hyperscan: %s\n", error ? error->message : "compile failed");
        hs_free_compile_error(error);
        return 1;
    }
    const double compile = secondsSince(compileStart);
    const std::unique_ptr<hs_database_t, HsDatabaseEnd> database(compiled);
    hs_scratch_t* scratchMade = nullptr;
    if (hs_alloc_scratch(database.get(), &scratchMade) != HS_SUCCESS) {
        std::fprintf(stderr, "hyperscan: no scratch space\n");
        return 1;
    }
    const std::unique_ptr<hs_scratch_t, HsScratchEnd> scratch(scratchMade);
    std::size_t hyperscanFound = 0;
    const auto onMatch = [](unsigned, unsigned long long, unsigned long long, unsigned,
                            void* context) {
        ++*static_cast<std::size_t*>(context);
        return 0;
    };
    const double hyperscan = best(3, [&] {
        hyperscanFound = 0;
        for (std::size_t i = 0; i < count; ++i)
            hs_scan(database.get(),
                    reinterpret_cast<const char*>(records.bytes.data() + records.starts[i]),
                    unsigned(records.starts[i + 1] - records.starts[i]), 0, scratch.get(), onMatch,
                    &hyperscanFound);
    });
    std::printf("scanner: %.3f s, %zu findings; hyperscan: %.3f s (compiling %.3f s), %zu "
                "matches\n",
                scanner, scannerFound, hyperscan, compile, hyperscanFound);
    // The check builds its look-up for each save; Hyperscan's compilation is part of its cost.
    std::printf("row\tcheck's scanner, 10,000 addresses, 900,000 records\t%.3f s\tHyperscan "
                "compile + scan %.3f s\t%.2f\t\n",
                scanner, compile + hyperscan, scanner / (compile + hyperscan));
    std::printf("row\t  the same, against Hyperscan's scan alone\t%.3f s\tHyperscan scan %.3f "
                "s\t%.2f\t\n",
                scanner, hyperscan, scanner / hyperscan);
    capture.reset();
    discarded.reset();
    std::fclose(lines);
    std::filesystem::remove_all(dir);
    return 0;
}
