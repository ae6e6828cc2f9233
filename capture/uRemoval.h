#pragma once

#include "model/uAddress.h"
#include "model/uConnexions.h"
#include "model/uFrames.h"
#include "model/uHost.h"
#include "model/uSessions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vastrel {

class cCapture;

// A host taken out of a capture and not put back, with the Ethernet addresses seen on its own
// side of its frames (the source's for frames it sent, the destination's for those it
// received).
struct cRemovedHost {
    ipv4 address = 0;
    std::vector<macAddress> macs;
};

// What one removal of hosts or of frames took out of a capture, kept so that cCapture::restore
// can put it back: the hosts, their connexions with their sessions, their frames, and the
// sessions that the 0.0.0.0 wildcard had filed under other connexions; for frames, also the
// places they had in the sessions that stayed. Whoever removed owns it. Dropping it
// ends what it holds without a trace line: the removal wrote them. It belongs to its capture;
// a capture that ends first ends the record's contents with it.
class cRemoval {
public:
    ~cRemoval();
    cRemoval(const cRemoval&) = delete;
    cRemoval& operator=(const cRemoval&) = delete;

    // The addresses asked for, in that order; none for a removal of frames.
    const std::vector<ipv4>& addresses() const { return m_addresses; }
    // The numbers of the frames taken, ascending.
    std::vector<std::int32_t> frameNumbers() const;
    // The hosts taken out, in the order asked, with the names they had.
    std::vector<const cHost*> hosts() const;
    std::size_t connexionCount() const { return m_connexions.size(); }
    std::size_t frameCount() const { return m_frames.size(); }
    // False once its capture has ended: there is nothing left to restore.
    bool restorable() const { return m_capture != nullptr; }

private:
    friend class cCapture;

    // The sessions taken from one connexion that stayed.
    struct TakenSessions {
        cConnexion* connexion;
        std::vector<cTakenSessionAt> sessions;
    };
    // The frames taken from one session that stayed.
    struct TakenSessionFrames {
        cSession* session;
        std::vector<cFrameRefAt> frames;
    };

    cRemoval(cCapture& capture, std::uint64_t serial) : m_capture(&capture), m_serial(serial) {}
    // Ends everything held now, silently: the capture it came from is ending.
    void release();

    cCapture* m_capture;
    std::uint64_t m_serial;
    std::vector<ipv4> m_addresses;
    std::vector<std::unique_ptr<cHost>> m_hosts; // in the order asked
    // The host list's order before the removal: the last host while it was unsorted, and how
    // often it had been sorted once the removal had sorted it.
    bool m_hostsWereSorted = true;
    ipv4 m_lastHost = 0;
    std::uint64_t m_sortingsAfter = 0;
    // Declared before the connexions and sessions that refer to them, so they end after them.
    std::vector<cTakenFrameAt> m_frames;
    std::vector<TakenSessions> m_sessions;
    std::vector<TakenSessionFrames> m_sessionFrames;
    std::vector<cTakenConnexionAt> m_connexions;
};

} // namespace vastrel
