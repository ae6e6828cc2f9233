// Removing hosts from a capture in one pass, and putting them back.
#include "capture/uCapture.h"
#include "model/uFlatHash.h"
#include "model/uTrace.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vastrel {

namespace {

constexpr std::uint32_t noRank = std::numeric_limits<std::uint32_t>::max();

// The position of each address among those asked for, its first one when asked twice.
class cRanks {
public:
    explicit cRanks(std::span<const ipv4> addresses) : m_ranks(addresses.size()) {
        m_index.reserve(addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            m_ranks[i] = static_cast<std::uint32_t>(i);
            m_index.insert(addresses[i], &m_ranks[i]);
        }
    }
    std::uint32_t of(ipv4 address) const {
        const std::uint32_t* const rank = m_index.find(address);
        return rank ? *rank : noRank;
    }
    // Who removes a frame or a connexion between the two: the first of them asked for.
    std::uint32_t owner(ipv4 a, ipv4 b) const { return std::min(of(a), of(b)); }

private:
    std::vector<std::uint32_t> m_ranks;
    cFlatHash<ipv4, const std::uint32_t> m_index;
};

// The items of each owner, in their order: positions into the taken items, grouped by owner
// (a stable counting sort), and where each owner's group starts.
struct cByOwner {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> starts;

    cByOwner(const std::vector<std::uint32_t>& owners, std::size_t ownerCount)
        : order(owners.size()), starts(ownerCount + 1, 0) {
        for (const std::uint32_t owner : owners)
            ++starts[owner + 1];
        for (std::size_t i = 1; i < starts.size(); ++i)
            starts[i] += starts[i - 1];
        std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < owners.size(); ++i)
            order[next[owners[i]]++] = static_cast<std::uint32_t>(i);
    }
    std::span<const std::uint32_t> of(std::uint32_t owner) const {
        return std::span(order).subspan(starts[owner], starts[owner + 1] - starts[owner]);
    }
};

void addMac(std::vector<macAddress>& macs, const macAddress& mac) {
    if (std::find(macs.begin(), macs.end(), mac) == macs.end())
        macs.push_back(mac);
}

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

void cRemoval::release() {
    m_connexions.clear();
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

    removal->m_connexions = m_connexions.takeIf([&ranks](const cConnexion& connexion) {
        return ranks.owner(connexion.addressA, connexion.addressB) != noRank;
    });
    // Only 0.0.0.0 files frames under another pair's connexion (the wildcard of the connexion
    // lookup); every other session stands in a connexion of its own addresses.
    if (ranks.of(0) != noRank)
        for (std::size_t i = 0; i < m_connexions.count(); ++i) {
            cConnexion& connexion = *m_connexions.get(i);
            auto taken = connexion.sessions.takeByAddress(0);
            if (!taken.empty())
                removal->m_sessions.push_back({&connexion, std::move(taken)});
        }

    std::vector<std::uint32_t> frameOwners;
    removal->m_frames = m_frames.takeIf([&ranks, &frameOwners](const cFrame& frame) {
        const std::uint32_t owner = ranks.owner(frame.srcAddress, frame.dstAddress);
        if (owner == noRank)
            return false;
        frameOwners.push_back(owner);
        return true;
    });

    // The lines, host by host, as single removals in that order write them.
    std::vector<std::uint32_t> connexionOwners;
    connexionOwners.reserve(removal->m_connexions.size());
    for (const auto& taken : removal->m_connexions)
        connexionOwners.push_back(
            ranks.owner(taken.connexion->addressA, taken.connexion->addressB));
    const cByOwner connexionsByOwner(connexionOwners, count);
    const cByOwner framesByOwner(frameOwners, count);
    for (std::uint32_t rank = 0; rank < count; ++rank) {
        const ipv4 address = addresses[rank];
        if (beforeHost)
            beforeHost(address);
        const std::string text = addressToText(address);
        traceLine({"delete host ", text, " from hostslist"});
        traceLine({"delete host ", text, " from connexions"});
        for (const std::uint32_t at : connexionsByOwner.of(rank))
            removal->m_connexions[at].connexion->retire();
        for (const std::uint32_t at : framesByOwner.of(rank))
            traceFrameDeletion(*removal->m_frames[at].frame);
    }

    // What the check of a saved file will look for.
    std::vector<std::vector<macAddress>> macs(count);
    for (const auto& taken : removal->m_frames) {
        const cFrame& frame = *taken.frame;
        if (frame.link != cLinkLayer::ethernet)
            continue; // no Ethernet addresses of its own
        if (const std::uint32_t rank = ranks.of(frame.srcAddress); rank != noRank)
            addMac(macs[rank], frame.headers.ethSource);
        if (const std::uint32_t rank = ranks.of(frame.dstAddress); rank != noRank)
            addMac(macs[rank], frame.headers.ethDestination);
    }
    for (std::uint32_t rank = 0; rank < count; ++rank)
        if (ranks.of(addresses[rank]) == rank)
            m_removed.push_back({removal->m_serial, {addresses[rank], std::move(macs[rank])}});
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
    for (auto& taken : removal->m_connexions)
        taken.connexion->revive();
    m_connexions.putBack(std::move(removal->m_connexions));
    for (auto& taken : removal->m_sessions)
        taken.connexion->sessions.putBack(std::move(taken.sessions));
    removal->m_sessions.clear();
    m_frames.putBack(std::move(removal->m_frames));
    std::erase_if(m_removed, [serial = removal->m_serial](const RemovedEntry& entry) {
        return entry.serial == serial;
    });
}

std::vector<cRemovedHost> cCapture::removedHosts() const {
    std::vector<cRemovedHost> result;
    cFlatHash<ipv4, const cRemovedHost> seen;
    for (const RemovedEntry& entry : m_removed)
        if (seen.insert(entry.host.address, &entry.host) == &entry.host)
            result.push_back(entry.host);
    return result;
}

} // namespace vastrel
