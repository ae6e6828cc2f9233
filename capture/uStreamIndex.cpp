/*
 * Writes the trace lines of a removal once the streamed pass has gathered what was removed. Each
 * connexion and frame is first given to one removed address, the earliest in the order among its
 * two ends. Both lists are then grouped by that owner, so one walk over the addresses can write an
 * address's host lines, its connexions and its frames without searching the lists again.
 */
#include "capture/uStreamIndex.h"

#include "model/uConnexions.h"
#include "model/uTrace.h"

#include <limits>
#include <string>

namespace vastrel {

void traceRemoval(const std::vector<cStreamIndex::Pair>& connexions,
                  const std::vector<cRemovedFrame>& removedFrames,
                  std::span<const std::string> summaries, const std::vector<ipv4>& addresses) {
    // Each address's first place in the order: who removes a frame or a connexion between two
    // removed hosts is the first of them.
    absl::flat_hash_map<ipv4, std::uint32_t> ranks;
    // An address listed twice keeps its first rank; its second turn writes the two host lines with
    // no connexion or frame under them.
    for (std::size_t i = 0; i < addresses.size(); ++i)
        ranks.try_emplace(addresses[i], static_cast<std::uint32_t>(i));
    // An address that is not removed ranks last, so the minimum picks the removed end. An item
    // with no removed end keeps that maximum and fails the rank tests below.
    const auto rankOf = [&ranks](ipv4 address) {
        const auto found = ranks.find(address);
        return found == ranks.end() ? std::numeric_limits<std::uint32_t>::max() : found->second;
    };
    const auto owner = [&rankOf](ipv4 a, ipv4 b) { return std::min(rankOf(a), rankOf(b)); };
    // Grouped by owner, each group in the order met (a stable counting sort).
    const auto groupStarts = [&addresses](const auto& items, const auto& ownerOf) {
        // Counts go one place up so that the running sum turns them into starts: owners 0, 2, 0
        // among three addresses give 0, 2, 0, 1, then 0, 2, 2, 3. Group r runs from starts[r] up
        // to starts[r + 1], and the last entry is the total.
        std::vector<std::uint32_t> starts(addresses.size() + 1, 0);
        for (const auto& item : items)
            if (const std::uint32_t rank = ownerOf(item); rank < addresses.size())
                ++starts[rank + 1];
        for (std::size_t i = 1; i < starts.size(); ++i)
            starts[i] += starts[i - 1];
        return starts;
    };
    const auto connexionOwner = [&owner](const cStreamIndex::Pair& pair) {
        return owner(pair.a, pair.b);
    };
    const auto frameOwner = [&owner](const cRemovedFrame& frame) {
        return owner(frame.src, frame.dst);
    };
    const std::vector<std::uint32_t> connexionStarts = groupStarts(connexions, connexionOwner);
    const std::vector<std::uint32_t> frameStarts = groupStarts(removedFrames, frameOwner);
    std::vector<const cStreamIndex::Pair*> connexionsByOwner(connexionStarts.back());
    // Places in the removed frames.
    std::vector<std::uint32_t> framesByOwner(frameStarts.back());
    {
        // One write position per owner, without the closing total; walking the items in order
        // keeps each group in the order met.
        std::vector<std::uint32_t> next(connexionStarts.begin(), connexionStarts.end() - 1);
        for (const auto& pair : connexions)
            if (const std::uint32_t rank = connexionOwner(pair); rank < addresses.size())
                connexionsByOwner[next[rank]++] = &pair;
    }
    {
        // Indices rather than pointers, because the same index also picks the frame's summary:
        // summaries must be empty or match removedFrames place for place.
        std::vector<std::uint32_t> next(frameStarts.begin(), frameStarts.end() - 1);
        for (std::uint32_t i = 0; i < removedFrames.size(); ++i)
            if (const std::uint32_t rank = frameOwner(removedFrames[i]); rank < addresses.size())
                framesByOwner[next[rank]++] = i;
    }

    cTraceLines lines;
    for (std::uint32_t rank = 0; rank < addresses.size(); ++rank) {
        const std::string text = addressToText(addresses[rank]);
        lines.add({"delete host ", text, " from hostslist"});
        lines.add({"delete host ", text, " from connexions"});
        for (std::uint32_t i = connexionStarts[rank]; i < connexionStarts[rank + 1]; ++i) {
            // Its lines are those of a connexion taken out of a capture.
            cConnexion connexion(connexionsByOwner[i]->a, connexionsByOwner[i]->b);
            connexion.traceDestruction(lines);
        }
        for (std::uint32_t i = frameStarts[rank]; i < frameStarts[rank + 1]; ++i)
            traceFrameDeletion(removedFrames[framesByOwner[i]].number,
                               summaries.empty() ? std::string_view() : summaries[framesByOwner[i]],
                               lines);
    }
}

} // namespace vastrel
