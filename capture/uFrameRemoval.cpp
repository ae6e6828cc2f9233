// Removing single frames from a capture in one pass; cCapture::restore puts them back.
#include "capture/uCapture.h"
#include "model/uTrace.h"

#include <absl/container/flat_hash_set.h>
#include <algorithm>
#include <string>

namespace vastrel {

std::unique_ptr<cRemoval> cCapture::removeFrames(std::span<const std::int32_t> numbers) {
    std::unique_ptr<cRemoval> removal(new cRemoval(*this, ++m_removalSerial));
    m_removals.push_back(removal.get());
    std::vector<std::int32_t> wanted(numbers.begin(), numbers.end());
    std::ranges::sort(wanted);
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty())
        return removal;

    // Frames stand in ascending number order: the numbers are met in step with them.
    auto next = wanted.cbegin();
    removal->m_frames = m_frames.takeIf([&next, &wanted](const cFrame& frame) {
        while (next != wanted.cend() && *next < frame.number)
            ++next;
        return next != wanted.cend() && *next == frame.number;
    });
    if (removal->m_frames.empty())
        return removal;

    absl::flat_hash_set<const cFrame*> gone;
    absl::flat_hash_set<ipv4> addresses;
    gone.reserve(removal->m_frames.size());
    for (const cTakenFrameAt& taken : removal->m_frames) {
        gone.insert(taken.frame.get());
        addresses.insert(taken.frame->srcAddress());
        addresses.insert(taken.frame->dstAddress());
    }
    const auto isGone = [&gone](const cFrame& frame) { return gone.contains(&frame); };
    const auto allGone = [&gone](const cSession& session) {
        return session.count() > 0 &&
               std::ranges::all_of(session.frames(),
                                   [&gone](const cFrame* frame) { return gone.contains(frame); });
    };

    // A connexion holds only frames that have one of its addresses (the 0.0.0.0 wildcard
    // files a frame under a connexion of its other address), so the others are passed over.
    std::vector<const cConnexion*> emptied;
    for (std::size_t i = 0; i < m_connexions.count(); ++i) {
        cConnexion& connexion = *m_connexions.get(i);
        if (!addresses.contains(connexion.addressA) && !addresses.contains(connexion.addressB))
            continue;
        cSessionsList& sessions = connexion.sessions;
        std::size_t whole = 0;
        for (std::size_t s = 0; s < sessions.count(); ++s)
            if (allGone(*sessions.get(s)))
                ++whole;
        if (whole > 0 && whole == sessions.count()) {
            // Taken whole below, its sessions holding their frames as they were.
            emptied.push_back(&connexion);
            continue;
        }
        for (std::size_t s = 0; s < sessions.count(); ++s) {
            cSession& session = *sessions.get(s);
            if (allGone(session) || std::ranges::none_of(session.frames(), [&gone](auto* frame) {
                    return gone.contains(frame);
                }))
                continue;
            removal->m_sessionFrames.push_back({&session, session.takeFramesIf(isGone)});
        }
        if (whole > 0)
            removal->m_sessions.push_back({&connexion, sessions.takeIf(allGone)});
    }
    if (!emptied.empty()) {
        auto nextEmptied = emptied.cbegin();
        removal->m_connexions = m_connexions.takeIf([&nextEmptied, &emptied](const cConnexion& c) {
            if (nextEmptied == emptied.cend() || *nextEmptied != &c)
                return false;
            ++nextEmptied;
            return true;
        });
    }

    cTraceLines lines;
    for (const cTakenFrameAt& taken : removal->m_frames)
        lines.add({"delete frame ", std::to_string(taken.frame->number)});
    return removal;
}

} // namespace vastrel
