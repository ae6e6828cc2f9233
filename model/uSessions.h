#pragma once

#include "model/uAddress.h"
#include "model/uFrames.h"
#include "model/uIndex.h"

#include <absl/container/inlined_vector.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vastrel {

class cTraceLines;

struct endpoint {
    ipv4 address = 0;
    std::uint16_t port = 0;
};

// A frame taken out of a session, with the index it had there.
struct cFrameRefAt {
    const cFrame* frame;
    std::size_t index;
};

// The frames between two addresses that carry the same two port values, in the order they
// were added; refers to them without owning them. Its key is the unordered address pair with,
// independently, the unordered port pair: no protocol, no direction.
class cSession {
public:
    ipv4 addressA = 0xFFFFFFFF;
    ipv4 addressB = 0xFFFFFFFF;
    std::uint16_t portA = 0;
    std::uint16_t portB = 0;

    std::size_t count() const { return m_frames.size(); }
    const cFrame* get(std::size_t index) const { return m_frames[index]; }
    void append(const cFrame* frame) { m_frames.push_back(frame); }
    std::span<const cFrame* const> frames() const { return m_frames; }

    // Takes out, in one pass, every frame for which taken(frame) is true, with the indexes
    // they had; the others keep their order.
    template <class Taken> std::vector<cFrameRefAt> takeFramesIf(Taken taken) {
        std::vector<cFrameRefAt> out;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < m_frames.size(); ++index) {
            const cFrame* const frame = m_frames[index];
            if (taken(*frame))
                out.push_back({frame, index});
            else
                m_frames[kept++] = frame;
        }
        m_frames.resize(kept);
        return out;
    }
    // Returns frames taken from this session to the indexes they had, given in ascending
    // order; exact when everything taken out since has come back first.
    void putBackFrames(std::vector<cFrameRefAt>&& frames);

private:
    // Many sessions hold only a request and its answer: those two frames lie in the session
    // itself, with no block of their own.
    absl::InlinedVector<const cFrame*, 2> m_frames;
};

// A session taken out of its list, with the index it had there.
struct cTakenSessionAt {
    std::unique_ptr<cSession> session;
    std::size_t index;
};

// The sessions of one connexion; owns them. Lookups return the first match in index order;
// keys are unique in a list, so a hash index (built once the list grows past a few sessions,
// as under a port scan) gives the same answer as the walk.
class cSessionsList {
public:
    cSessionsList() = default;
    // Frees the sessions (not their frames), silently: whoever ends the list writes its line
    // (see traceDestruction).
    ~cSessionsList() = default;
    cSessionsList(const cSessionsList&) = delete;
    cSessionsList& operator=(const cSessionsList&) = delete;

    std::size_t count() const { return m_sessions.size(); }
    const cSession* get(std::size_t index) const { return m_sessions[index].get(); }
    cSession* get(std::size_t index) { return m_sessions[index].get(); }

    cSession* findForFrame(const cFrame& frame);
    const cSession* findByEndpoints(endpoint first, endpoint second) const;
    // Creates a session from the frame's endpoints, holding the frame, and appends it.
    cSession* addFromFrame(const cFrame& frame);
    // Appends a session made elsewhere, whose key no session of the list has.
    void append(std::unique_ptr<cSession> session);

    // Frees every session whose address pair holds the address, keeping the order of the
    // rest; writes nothing. Used so that no session outlives the frames of a removed host.
    void removeByAddress(ipv4 address);

    // Takes out every session whose address pair holds the address, in index order and
    // without a trace line; the rest keep their order. One pass.
    std::vector<cTakenSessionAt> takeByAddress(ipv4 address) {
        return takeIf([address](const cSession& session) {
            return session.addressA == address || session.addressB == address;
        });
    }
    // The same for every session for which taken(session) is true.
    template <class Taken> std::vector<cTakenSessionAt> takeIf(Taken taken) {
        std::vector<cTakenSessionAt> out;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < m_sessions.size(); ++index) {
            auto& session = m_sessions[index];
            if (taken(std::as_const(*session)))
                out.push_back({std::move(session), index});
            else if (kept++ != index)
                m_sessions[kept - 1] = std::move(session);
        }
        if (!out.empty()) {
            m_sessions.resize(kept);
            m_index.reset();
        }
        return out;
    }
    // Returns sessions taken from this list to the indexes they had, given in ascending
    // order; exact when everything taken out since has come back first.
    void putBack(std::vector<cTakenSessionAt>&& sessions);

    // Adds the line that tells of the list's end: "destroy session from sessionsList".
    static void traceDestruction(cTraceLines& lines);

private:
    struct Key {
        ipv4 lowAddress, highAddress;
        std::uint16_t lowPort, highPort;
        bool operator==(const Key&) const = default;
        template <class H> friend H AbslHashValue(H hash, const Key& key) {
            return H::combine(std::move(hash), key.lowAddress, key.highAddress, key.lowPort,
                              key.highPort);
        }
    };
    static Key keyOf(ipv4 a, ipv4 b, std::uint16_t portA, std::uint16_t portB);
    cSession* lookup(const Key& key) const;

    // Most connexions hold one session, kept in the list itself.
    absl::InlinedVector<std::unique_ptr<cSession>, 1> m_sessions;
    // Built once the list holds more than a few sessions (none until then); below that the
    // walk is cheaper, and most connexions hold one or two sessions.
    mutable std::unique_ptr<cIndex<Key, cSession>> m_index;
};

} // namespace vastrel
