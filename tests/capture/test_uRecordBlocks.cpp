// Records read straight from a plain pcap file against libpcap reading the same file: the same
// records, the same end, the same error where a file is damaged.
#include "capture/uRecordBlocks.h"
#include "support/PcapWriter.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vastrel {
namespace {

using test::Bytes;
using test::Damage;
using test::Record;
using test::TempDir;

// What a reader hands out: each record's header and bytes, then how it ended and why.
struct Read {
    std::vector<std::string> records;
    int end = 0;
    std::string error;
    bool operator==(const Read&) const = default;
};

Read readAll(const std::string& path, bool direct) {
    Read read;
    cOpenCapture capture;
    std::string error;
    EXPECT_TRUE(capture.open(path, error, false)) << error;
    if (!capture.handle)
        return read;
    cRecordReader reader(capture);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while ((read.end = direct ? reader.next(header, data)
                              : pcap_next_ex(capture.handle.get(), &header, &data)) == 1)
        read.records.push_back(std::to_string(header->ts.tv_sec) + "." +
                               std::to_string(header->ts.tv_usec) + " " +
                               std::to_string(header->caplen) + "/" + std::to_string(header->len) +
                               " " + std::string(data, data + header->caplen));
    if (read.end == PCAP_ERROR)
        read.error = pcap_geterr(capture.handle.get());
    return read;
}

Bytes filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

TEST(RecordReader, readsAsLibpcapDoes) {
    const TempDir dir;
    // Records of many sizes, so that blocks end inside record headers and inside records.
    std::vector<Record> many;
    for (std::uint32_t i = 0; i < 4000; ++i)
        many.push_back({filled(1 + (i * 379) % 1600, static_cast<std::uint8_t>(i)), 0,
                        1700000000 + i, i * 13 % 1000000});
    const std::vector<Record> oddTimes = {
        {filled(60, 1), 1500, 0xFFFFFFF0, 0xFFFFFFFF}, // before 1970, a fraction out of range
        {filled(60, 2), 0, 0x80000000, 999999},
        {filled(0, 3), 0, 0, 0}, // nothing captured
        {filled(70000, 4)},      // longer than the snapshot length below
        {filled(60, 5)},
    };
    const std::vector<Bytes> packets(50, filled(300, 9));
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> files = {
        {"many records", [&](const auto& path) { return test::writePcap(path, many); }},
        {"nanoseconds", [&](const auto& path) { return test::writePcap(path, many, true); }},
        {"no records", [](const auto& path) { return test::writePcap(path, {}); }},
        {"odd time stamps", [&](const auto& path) { return test::writePcap(path, oddTimes); }},
        {"beyond the snapshot length",
         [&](const auto& path) { return test::writePcap(path, oddTimes, false, 65535); }},
        {"small snapshot length",
         [&](const auto& path) { return test::writePcap(path, oddTimes, true, 100); }},
        {"cut in a record header",
         [&](const auto& path) {
             return test::writeDamagedCapture(path, Damage::cutRecordHeader, packets) > 0;
         }},
        {"cut in a record's data",
         [&](const auto& path) {
             return test::writeDamagedCapture(path, Damage::cutData, packets) > 0;
         }},
        {"an impossible length",
         [&](const auto& path) {
             return test::writeDamagedCapture(path, Damage::caplen70000, packets) > 0;
         }},
        {"pcapng",
         [&](const auto& path) {
             return test::writePcapng(path, {{}}, {{0, 5, filled(80, 1)}, {0, 6, filled(90, 2)}});
         }},
    };
    for (const auto& [name, write] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("capture");
        ASSERT_TRUE(write(path));
        const Read expected = readAll(path, false);
        EXPECT_EQ(readAll(path, true), expected);
    }
}

} // namespace
} // namespace vastrel
