// Any bytes as one captured record (the first byte picks its link layer): rewriting reads and
// writes nothing past them, changes nothing when no address is chosen, and says whether it
// changed a byte when every address is.
#include "capture/uRecordRewriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

using namespace vastrel;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr cPseudonymKey fuzzKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr cLinkLayer links[] = {cLinkLayer::ethernet, cLinkLayer::linuxCooked,
                                    cLinkLayer::linuxCooked2, cLinkLayer::rawIp, cLinkLayer::ipv4};
    const cLinkLayer link = links[data[0] % std::size(links)];
    ++data;
    --size;
    // Exactly sized heap copies, so that AddressSanitizer sees a byte too far.
    auto record = std::make_unique<std::uint8_t[]>(size + (size == 0));
    if (size > 0)
        std::memcpy(record.get(), data, size);

    cAddressPseudonyms addresses(fuzzKey);
    cMacPseudonyms macs(fuzzKey);
    cRecordRewriter none(addresses, macs, [](ipv4) { return false; });
    check(!none.rewrite(std::span(record.get(), size), link));
    check(size == 0 || std::memcmp(record.get(), data, size) == 0);

    cRecordRewriter all(addresses, macs, [](ipv4) { return true; });
    const bool changed = all.rewrite(std::span(record.get(), size), link);
    check(changed == (size > 0 && std::memcmp(record.get(), data, size) != 0));
    return 0;
}
