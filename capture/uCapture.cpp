#include "capture/uCapture.h"

#include "capture/uCaptureFile.h"
#include "capture/uPcapHandles.h"
#include "capture/uRecordRewriter.h"
#include "capture/uSaveOutput.h"
#include "model/uIndex.h"
#include "model/uPacket.h"
#include "model/uTrace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <pcap/pcap.h>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vastrel {

namespace {

constexpr std::size_t ioBufferSize = 1 << 20;

std::string errorText(int error) {
    return std::strerror(error);
}

// The frames from that index on whose time stamps a pcap file cannot hold.
std::string framesBeyondPcap(const cFramesList& frames, std::size_t first) {
    std::vector<std::int32_t> numbers;
    std::size_t count = 0;
    for (std::size_t i = first; i < frames.count(); ++i)
        if (!fitsPcap(frames.get(i)->packetHeader.seconds) && ++count <= timesBeyondPcapNamed)
            numbers.push_back(frames.get(i)->number);
    return timesBeyondPcap(numbers, count);
}

// True when indexing must file the frame in the connexion of the frame before it: the same
// addresses in the same direction, or reversed when neither is the 0.0.0.0 wildcard (find
// treats its two arguments alike unless the second is 0).
bool sameConnexion(const cFrame& before, const cFrame& frame) {
    if (frame.srcAddress() == before.srcAddress() && frame.dstAddress() == before.dstAddress())
        return true;
    return frame.srcAddress() == before.dstAddress() && frame.dstAddress() == before.srcAddress() &&
           frame.srcAddress() != 0 && frame.dstAddress() != 0;
}

// What decides where indexing files a frame: the connexion lookup treats the two addresses
// alike unless the destination is the 0.0.0.0 wildcard, and the session lookup compares the
// address pair and the port pair each in either order. So the address pair is put in order
// unless the destination is 0, when it stays (source, 0), which no ordered pair can be; the
// ports are put in order. Frames with equal keys go to the same session of the same
// connexion, once one of them is filed: connexions and sessions are only appended while
// indexing, so the first match never changes.
struct FrameKey {
    std::uint64_t addresses;
    std::uint32_t ports;
    bool operator==(const FrameKey&) const = default;
    template <class H> friend H AbslHashValue(H hash, const FrameKey& key) {
        return H::combine(std::move(hash), key.addresses, key.ports);
    }
};

FrameKey frameKey(const cFrame& frame) {
    const ipv4 src = frame.srcAddress();
    const ipv4 dst = frame.dstAddress();
    const std::uint16_t srcPort = frame.headers.transportSrcPort;
    const std::uint16_t dstPort = frame.headers.transportDstPort;
    const std::uint64_t addresses =
        dst == 0 ? std::uint64_t{src} << 32 : unorderedPairKey(src, dst);
    return {addresses,
            std::uint32_t{std::min(srcPort, dstPort)} << 16 | std::max(srcPort, dstPort)};
}

// How far ahead indexing fetches what it will read, in frames. Each step reads only what the
// step before it fetched: a frame's fields at twice the distance, its entry among the filed
// frames at the distance, and at half of it, for a frame that will go the whole way, its host
// and connexion entries.
constexpr std::size_t prefetchDistance = 8;

// How many packets loading reads (16 times as many frames indexing files) between two looks at
// the hooks: often enough for a prompt stop, rarely enough to cost nothing.
constexpr int hookPeriod = 4096;

// Indexing's look at the hooks before frame `i`: false when asked to stop.
bool indexingGoesOn(const cWorkHooks& hooks, std::size_t i, std::size_t frameCount) {
    if (i % (16 * hookPeriod) != 0 || i == 0)
        return true;
    if (hooks.stop.stop_requested())
        return false;
    if (hooks.progress)
        hooks.progress(i, frameCount);
    return true;
}

} // namespace

void cCapture::loadFrames(const cWorkHooks& hooks) {
    ErrorBuffer errorBuffer{};
    // libpcap reads through the stream: a large buffer makes one system call per MiB instead
    // of one per few KiB. Declared first, so it outlives the handle that closes the stream.
    const std::unique_ptr<char[]> readBuffer = std::make_unique_for_overwrite<char[]>(ioBufferSize);
    std::FILE* const file = openCaptureFile(m_fileName, m_loadError);
    if (file == nullptr) {
        // As libpcap words it when it cannot open a file.
        traceLine({m_fileName, ": ", m_loadError});
        return;
    }
    std::setvbuf(file, readBuffer.get(), _IOFBF, ioBufferSize);
    const cFileTimes times = fileTimes(file);
    std::rewind(file);
    // Interfaces after the first may have a finer resolution than it: read in nanoseconds,
    // the file is saved in microseconds only when no kept time stamp needs more.
    const TimePrecision reading = times.perInterface ? TimePrecision::nano : times.precision;
    const PcapHandle handle(pcap_fopen_offline_with_tstamp_precision(
        file, libpcapPrecision(reading), errorBuffer.data()));
    if (!handle) {
        std::fclose(file);
        m_loadError = errorBuffer.data();
        traceLine(m_loadError);
        return;
    }
    m_linkType = pcap_datalink(handle.get());
    m_snapLength = pcap_snapshot(handle.get());
    const std::optional<cLinkLayer> link = linkLayerOf(m_linkType);
    if (!link) {
        m_loadError = unsupportedLinkType(m_linkType);
        traceLine(m_loadError);
        return;
    }
    m_loaded = true;
    m_precision = pcap_get_tstamp_precision(handle.get()) == PCAP_TSTAMP_PRECISION_NANO
                      ? TimePrecision::nano
                      : TimePrecision::micro;
    const bool mayBeMicro =
        m_precision == TimePrecision::nano && times.precision == TimePrecision::micro;
    bool subMicrosecond = false;

    std::FILE* const stream = pcap_file(handle.get());
    struct stat status {};
    const std::uint64_t fileSize =
        ::fstat(::fileno(stream), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;

    std::int32_t packetCount = 0;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    int next = 0;
    while ((next = pcap_next_ex(handle.get(), &recordHeader, &data)) == 1) {
        ++packetCount;
        if (packetCount % hookPeriod == 0) {
            if (hooks.stop.stop_requested())
                return;
            if (hooks.progress)
                hooks.progress(static_cast<std::uint64_t>(std::max(0L, std::ftell(stream))),
                               fileSize);
        }
        cRefusal refusal = cRefusal::none;
        cFrame* const frame =
            parsePacket(std::span(data, recordHeader->caplen), m_frames, *link, refusal);
        if (!frame) {
            m_leftOut.add(refusal);
            continue;
        }
        frame->number = packetCount;
        frame->packetHeader.seconds = recordHeader->ts.tv_sec;
        frame->packetHeader.fraction = static_cast<std::uint32_t>(recordHeader->ts.tv_usec);
        frame->packetHeader.capturedLength = recordHeader->caplen;
        frame->packetHeader.wireLength = recordHeader->len;
        subMicrosecond |= mayBeMicro && recordHeader->ts.tv_usec % 1000 != 0;
    }
    m_packetsRead = packetCount;
    if (mayBeMicro && !subMicrosecond) {
        m_precision = TimePrecision::micro;
        for (std::size_t i = 0; i < m_frames.count(); ++i)
            m_frames.get(i)->packetHeader.fraction /= 1000;
    }
    // The frames read before a damaged record stay; the damage is told.
    if (next == PCAP_ERROR) {
        m_readError = pcap_geterr(handle.get());
        m_mixedInterfaces =
            times.perInterface && stoppedAtMixedInterface(stream, std::ftell(stream));
        traceLine({"read error after ", std::to_string(packetCount), " packets: ", m_readError});
    }
}

cFrame& cCapture::appendFrame(cFrame&& frame, std::span<const std::uint8_t> payload) {
    return m_frames.append(std::move(frame), payload);
}

cSummaryPairer cCapture::summaryPairer() const {
    std::vector<std::int32_t> numbers = frameNumbers(m_frames);
    std::vector<std::int64_t> times(numbers.size());
    const std::uint64_t unit = m_precision == TimePrecision::nano ? 1 : 1000;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const cRecordHeader& header = m_frames.get(i)->packetHeader;
        // Wrapping past 2262 keeps the differences the check reads.
        times[i] = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(header.seconds) * 1000000000 + header.fraction * unit);
    }
    std::vector<std::int32_t> dissectorNumbers;
    if (!numbers.empty()) {
        // Frames stand in number order; so do the records between them.
        const std::vector<std::int32_t> records = dissectorOnlyRecords(m_fileName, numbers.back());
        if (!records.empty()) {
            dissectorNumbers = numbers;
            std::size_t before = 0;
            for (std::int32_t& number : dissectorNumbers) {
                while (before < records.size() && records[before] < number)
                    ++before;
                number += static_cast<std::int32_t>(before);
            }
        }
    }
    return cSummaryPairer(std::move(numbers), std::move(times), std::move(dissectorNumbers));
}

void cCapture::readSummaries(const std::string& dissector) {
    // Nothing to pair, and a file that is no capture (a pipe above all) is not read again.
    if (!m_loaded)
        return;
    // Lines are paired as the dissector writes them, so little is left once it ends.
    cSummaryPairer pairer = summaryPairer();
    try {
        const cProgramEnd end = runCommand(
            dissector, {"-r", dissectorInput(m_fileName)}, [this, &pairer](std::string_view line) {
                if (std::optional<cSummary> summary = pairer.take(line))
                    setSummary(*summary);
            });
        if (isDissectorFailure(end, !m_readError.empty()))
            throw dissectorFailure(dissector, end);
    } catch (const SummariesMisaligned&) {
        clearSummaries();
        throw;
    }
}

bool cCapture::setSummary(const cSummary& summary) {
    if (m_frames.setSummaryOf(summary.frameNumber, summary.text, summary.time))
        return true;
    // A removal takes frames out in list order, so each holds them in number order.
    for (cRemoval* const removal : m_removals) {
        const auto found =
            std::ranges::partition_point(removal->m_frames, [&summary](const cTakenFrameAt& taken) {
                return taken.frame->number < summary.frameNumber;
            });
        if (found != removal->m_frames.end() && found->frame->number == summary.frameNumber) {
            m_frames.setSummary(*found->frame, summary.text, summary.time);
            return true;
        }
    }
    return false;
}

void cCapture::clearSummaries() {
    m_frames.clearSummaries();
    for (cRemoval* const removal : m_removals)
        for (cTakenFrameAt& taken : removal->m_frames)
            cFramesList::clearSummary(*taken.frame);
}

void cCapture::indexWithoutSessions(const cWorkHooks& hooks) {
    // A frame between the addresses of the one before it finds both hosts known and the same
    // connexion; only the others are looked up.
    const cFrame* previous = nullptr;
    const std::size_t frameCount = m_frames.count();
    for (std::size_t i = 0; i < frameCount; ++i) {
        if (!indexingGoesOn(hooks, i, frameCount))
            return;
        if (i + 2 * prefetchDistance < frameCount)
            __builtin_prefetch(&m_frames.get(i + 2 * prefetchDistance)->headers.ipSource);
        if (i + prefetchDistance < frameCount) {
            const cFrame& ahead = *m_frames.get(i + prefetchDistance);
            if (!sameConnexion(*m_frames.get(i + prefetchDistance - 1), ahead)) {
                m_hosts.prefetch(ahead.srcAddress());
                m_hosts.prefetch(ahead.dstAddress());
                m_connexions.prefetch(ahead.srcAddress(), ahead.dstAddress());
            }
        }
        const cFrame& frame = *m_frames.get(i);
        if (previous && sameConnexion(*previous, frame)) {
            m_hosts.sort(); // what adding the two known hosts would do
        } else {
            m_hosts.add(frame.srcAddress());
            m_hosts.add(frame.dstAddress());
            if (!m_connexions.find(frame.srcAddress(), frame.dstAddress()))
                m_connexions.append(
                    std::make_unique<cConnexion>(frame.srcAddress(), frame.dstAddress()));
        }
        previous = &frame;
    }
}

void cCapture::indexFrames(const cWorkHooks& hooks, cIndexing what) {
    if (what == cIndexing::withoutSessions) {
        indexWithoutSessions(hooks);
        return;
    }
    // Most frames belong to a session met before. A frame of the same session as the one
    // before it (a segment and its acknowledgement) is filed there at once; sameConnexion
    // admits only the cases in which the lookups could not answer otherwise. Other frames are
    // looked up by key among the frames already filed into existing sessions, which reaches
    // the session in one step instead of through hosts, connexion and session list. Only the
    // frames that open a session, or come back to theirs for the first time, go the whole way.
    cIndex<FrameKey, cSession> filed;
    const cFrame* previous = nullptr;
    cSession* session = nullptr;
    const std::size_t frameCount = m_frames.count();
    for (std::size_t i = 0; i < frameCount; ++i) {
        if (!indexingGoesOn(hooks, i, frameCount))
            return;
        // Frames lie apart in memory, between their payloads, and table entries are spread on
        // purpose: without fetching ahead, the loop would wait on each.
        if (i + 2 * prefetchDistance < frameCount) {
            const cFrame* const ahead = m_frames.get(i + 2 * prefetchDistance);
            __builtin_prefetch(&ahead->headers.ipSource);
            __builtin_prefetch(&ahead->headers.transportDstPort);
        }
        if (i + prefetchDistance < frameCount)
            filed.prefetch(frameKey(*m_frames.get(i + prefetchDistance)));
        if (i + prefetchDistance / 2 < frameCount) {
            const cFrame& ahead = *m_frames.get(i + prefetchDistance / 2);
            if (!sameConnexion(*m_frames.get(i + prefetchDistance / 2 - 1), ahead) &&
                !findIn(filed, frameKey(ahead))) {
                m_hosts.prefetch(ahead.srcAddress());
                m_hosts.prefetch(ahead.dstAddress());
                m_connexions.prefetch(ahead.srcAddress(), ahead.dstAddress());
            }
        }

        cFrame& frame = *m_frames.get(i);
        if (previous && sameConnexion(*previous, frame) &&
            samePair(session->portA, session->portB, frame.headers.transportSrcPort,
                     frame.headers.transportDstPort)) {
            // Both hosts are known, so adding them would only search, and a search sorts.
            m_hosts.sort();
            session->append(&frame);
        } else if (cSession* const known = findIn(filed, frameKey(frame))) {
            m_hosts.sort(); // as above: the frame filed under this key added both hosts
            session = known;
            session->append(&frame);
        } else {
            m_hosts.add(frame.srcAddress());
            m_hosts.add(frame.dstAddress());
            cConnexion* connexion = m_connexions.find(frame.srcAddress(), frame.dstAddress());
            if (!connexion)
                connexion = m_connexions.append(
                    std::make_unique<cConnexion>(frame.srcAddress(), frame.dstAddress()));
            session = connexion->sessions.findForFrame(frame);
            if (session) {
                session->append(&frame);
                addTo(filed, frameKey(frame), session);
            } else {
                session = connexion->sessions.addFromFrame(frame);
            }
        }
        previous = &frame;
    }
}

std::optional<std::string> cCapture::renameHost(ipv4 address, std::string_view name) {
    cHost* const host = m_hosts.lookup(address);
    if (host == nullptr)
        return std::nullopt;
    std::string previous = host->name();
    host->setName(name);
    return previous;
}

void closeCapture(std::unique_ptr<cCapture> capture) {
    if (!capture)
        return;
    {
        cTraceLines lines;
        capture->traceClose(lines);
    }
    capture.reset();
}

bool isDissectorFailure(const cProgramEnd& end, bool damagedCapture) {
    return end.failed() && !(damagedCapture && end.kind == cProgramEnd::Kind::exited);
}

std::string saveReport(std::size_t framesSaved, const cLeftOut& leftOut) {
    const auto number = [](std::size_t value) { return std::to_string(value); };
    return number(framesSaved) + " frames saved; " + number(leftOut.total()) +
           " records not analysed were left out (ARP " + number(leftOut.arp) + ", IPv6 " +
           number(leftOut.ipv6) + ", VLAN " + number(leftOut.vlan) + ", broadcast/multicast " +
           number(leftOut.broadcastOrMulticast) + ", other " + number(leftOut.other) + ")";
}

cSaveResult cCapture::saveAs(const std::string& path, cRecordRewriter* rewriter) {
    traceLine({"Sauvegarde : ", path});
    cSaveResult result;

    // Nothing is saved from a file that could not be used.
    if (!m_loadError.empty()) {
        traceLine("erreur de création pcap");
        result.error = m_loadError;
        return result;
    }

    const auto fail = [&path, &result](std::string reason) {
        traceLine({"probleme lors de l'écriture du fichier ", path});
        result.error = std::move(reason);
        result.warning.clear();
        return result;
    };

    // The file header takes the link type and snapshot length the frames were read with, kept
    // from the load: the capture file need not be there any more.
    const PcapHandle header(pcap_open_dead_with_tstamp_precision(m_linkType, m_snapLength,
                                                                 libpcapPrecision(m_precision)));
    if (!header)
        return fail(errorText(ENOMEM));
    std::string reason;
    cSaveOutput output;
    if (!output.open(path, reason, result.warning))
        return fail(std::move(reason));
    std::FILE* const file = output.file();
    // libpcap writes the file header; the records follow it straight to the descriptor.
    PcapDumper dumper(pcap_dump_fopen(header.get(), file));
    if (!dumper)
        return fail(pcap_geterr(header.get()));
    output.handOver();
    if (pcap_dump_flush(dumper.get()) != 0)
        return fail(errorText(errno));
    const int descriptor = ::fileno(file);

    // Records are encoded in place into one block, written out whenever the next might not
    // fit: a system call per MiB, and no copy of each record into a stream's buffer. The
    // block leaves room for any Ethernet frame that carries a whole IPv4 datagram, and grows
    // only for frames captured longer than that.
    constexpr std::size_t recordHeaderSize = 16;
    std::vector<std::uint8_t> block(ioBufferSize + recordHeaderSize + 14 + 65535);
    std::size_t pending = 0;
    // The disk starts on what is written while the rest is encoded, so the closing fsync waits
    // for the last piece only rather than for the whole file.
    constexpr std::size_t writeBackStep = 16 << 20;
    std::size_t notWrittenBack = 0;
    // A full disk is noticed within a block, not after encoding every frame.
    const auto writePending = [&]() {
        for (std::size_t done = 0; done < pending;) {
            const ssize_t written = ::write(descriptor, block.data() + done, pending - done);
            if (written < 0 && errno != EINTR)
                return false;
            if (written > 0)
                done += static_cast<std::size_t>(written);
        }
        notWrittenBack += pending;
        pending = 0;
        if (output.temporary() && notWrittenBack >= writeBackStep) {
            // Only a hint: the fsync below is what makes the file safe.
            ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
            notWrittenBack = 0;
        }
        return true;
    };
    const std::size_t frameCount = m_frames.count();
    for (std::size_t i = 0; i < frameCount; ++i) {
        const cFrame& frame = *m_frames.get(i);
        const cRecordHeader& record = frame.packetHeader;
        const std::size_t needed = std::max<std::size_t>(record.capturedLength, encodedSize(frame));
        if (pending + recordHeaderSize + needed > block.size()) {
            if (!writePending())
                return fail(errorText(errno));
            if (recordHeaderSize + needed > block.size())
                block.resize(recordHeaderSize + needed);
        }
        if (!fitsPcap(record.seconds))
            return fail(framesBeyondPcap(m_frames, i));
        // The record header as libpcap writes it: 32-bit fields in the machine's order.
        const std::array<std::uint32_t, 4> header{static_cast<std::uint32_t>(record.seconds),
                                                  record.fraction, record.capturedLength,
                                                  record.wireLength};
        std::memcpy(block.data() + pending, header.data(), recordHeaderSize);
        const std::span<std::uint8_t> packet(block.data() + pending + recordHeaderSize, needed);
        // Only the bytes written out need clearing; encodePacket overwrites its own, and what
        // it writes past the captured length is overwritten by the next record.
        std::memset(packet.data(), 0, record.capturedLength);
        encodePacket(frame, packet);
        if (rewriter != nullptr)
            rewriter->rewrite(packet.first(record.capturedLength), frame.link);
        pending += recordHeaderSize + record.capturedLength;
    }
    if (!writePending())
        return fail(errorText(errno));

    if (output.temporary() && ::fsync(descriptor) != 0)
        return fail(errorText(errno));
    dumper.reset();
    if (!output.commit(reason))
        return fail(std::move(reason));

    m_fileName = path;
    result.saved = true;
    result.framesSaved = frameCount;
    return result;
}

} // namespace vastrel
