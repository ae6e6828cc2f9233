#pragma once

#include "capture/uRemoval.h"
#include "capture/uSummaries.h"
#include "model/uConnexions.h"
#include "model/uFrames.h"
#include "model/uHost.h"
#include "model/uPacket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

class cRecordRewriter;

// Where the dissector is looked for when no other place is known, and its file name.
inline constexpr std::string_view defaultTsharkDirectory = "/usr/bin/";
inline constexpr std::string_view tsharkFileName = "tshark";
inline constexpr char pathSeparator = '/';

// Lets long work be followed and stopped: how far it is is told now and then, and a stop
// request ends it early, leaving a capture that is only fit to be freed.
struct cWorkHooks {
    std::stop_token stop;
    // Done of total: bytes of the file for loading, frames for indexing.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Time stamp resolution of a capture file, kept so a save writes the same time stamps.
enum class TimePrecision { micro, nano };

// The records of a capture file that loading did not analyse, by the reason decoding gave; a
// save leaves them out.
struct cLeftOut {
    std::size_t arp = 0;
    std::size_t ipv6 = 0;
    std::size_t vlan = 0;
    std::size_t broadcastOrMulticast = 0;
    std::size_t other = 0;

    void add(cRefusal refusal) {
        switch (refusal) {
        case cRefusal::none:
            break;
        case cRefusal::arp:
            ++arp;
            break;
        case cRefusal::ipv6:
            ++ipv6;
            break;
        case cRefusal::vlan:
            ++vlan;
            break;
        case cRefusal::broadcastOrMulticast:
            ++broadcastOrMulticast;
            break;
        case cRefusal::other:
            ++other;
            break;
        }
    }
    std::size_t total() const { return arp + ipv6 + vlan + broadcastOrMulticast + other; }
};

// How a save went. A save replaces its destination whole or leaves it as it was.
struct cSaveResult {
    bool saved = false;
    // Why nothing was saved (errno's text, libpcap's text); empty when saved.
    std::string error;
    // What the user should know of a save that went through; empty when nothing.
    std::string warning;
    std::size_t framesSaved = 0;

    explicit operator bool() const { return saved; }
};

// What a save wrote and what it left out: "N frames saved; M records not analysed were left
// out (ARP a, IPv6 b, VLAN c, broadcast/multicast d, other e)".
std::string saveReport(std::size_t framesSaved, const cLeftOut& leftOut);

// Writes the lines that tell of the capture's end (see cCapture::traceClose), then frees it;
// nothing for none.
void closeCapture(std::unique_ptr<cCapture> capture);

// Whether a dissector's end is a failure to tell. Over a capture damaged part way, tshark exits
// with a status of its own for the same damage, which loading has told already; its summaries
// up to there are what it can give.
bool isDissectorFailure(const cProgramEnd& end, bool damagedCapture);

// What indexing builds: hosts, connexions and their sessions, or the hosts and connexions alone
// for a run that only removes hosts and saves, to which sessions add no trace line and no
// saved byte.
enum class cIndexing { full, withoutSessions };

// One capture file and everything built from it. Runs create, loadFrames, readSummaries,
// indexFrames once each, in that order; then removeHost, renameHost and saveAs any number of
// times. Its lists change only through its own operations; others read them.
class cCapture {
public:
    explicit cCapture(std::string fileName) : m_fileName(std::move(fileName)) {}
    // Ends what removals still held elsewhere keep of it, then its own lists, silently: the
    // window tells of a capture's end by closing it (see closeCapture), a window-less run
    // does not.
    ~cCapture();
    cCapture(const cCapture&) = delete;
    cCapture& operator=(const cCapture&) = delete;

    // The file loaded, or saved last.
    const std::string& fileName() const { return m_fileName; }
    const cHostsList& hosts() const { return m_hosts; }
    const cFramesList& frames() const { return m_frames; }
    const cConnexionsList& connexions() const { return m_connexions; }
    // That of the frames' time stamps and of a save: the file's, or for a pcapng file whose
    // first interface counts in microseconds, nanoseconds when a kept time stamp needs them.
    TimePrecision precision() const { return m_precision; }
    // True once loadFrames has opened the file and can read its link type, whether or not it
    // held packets.
    bool loaded() const { return m_loaded; }
    // Why loadFrames could not use the file (it does not open, is no regular file or no
    // capture, or has a link type that is not supported); empty otherwise.
    const std::string& loadError() const { return m_loadError; }
    // libpcap's text when reading stopped at a damaged record before the end of the file;
    // empty when the whole file was read. The frames read before it stay.
    const std::string& readError() const { return m_readError; }
    // True when that error came where a pcapng file describes an interface of another link
    // type or snapshot length than its first: libpcap reads such a file no further, though it
    // is not damaged.
    bool mixedInterfaces() const { return m_mixedInterfaces; }
    // Records read from the file, kept or not.
    std::int32_t packetsRead() const { return m_packetsRead; }
    const cLeftOut& leftOut() const { return m_leftOut; }

    // Reads every packet of the file; the accepted ones become frames numbered by their
    // 1-based position among all packets read. A file that cannot be used writes the reason
    // as a trace line (libpcap's message when libpcap cannot read it) and leaves no frames; a
    // read error before the end writes "read error after N packets: " and libpcap's message.
    void loadFrames(const cWorkHooks& hooks = {});
    // Adds a frame that was not read from the file (a capture built in memory), before
    // indexing; the payload bytes are copied.
    cFrame& appendFrame(cFrame&& frame, std::span<const std::uint8_t> payload = {});
    // Runs the dissector (the program at that path) over the file and pairs its lines with the
    // frames; nothing when loadFrames could not use the file. Throws CaptureError when it
    // cannot start, writes a line without a number, or ends in failure (which also writes a
    // trace line); the summaries paired before stay. When the dissector's frames do not line up
    // with the capture's, every summary is taken away again and SummariesMisaligned says so.
    void readSummaries(const std::string& dissector);
    // Gives the frame at that index of the frame list its summary and time (milliseconds).
    void setSummary(std::size_t frameIndex, std::string_view summary, double time) {
        m_frames.setSummary(frameIndex, summary, time);
    }
    // Gives the frame with the summary's number its text and time, wherever that frame is: in
    // the frame list, or held by a removal not restored yet, so that an undo brings it back
    // with its summary. False when no frame of the capture has that number.
    bool setSummary(const cSummary& summary);
    // Takes every frame's summary and time away, those held by removals included.
    void clearSummaries();
    // What pairs the dissector's lines with the frames: each frame's number as the dissector
    // counts the file's records (in a pcapng file, systemd journal, custom and system call
    // blocks are records to it, which libpcap passes over), and each frame's time stamp, which
    // the lines' times are checked against. Reads the file's blocks again for a pcapng file.
    cSummaryPairer summaryPairer() const;
    // Builds hosts, connexions and sessions from the frames; without sessions, every
    // connexion's session list stays empty and the rest is as full indexing leaves it.
    void indexFrames(const cWorkHooks& hooks = {}, cIndexing what = cIndexing::full);
    // The host with that address, or none. Like every search by address it sorts the host
    // list (see cHostsList).
    const cHost* findHost(ipv4 address) { return m_hosts.find(address); }
    // See cHostsList::findByText.
    const cHost* findHostByText(std::string_view text) { return m_hosts.findByText(text); }
    // Gives the host its display name (cut to 20 bytes) and returns the name it had, none when
    // there is no such host. Leaves the host list's order alone, so renaming back restores
    // everything.
    std::optional<std::string> renameHost(ipv4 address, std::string_view name);

    // Takes the hosts at those addresses out, in that order, with every connexion (and its
    // sessions) and every frame that involves them: one pass over each list whatever their
    // number. Writes the lines that removing them one at a time would: per address, "delete
    // host <a> from hostslist", "delete host <a> from connexions", the destruction lines of its
    // connexions and a "delete" line per frame; what two of them share goes with the first.
    // beforeHost, when given, runs right before each address's lines, and must neither use the
    // capture nor throw. Everything taken stays alive in the returned record until it is
    // restored or dropped.
    std::unique_ptr<cRemoval> removeHosts(std::span<const ipv4> addresses,
                                          const std::function<void(ipv4)>& beforeHost = {});
    // The same for one host.
    std::unique_ptr<cRemoval> removeHost(ipv4 address) { return removeHosts({&address, 1}); }
    // Takes the frames with those numbers out (numbers no frame has are passed over), in one
    // pass over the frames and one over the sessions of the connexions they could stand in:
    // each leaves its session; a session left without frames leaves its connexion, and a
    // connexion left without sessions leaves the list, as a connexion stands for frames
    // exchanged. Hosts stay, with or without frames, as removing a host leaves the hosts it
    // talked to. Writes "delete frame <number>" for each frame taken, in ascending order.
    // Everything taken stays alive in the returned record until it is restored or dropped.
    std::unique_ptr<cRemoval> removeFrames(std::span<const std::int32_t> numbers);
    // Puts back everything the removal took, where it stood: hosts, connexions, sessions and
    // frames as if they had never been taken. Writes "restore host <address>" for each host it
    // brings back, in the order removed. Removals come back last first (undo order). Throws
    // std::invalid_argument for a removal of another capture.
    void restore(std::unique_ptr<cRemoval> removal);
    // The addresses removed and not restored, in the order removed (each once), with the
    // Ethernet addresses of their frames; what the check of a saved file looks for.
    std::vector<cRemovedHost> removedHosts() const;
    // Writes the remaining frames to a pcap file at the path, after which fileName is the
    // path; the file loaded need not be there any more. A regular file (or a path where there
    // is none) is replaced in one step by a complete file of the same mode, owner, group and
    // extended attributes, written beside it first; anything else (a device, a pipe) is
    // written to directly (see cSaveOutput). Time stamps a pcap file cannot hold are refused,
    // never cut. On failure the destination is left as it was, and the result says why. With a
    // rewriter, each record is written as it rewrites it.
    cSaveResult saveAs(const std::string& path, cRecordRewriter* rewriter = nullptr);

    // Adds the lines that tell of the capture's end: "destroy all connexions", then per
    // connexion in index order "destroy sessions from connexion <A>, <B>" and "destroy
    // session from sessionsList".
    void traceClose(cTraceLines& lines) const { m_connexions.traceDestruction(lines); }

private:
    std::string m_fileName;
    // Members are destroyed in reverse order: connexions (with the sessions that refer to
    // frames) first, then frames, then hosts.
    cHostsList m_hosts;
    cFramesList m_frames;
    cConnexionsList m_connexions;
    TimePrecision m_precision = TimePrecision::micro;
    bool m_loaded = false;
    // As libpcap gives them (a DLT_ value), kept from the load for the saved file's header;
    // before one, Ethernet and libpcap's largest snapshot length, for frames built in memory.
    int m_linkType = 1;
    int m_snapLength = 262144;
    std::string m_loadError;
    std::string m_readError;
    bool m_mixedInterfaces = false;
    std::int32_t m_packetsRead = 0;
    cLeftOut m_leftOut;

    void indexWithoutSessions(const cWorkHooks& hooks);

    friend class cRemoval;
    // A removed address, tagged with the removal that took it.
    struct RemovedEntry {
        std::uint64_t serial;
        cRemovedHost host;
    };
    // Removals held elsewhere, whose frames live in m_frames' storage.
    std::vector<cRemoval*> m_removals;
    std::uint64_t m_removalSerial = 0;
    std::vector<RemovedEntry> m_removed;
};

} // namespace vastrel
