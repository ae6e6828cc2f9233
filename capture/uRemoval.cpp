// Removing hosts from a capture in one pass, and putting them back.
#include "capture/uCapture.h"
#include "model/uIndex.h"
#include "model/uTrace.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vastrel {

namespace {

constexpr std::uint32_t noRank = std::numeric_limits<std::uint32_t>::max();

// The position of each address among those asked for, its first one when asked twice. A
// pass asks for the rank of every frame's two addresses, and most have none: a bit per
// hashed address, small enough to stay in the processor's nearest cache, answers those
// without the index.
class cRanks {
public:
    explicit cRanks(std::span<const ipv4> addresses)
        : m_ranks(addresses.size()), m_filter(filterSize / 64) {
        m_index.reserve(addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            m_ranks[i] = static_cast<std::uint32_t>(i);
            addTo(m_index, addresses[i], &m_ranks[i]);
            const std::uint32_t bit = filterBit(addresses[i]);
            m_filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
    }
    std::uint32_t of(ipv4 address) const {
        const std::uint32_t bit = filterBit(address);
        if (!((m_filter[bit >> 6] >> (bit & 63)) & 1))
            return noRank;
        const std::uint32_t* const rank = findIn(m_index, address);
        return rank ? *rank : noRank;
    }
    // Who removes a frame or a connexion between the two: the first of them asked for.
    std::uint32_t owner(ipv4 a, ipv4 b) const { return std::min(of(a), of(b)); }

private:
    static constexpr int filterBits = 17;
    static constexpr std::uint32_t filterSize = std::uint32_t{1} << filterBits;
    // Multiplicative hashing: neighbouring addresses land far apart.
    static std::uint32_t filterBit(ipv4 address) {
        return (address * 0x9E3779B1u) >> (32 - filterBits);
    }

    std::vector<std::uint32_t> m_ranks;
    cIndex<ipv4, const std::uint32_t> m_index;
    std::vector<std::uint64_t> m_filter;
};

// What a removed frame's line needs, gathered while the pass reads the frame: the lines go
// host by host, and the frames of one host lie anywhere in memory.
struct cFrameLine {
    std::int32_t number;
    std::string_view summary;
};

// Items grouped by owner, each group in the items' order (a stable counting sort), and where
// each owner's group starts. The items themselves are moved, not positions into them: what is
// read group by group is then read in memory order.
template <class Item> class cGrouped {
public:
    cGrouped(const std::vector<Item>& items, const std::vector<std::uint32_t>& owners,
             std::size_t ownerCount)
        : m_items(items.size()), m_starts(ownerCount + 1, 0) {
        for (const std::uint32_t owner : owners)
            ++m_starts[owner + 1];
        for (std::size_t i = 1; i < m_starts.size(); ++i)
            m_starts[i] += m_starts[i - 1];
        std::vector<std::uint32_t> next(m_starts.begin(), m_starts.end() - 1);
        for (std::size_t i = 0; i < items.size(); ++i)
            m_items[next[owners[i]]++] = items[i];
    }
    std::span<const Item> of(std::uint32_t owner) const {
        return std::span(m_items).subspan(m_starts[owner], m_starts[owner + 1] - m_starts[owner]);
    }

private:
    std::vector<Item> m_items;
    std::vector<std::uint32_t> m_starts;
};

// The Ethernet addresses seen on each removed host's own side, each once, in the order first
// seen. Filled for every removed frame, so the first two of a host (most hosts have one or
// two) lie in one small array indexed by host, and only further ones apart.
class cHostMacs {
public:
    explicit cHostMacs(std::size_t hosts) : m_first(hosts) {}

    void add(std::uint32_t host, const macAddress& mac) {
        First& first = m_first[host];
        for (std::uint8_t i = 0; i < first.count; ++i)
            if (same(first.macs[i], mac))
                return;
        if (first.count < first.macs.size())
            first.macs[first.count++] = mac;
        else { // repeats are dropped when asked
            m_moreHosts.push_back(host);
            m_moreMacs.push_back(mac);
        }
    }

    // The host's addresses. Once asked, nothing more is added.
    std::vector<macAddress> of(std::uint32_t host) {
        const First& first = m_first[host];
        std::vector<macAddress> macs(first.macs.begin(), first.macs.begin() + first.count);
        if (m_moreMacs.empty())
            return macs;
        if (!m_moreByHost)
            m_moreByHost.emplace(m_moreMacs, m_moreHosts, m_first.size());
        for (const macAddress& mac : m_moreByHost->of(host))
            if (std::none_of(macs.begin(), macs.end(),
                             [&mac](const macAddress& known) { return same(known, mac); }))
                macs.push_back(mac);
        return macs;
    }

private:
    struct First {
        std::array<macAddress, 2> macs;
        std::uint8_t count = 0;
    };
    // Compared as numbers: a call to memcmp per frame costs more than the comparison.
    static bool same(const macAddress& a, const macAddress& b) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data(), a.size());
        std::memcpy(&y, b.data(), b.size());
        return x == y;
    }

    std::vector<First> m_first;
    std::vector<std::uint32_t> m_moreHosts;
    std::vector<macAddress> m_moreMacs;
    std::optional<cGrouped<macAddress>> m_moreByHost;
};

} // namespace

cRemoval::~cRemoval() {
    if (m_capture)
        std::erase(m_capture->m_removals, this);
}

std::vector<const cHost*> cRemoval::hosts() const {
    std::vector<const cHost*> result;
    result.reserve(m_hosts.size());
    for (const auto& host : m_hosts)
        result.push_back(host.get());
    return result;
}

std::vector<std::int32_t> cRemoval::frameNumbers() const {
    std::vector<std::int32_t> numbers;
    numbers.reserve(m_frames.size());
    for (const cTakenFrameAt& taken : m_frames)
        numbers.push_back(taken.frame->number);
    return numbers;
}

void cRemoval::release() {
    m_connexions.clear();
    m_sessionFrames.clear();
    m_sessions.clear();
    m_frames.clear();
    m_hosts.clear();
    m_capture = nullptr;
}

cCapture::~cCapture() {
    for (cRemoval* const removal : m_removals)
        removal->release();
}

std::unique_ptr<cRemoval> cCapture::removeHosts(std::span<const ipv4> addresses,
                                                const std::function<void(ipv4)>& beforeHost) {
    std::unique_ptr<cRemoval> removal(new cRemoval(*this, ++m_removalSerial));
    m_removals.push_back(removal.get());
    removal->m_addresses.assign(addresses.begin(), addresses.end());
    const std::size_t count = addresses.size();
    const cRanks ranks(addresses);

    if (count == 0)
        return removal;
    // Hosts: the list is sorted by the removal, as every search by address sorts it.
    removal->m_hostsWereSorted = m_hosts.sorted();
    if (!removal->m_hostsWereSorted && m_hosts.count() > 0)
        removal->m_lastHost = m_hosts.get(m_hosts.count() - 1)->address();
    std::vector<std::unique_ptr<cHost>> hostsByRank(count);
    for (auto& host :
         m_hosts.takeIf([&ranks](ipv4 address) { return ranks.of(address) != noRank; }))
        hostsByRank[ranks.of(host->address())] = std::move(host);
    removal->m_sortingsAfter = m_hosts.sortings();
    for (auto& host : hostsByRank)
        if (host)
            removal->m_hosts.push_back(std::move(host));

    std::vector<std::uint32_t> connexionOwners;
    std::vector<cConnexion*> connexions;
    removal->m_connexions =
        m_connexions.takeIf([&ranks, &connexionOwners](const cConnexion& connexion) {
            const std::uint32_t owner = ranks.owner(connexion.addressA, connexion.addressB);
            if (owner == noRank)
                return false;
            connexionOwners.push_back(owner);
            return true;
        });
    connexions.reserve(removal->m_connexions.size());
    for (const auto& taken : removal->m_connexions)
        connexions.push_back(taken.connexion.get());
    // Only 0.0.0.0 files frames under another pair's connexion (the wildcard of the connexion
    // lookup); every other session stands in a connexion of its own addresses.
    if (ranks.of(0) != noRank)
        for (std::size_t i = 0; i < m_connexions.count(); ++i) {
            cConnexion& connexion = *m_connexions.get(i);
            auto taken = connexion.sessions.takeByAddress(0);
            if (!taken.empty())
                removal->m_sessions.push_back({&connexion, std::move(taken)});
        }

    // The frame's fields are at hand only here: its owner and its line, and the Ethernet
    // addresses of the removed hosts' own sides, for the check of a saved file.
    std::vector<std::uint32_t> frameOwners;
    std::vector<cFrameLine> frameLines;
    cHostMacs macs(count);
    removal->m_frames =
        m_frames.takeIf([&ranks, &frameOwners, &frameLines, &macs](const cFrame& frame) {
            const std::uint32_t source = ranks.of(frame.srcAddress());
            const std::uint32_t destination = ranks.of(frame.dstAddress());
            if (source == noRank && destination == noRank)
                return false;
            frameOwners.push_back(std::min(source, destination));
            frameLines.push_back({frame.number, frame.summary()});
            if (frame.link != cLinkLayer::ethernet)
                return true; // no Ethernet addresses of its own
            if (source != noRank)
                macs.add(source, frame.headers.ethSource);
            if (destination != noRank)
                macs.add(destination, frame.headers.ethDestination);
            return true;
        });

    // The lines, host by host, as single removals in that order write them, gathered into
    // blocks: a removal of many hosts writes one per frame.
    const cGrouped connexionsByOwner(connexions, connexionOwners, count);
    const cGrouped framesByOwner(frameLines, frameOwners, count);
    cTraceLines lines;
    for (std::uint32_t rank = 0; rank < count; ++rank) {
        const ipv4 address = addresses[rank];
        if (beforeHost) {
            lines.flush();
            beforeHost(address);
        }
        const std::string text = addressToText(address);
        lines.add({"delete host ", text, " from hostslist"});
        lines.add({"delete host ", text, " from connexions"});
        for (cConnexion* const connexion : connexionsByOwner.of(rank))
            connexion->traceDestruction(lines);
        for (const cFrameLine& frame : framesByOwner.of(rank))
            traceFrameDeletion(frame.number, frame.summary, lines);
    }
    lines.flush();

    for (std::uint32_t rank = 0; rank < count; ++rank)
        if (ranks.of(addresses[rank]) == rank)
            m_removed.push_back({removal->m_serial, {addresses[rank], macs.of(rank)}});
    return removal;
}

void cCapture::restore(std::unique_ptr<cRemoval> removal) {
    if (!removal)
        return;
    if (removal->m_capture != this)
        throw std::invalid_argument("the removal belongs to another capture");
    for (const auto& host : removal->m_hosts)
        traceLine({"restore host ", addressToText(host->address())});

    m_hosts.putBack(std::move(removal->m_hosts));
    // Sorting was the removal's doing unless a search has sorted the list since.
    if (!removal->m_hostsWereSorted && m_hosts.sortings() == removal->m_sortingsAfter)
        m_hosts.unsortLast(removal->m_lastHost);
    m_connexions.putBack(std::move(removal->m_connexions));
    for (auto& taken : removal->m_sessions)
        taken.connexion->sessions.putBack(std::move(taken.sessions));
    removal->m_sessions.clear();
    for (auto& taken : removal->m_sessionFrames)
        taken.session->putBackFrames(std::move(taken.frames));
    removal->m_sessionFrames.clear();
    m_frames.putBack(std::move(removal->m_frames));
    std::erase_if(m_removed, [serial = removal->m_serial](const RemovedEntry& entry) {
        return entry.serial == serial;
    });
}

std::vector<cRemovedHost> cCapture::removedHosts() const {
    std::vector<cRemovedHost> result;
    cIndex<ipv4, const cRemovedHost> seen;
    for (const RemovedEntry& entry : m_removed)
        if (addTo(seen, entry.host.address, &entry.host) == &entry.host)
            result.push_back(entry.host);
    return result;
}

} // namespace vastrel
