// Cleaning a capture in one pass over its records, without holding it.
#include "capture/uStreamCleaning.h"

#include "capture/uCaptureFile.h"
#include "capture/uPcapHandles.h"
#include "capture/uSaveOutput.h"
#include "model/uConnexions.h"
#include "model/uPacket.h"
#include "model/uTrace.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <pcap/pcap.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace vastrel {

namespace {

// Reads and writes go a MiB at a time: a system call per MiB rather than per record.
constexpr std::size_t ioBufferSize = 1 << 20;
constexpr std::size_t recordHeaderSize = 16;

std::string errorText(int error) {
    return std::strerror(error);
}

std::uint64_t macKey(const macAddress& mac) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : mac)
        key = key << 8 | byte;
    return key;
}

// Standard input when it is a pipe: read once, so its first bytes, read ahead to tell the
// capture's kind and time resolution, are handed to libpcap again in front of the rest.
class cReadAhead {
public:
    static constexpr int descriptor = STDIN_FILENO;

    // Reads as far as the first pcapng interface block, or the first four bytes of any other
    // file; false, with errno set, when reading fails.
    bool readHead() {
        if (!fill(4))
            return false;
        if (m_head.size() < 4 || std::memcmp(m_head.data(), "\x0A\x0D\x0D\x0A", 4) != 0)
            return true;
        const auto u32 = [this](std::size_t at) {
            std::uint32_t value = 0;
            std::memcpy(&value, m_head.data() + at, 4);
            return m_bigEndian ? __builtin_bswap32(value) : value;
        };
        if (!fill(12))
            return false;
        if (m_head.size() < 12)
            return true;
        m_bigEndian = u32(8) == 0x4D3C2B1A;
        // Blocks other than interface blocks may come before the first one.
        std::size_t at = u32(4);
        for (int block = 0; block < 16 && at < maxHead; ++block) {
            if (!fill(at + 8) || m_head.size() < at + 8)
                return true;
            const std::uint32_t type = u32(at), length = u32(at + 4);
            if (type == 1)
                return fill(std::min<std::size_t>(at + length, maxHead));
            if (type == 2 || type == 3 || type == 6 || length < 12)
                return true;
            at += length;
        }
        return true;
    }
    std::span<const char> head() { return m_head; }

    // The stream libpcap reads: the bytes read ahead, then the rest. The object must outlive it.
    std::FILE* stream() {
        return ::fopencookie(this, "r", {&cReadAhead::read, nullptr, nullptr, nullptr});
    }

private:
    static constexpr std::size_t maxHead = 1 << 16;

    // Reads until the head holds `size` bytes or the input ends.
    bool fill(std::size_t size) {
        while (m_head.size() < size) {
            char buffer[4096];
            const ssize_t got =
                ::read(descriptor, buffer, std::min(sizeof buffer, size - m_head.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            m_head.insert(m_head.end(), buffer, buffer + got);
        }
        return true;
    }
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto* const self = static_cast<cReadAhead*>(cookie);
        if (self->m_given < self->m_head.size()) {
            const std::size_t part = std::min(size, self->m_head.size() - self->m_given);
            std::memcpy(buffer, self->m_head.data() + self->m_given, part);
            self->m_given += part;
            return static_cast<ssize_t>(part);
        }
        ssize_t got;
        while ((got = ::read(descriptor, buffer, size)) < 0 && errno == EINTR) {
        }
        return got;
    }

    std::vector<char> m_head;
    std::size_t m_given = 0;
    bool m_bigEndian = false;
};

// A capture file open for reading through libpcap, with a large buffer: libpcap reads its
// records through the stream. "-" is standard input.
struct cOpenCapture {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ioBufferSize);
    std::unique_ptr<cReadAhead> readAhead;
    PcapHandle handle;
    cFileTimes times;
    cLinkLayer link = cLinkLayer::ethernet;
    // The precision asked of libpcap.
    TimePrecision reading = TimePrecision::micro;
    // False for a pipe, which cannot be read again.
    bool seekable = true;

    // The stream to read, with `times` read from it; none, with the reason, when there is none.
    std::FILE* openStream(const std::string& path, std::string& error) {
        if (path != standardStream) {
            std::FILE* const file = openCaptureFile(path, error);
            if (file != nullptr) {
                times = fileTimes(file);
                std::rewind(file);
            }
            return file;
        }
        struct stat status {};
        if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
            std::FILE* const file = ::fdopen(::dup(STDIN_FILENO), "rb");
            if (file == nullptr) {
                error = errorText(errno);
                return nullptr;
            }
            times = fileTimes(file);
            if (std::fseek(file, 0, SEEK_SET) != 0) {
                error = errorText(errno);
                std::fclose(file);
                return nullptr;
            }
            return file;
        }
        seekable = false;
        readAhead = std::make_unique<cReadAhead>();
        if (!readAhead->readHead()) {
            error = errorText(errno);
            return nullptr;
        }
        const std::span<const char> head = readAhead->head();
        if (!head.empty())
            if (std::FILE* const memory =
                    ::fmemopen(const_cast<char*>(head.data()), head.size(), "rb")) {
                times = fileTimes(memory);
                std::fclose(memory);
            }
        std::FILE* const file = readAhead->stream();
        if (file == nullptr)
            error = errorText(errno);
        return file;
    }

    // False, with the reason as loading gives it, when the file cannot be used; with `trace`,
    // the trace line loading writes then is written.
    bool open(const std::string& path, std::string& error, bool trace) {
        std::FILE* const file = openStream(path, error);
        if (file == nullptr) {
            if (trace)
                traceLine({path, ": ", error});
            return false;
        }
        std::setvbuf(file, buffer.get(), _IOFBF, ioBufferSize);
        // Interfaces after the first may have a finer resolution than it.
        reading = times.perInterface ? TimePrecision::nano : times.precision;
        ErrorBuffer errorBuffer{};
        handle.reset(pcap_fopen_offline_with_tstamp_precision(file, libpcapPrecision(reading),
                                                              errorBuffer.data()));
        if (!handle) {
            std::fclose(file);
            error = errorBuffer.data();
            if (trace)
                traceLine(error);
            return false;
        }
        const std::optional<cLinkLayer> layer = linkLayerOf(pcap_datalink(handle.get()));
        if (!layer) {
            error = unsupportedLinkType(pcap_datalink(handle.get()));
            if (trace)
                traceLine(error);
            return false;
        }
        link = *layer;
        return true;
    }

    // Where reading stopped before the end of the file: libpcap's words, and whether a pcapng
    // interface of another link type or snapshot length stopped it.
    void noteDamage(std::string& error, bool& mixedInterfaces) const {
        error = pcap_geterr(handle.get());
        std::FILE* const stream = pcap_file(handle.get());
        mixedInterfaces = times.perInterface && stoppedAtMixedInterface(stream, std::ftell(stream));
    }
};

// True when indexing files the frame (src, dst) in the connexion of the frame before it; see
// cCapture::indexFrames.
bool sameConnexion(ipv4 beforeSrc, ipv4 beforeDst, ipv4 src, ipv4 dst) {
    if (src == beforeSrc && dst == beforeDst)
        return true;
    return src == beforeDst && dst == beforeSrc && src != 0 && dst != 0;
}

// The hosts and connexions that indexing the whole capture makes, filed frame by frame as it
// files them, with whether each host goes.
class cStreamIndex {
public:
    // Without connexions, only the hosts are kept.
    cStreamIndex(const std::function<bool(ipv4)>& removes, bool withConnexions)
        : m_removes(removes), m_withConnexions(withConnexions) {}

    // Files the frame; true when one of its hosts goes.
    bool file(ipv4 src, ipv4 dst) {
        if (m_havePrevious && sameConnexion(m_previousSrc, m_previousDst, src, dst)) {
            m_sorted = true; // adding two known hosts would search, and a search sorts
        } else {
            const bool srcKnown = m_hosts.contains(src);
            const bool srcGoes = addHost(src);
            const bool dstGoes = addHost(dst);
            m_previousGoes = srcGoes || dstGoes;
            if (m_previousGoes && m_withConnexions)
                fileConnexion(src, dst, srcGoes, srcKnown);
        }
        m_havePrevious = true;
        m_previousSrc = src;
        m_previousDst = dst;
        return m_previousGoes;
    }

    // Whether a host of the capture goes.
    bool goes(ipv4 address) const {
        const auto found = m_hosts.find(address);
        return found != m_hosts.end() && found->second;
    }

    // The host list's addresses as indexing leaves them: in ascending order, but for the host
    // added last while no search has sorted the list since.
    std::vector<ipv4> hostOrder() const {
        std::vector<ipv4> addresses;
        addresses.reserve(m_hosts.size());
        for (const auto& [address, removed] : m_hosts)
            if (m_sorted || address != m_last)
                addresses.push_back(address);
        std::sort(addresses.begin(), addresses.end());
        if (!m_sorted)
            addresses.push_back(m_last);
        return addresses;
    }

    // The host list itself.
    std::unique_ptr<cHostsList> hostList() const {
        auto list = std::make_unique<cHostsList>();
        // Each add on a list that holds hosts searches it, which sorts: all but the last stand
        // in order.
        for (const ipv4 address : hostOrder())
            list->add(address);
        return list;
    }

    struct Pair {
        ipv4 a, b;
    };
    // Those of hosts that go, in the order they were made.
    const std::vector<Pair>& connexions() const { return m_connexions; }

private:
    // As cHostsList::add: a search first (which sorts) unless the list is empty.
    bool addHost(ipv4 address) {
        if (!m_hosts.empty())
            m_sorted = true;
        const auto [at, added] = m_hosts.try_emplace(address, false);
        if (added) {
            at->second = m_removes(address);
            m_sorted = false;
            m_last = address;
        }
        return at->second;
    }

    // Only the connexions of hosts that go are kept: the removal's lines name them, in the
    // order all connexions were made, and the others change nothing. The frame's connexion is
    // found as cConnexionsList::find finds it: by its pair, or toward 0.0.0.0 the first with
    // its source. Every host but 0.0.0.0 is in a connexion once known, so a source that stays
    // has one exactly when it was known before the frame.
    void fileConnexion(ipv4 src, ipv4 dst, bool srcGoes, bool srcKnown) {
        const bool known = dst != 0  ? m_byPair.contains(unorderedPairKey(src, dst))
                           : srcGoes ? m_firstWith.contains(src)
                                     : srcKnown;
        if (known)
            return;
        const auto index = static_cast<std::uint32_t>(m_connexions.size());
        m_connexions.push_back({src, dst});
        m_byPair.try_emplace(unorderedPairKey(src, dst), index);
        m_firstWith.try_emplace(src, index);
        m_firstWith.try_emplace(dst, index);
    }

    const std::function<bool(ipv4)>& m_removes;
    const bool m_withConnexions;
    absl::flat_hash_map<ipv4, bool> m_hosts;
    bool m_sorted = true;
    ipv4 m_last = 0;
    std::vector<Pair> m_connexions;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> m_byPair;
    absl::flat_hash_map<ipv4, std::uint32_t> m_firstWith;
    bool m_havePrevious = false;
    ipv4 m_previousSrc = 0;
    ipv4 m_previousDst = 0;
    bool m_previousGoes = false;
};

// The Ethernet addresses that kept frames carry as their own, each with what every such frame's
// endpoints have in common (at most two addresses): the check after saving leaves alone an
// address of a removed host that kept frames of other hosts carry (a router's).
class cMacCarriers {
public:
    struct Carriers {
        std::uint8_t common = 0;
        std::array<ipv4, 2> endpoints{};
    };

    void add(const cHeaderBlock& headers) {
        const std::uint64_t source = macKey(headers.ethSource);
        const std::uint64_t destination = macKey(headers.ethDestination);
        // A frame like the one before it changes nothing.
        if (m_any && source == m_lastSource && destination == m_lastDestination &&
            headers.ipSource == m_lastSrc && headers.ipDestination == m_lastDst)
            return;
        m_any = true;
        m_lastSource = source;
        m_lastDestination = destination;
        m_lastSrc = headers.ipSource;
        m_lastDst = headers.ipDestination;
        carry(source, headers.ipSource, headers.ipDestination);
        if (destination != source)
            carry(destination, headers.ipSource, headers.ipDestination);
    }

    // Whether kept frames of other hosts than this one carry the Ethernet address.
    bool shared(const macAddress& mac, ipv4 host) const {
        const auto found = m_carriers.find(macKey(mac));
        if (found == m_carriers.end())
            return false;
        const Carriers& carriers = found->second;
        const auto common = std::span(carriers.endpoints).first(carriers.common);
        return std::find(common.begin(), common.end(), host) == common.end();
    }

private:
    void carry(std::uint64_t mac, ipv4 src, ipv4 dst) {
        const auto [at, added] = m_carriers.try_emplace(mac);
        Carriers& carriers = at->second;
        if (added) {
            carriers.endpoints = {src, dst};
            carriers.common = src == dst ? 1 : 2;
            return;
        }
        std::uint8_t kept = 0;
        for (std::uint8_t e = 0; e < carriers.common; ++e)
            if (carriers.endpoints[e] == src || carriers.endpoints[e] == dst)
                carriers.endpoints[kept++] = carriers.endpoints[e];
        carriers.common = kept;
    }

    absl::flat_hash_map<std::uint64_t, Carriers> m_carriers;
    bool m_any = false;
    std::uint64_t m_lastSource = 0, m_lastDestination = 0;
    ipv4 m_lastSrc = 0, m_lastDst = 0;
};

// Kept records gathered into one block and written out whenever the next might not fit; see
// cCapture::saveAs.
class cBlockWriter {
public:
    cBlockWriter(int descriptor, bool temporary)
        : m_block(ioBufferSize + recordHeaderSize + 14 + 65535), m_descriptor(descriptor),
          m_temporary(temporary) {}

    // False, with errno set, when the block could not be written out.
    bool add(const pcap_pkthdr& header, std::uint32_t fraction, std::span<const std::uint8_t> bytes,
             std::size_t asRead) {
        const std::size_t length = header.caplen;
        if (m_pending + recordHeaderSize + length > m_block.size()) {
            if (!flush())
                return false;
            if (recordHeaderSize + length > m_block.size())
                m_block.resize(recordHeaderSize + length);
        }
        // The record header as libpcap writes it: 32-bit fields in the machine's order, the
        // seconds cut to 32 bits.
        const std::array<std::uint32_t, 4> fields{static_cast<std::uint32_t>(header.ts.tv_sec),
                                                  fraction, header.caplen, header.len};
        std::uint8_t* const at = m_block.data() + m_pending;
        std::memcpy(at, fields.data(), recordHeaderSize);
        std::memcpy(at + recordHeaderSize, bytes.data(), asRead);
        std::memset(at + recordHeaderSize + asRead, 0, length - asRead);
        m_pending += recordHeaderSize + length;
        return true;
    }

    bool flush() {
        for (std::size_t done = 0; done < m_pending;) {
            const ssize_t written = ::write(m_descriptor, m_block.data() + done, m_pending - done);
            if (written < 0 && errno != EINTR)
                return false;
            if (written > 0)
                done += static_cast<std::size_t>(written);
        }
        m_notWrittenBack += m_pending;
        m_pending = 0;
        // The disk starts on what is written while the rest is read, so that the closing
        // fsync waits for the last piece only. Only a hint.
        if (m_temporary && m_notWrittenBack >= writeBackStep) {
            ::sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_notWrittenBack = 0;
        }
        return true;
    }

private:
    static constexpr std::size_t writeBackStep = 16 << 20;
    std::vector<std::uint8_t> m_block;
    std::size_t m_pending = 0;
    int m_descriptor;
    bool m_temporary;
    std::size_t m_notWrittenBack = 0;
};

// A removed frame, for its trace line.
struct cRemovedFrame {
    std::int32_t number;
    ipv4 src;
    ipv4 dst;
};

// What one pass over the capture gathered.
struct cPass {
    cStreamCleaning result;
    // The pass stopped because a time stamp needs nanoseconds in a file being written in
    // microseconds: it must run again in nanoseconds.
    bool needsNanoseconds = false;
    TimePrecision written = TimePrecision::micro;
    std::unique_ptr<cStreamIndex> index;
    cMacCarriers carriers;
    std::vector<cRemovedFrame> removedFrames;
    // The Ethernet addresses seen on each removed host's own side, in the order first seen.
    absl::flat_hash_map<ipv4, std::vector<macAddress>> removedMacs;
    cSaveOutput output;
    PcapDumper dumper;
    std::string writeError;
    // Kept frames whose time stamps a pcap file cannot hold: the first of their numbers, and
    // how many in all.
    std::vector<std::int32_t> beyondPcap;
    std::size_t beyondPcapCount = 0;
};

void noteRemovedMac(cPass& pass, ipv4 host, const macAddress& mac) {
    std::vector<macAddress>& macs = pass.removedMacs[host];
    if (std::find(macs.begin(), macs.end(), mac) == macs.end())
        macs.push_back(mac);
}

// Reads the capture once and writes what stays. With `nanoseconds`, a file that loading would
// save in microseconds unless a time stamp needs more is written in nanoseconds from the start.
void runPass(cPass& pass, const std::string& input, const std::string& output,
             const cStreamRemovals& removals, bool nanoseconds) {
    cStreamCleaning& result = pass.result;
    cOpenCapture capture;
    if (!capture.open(input, result.loadError, true))
        return;
    result.loaded = true;
    pcap_t* const handle = capture.handle.get();
    const TimePrecision precision = pcap_get_tstamp_precision(handle) == PCAP_TSTAMP_PRECISION_NANO
                                        ? TimePrecision::nano
                                        : TimePrecision::micro;
    // A pcapng file whose first interface counts in microseconds is saved in microseconds
    // unless a time stamp needs more; see cCapture::loadFrames.
    const bool mayBeMicro =
        precision == TimePrecision::nano && capture.times.precision == TimePrecision::micro;
    // A pipe cannot be read again should a time stamp need nanoseconds after all.
    pass.written =
        mayBeMicro && !nanoseconds && capture.seekable ? TimePrecision::micro : precision;
    pass.index = std::make_unique<cStreamIndex>(removals.removes, true);

    // The file header is libpcap's, from a handle of the precision written.
    PcapHandle written;
    if (pass.written != precision)
        written.reset(pcap_open_dead_with_tstamp_precision(
            pcap_datalink(handle), pcap_snapshot(handle), libpcapPrecision(pass.written)));
    pcap_t* const header = written ? written.get() : handle;
    std::optional<cBlockWriter> writer;
    const bool toStandardOutput = output == standardStream;
    std::FILE* file = nullptr;
    if (toStandardOutput) {
        const int descriptor = ::dup(STDOUT_FILENO);
        file = descriptor < 0 ? nullptr : ::fdopen(descriptor, "wb");
        if (file == nullptr) {
            pass.writeError = errorText(errno);
            if (descriptor >= 0)
                ::close(descriptor);
        }
    } else if (pass.output.open(output, pass.writeError, result.saved.warning)) {
        file = pass.output.file();
    }
    if (file != nullptr) {
        pass.dumper.reset(pcap_dump_fopen(header, file));
        if (!pass.dumper) {
            pass.writeError = pcap_geterr(header);
            if (toStandardOutput)
                std::fclose(file);
        } else {
            // The dumper closes the stream from now on.
            pass.output.handOver();
            if (pcap_dump_flush(pass.dumper.get()) != 0)
                pass.writeError = errorText(errno);
            else
                writer.emplace(::fileno(file), pass.output.temporary());
        }
    }

    const bool toMicro = pass.written == TimePrecision::micro && precision == TimePrecision::nano;
    std::int32_t packetCount = 0;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    int next = 0;
    cHeaderBlock headers;
    while ((next = pcap_next_ex(handle, &recordHeader, &data)) == 1) {
        ++packetCount;
        const std::span<const std::uint8_t> packet(data, recordHeader->caplen);
        const cRefusal refusal = readHeaders(packet, capture.link, headers);
        if (refusal != cRefusal::none) {
            result.leftOut.add(refusal);
            continue;
        }
        const auto fraction = static_cast<std::uint32_t>(recordHeader->ts.tv_usec);
        if (toMicro && fraction % 1000 != 0) {
            pass.needsNanoseconds = true;
            return;
        }
        const ipv4 src = headers.ipSource;
        const ipv4 dst = headers.ipDestination;
        const bool ethernet = capture.link == cLinkLayer::ethernet;
        if (pass.index->file(src, dst)) {
            pass.removedFrames.push_back({packetCount, src, dst});
            if (ethernet) {
                if (pass.index->goes(src))
                    noteRemovedMac(pass, src, headers.ethSource);
                if (pass.index->goes(dst))
                    noteRemovedMac(pass, dst, headers.ethDestination);
            }
            continue;
        }
        ++result.saved.framesSaved;
        if (ethernet)
            pass.carriers.add(headers);
        if (!fitsPcap(recordHeader->ts.tv_sec)) {
            if (++pass.beyondPcapCount <= timesBeyondPcapNamed)
                pass.beyondPcap.push_back(packetCount);
            continue;
        }
        if (writer && !writer->add(*recordHeader, toMicro ? fraction / 1000 : fraction, packet,
                                   savedLength(packet, capture.link, headers))) {
            pass.writeError = errorText(errno);
            writer.reset();
        }
    }
    result.packetsRead = packetCount;
    if (next == PCAP_ERROR)
        capture.noteDamage(result.readError, result.mixedInterfaces);
    if (writer && !writer->flush()) {
        pass.writeError = errorText(errno);
        writer.reset();
    }
}

// The removal's trace lines, as cCapture::removeHosts writes them for the addresses in order.
void traceRemoval(const cPass& pass, const std::vector<ipv4>& addresses) {
    // Each address's first place in the order: who removes a frame or a connexion between two
    // removed hosts is the first of them.
    absl::flat_hash_map<ipv4, std::uint32_t> ranks;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        ranks.try_emplace(addresses[i], static_cast<std::uint32_t>(i));
    const auto rankOf = [&ranks](ipv4 address) {
        const auto found = ranks.find(address);
        return found == ranks.end() ? std::numeric_limits<std::uint32_t>::max() : found->second;
    };
    const auto owner = [&rankOf](ipv4 a, ipv4 b) { return std::min(rankOf(a), rankOf(b)); };
    // Grouped by owner, each group in the order met (a stable counting sort).
    const auto groupStarts = [&addresses](const auto& items, const auto& ownerOf) {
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
    const std::vector<cStreamIndex::Pair>& connexions = pass.index->connexions();
    const std::vector<std::uint32_t> connexionStarts = groupStarts(connexions, connexionOwner);
    const std::vector<std::uint32_t> frameStarts = groupStarts(pass.removedFrames, frameOwner);
    std::vector<const cStreamIndex::Pair*> connexionsByOwner(connexionStarts.back());
    std::vector<std::int32_t> framesByOwner(frameStarts.back());
    {
        std::vector<std::uint32_t> next(connexionStarts.begin(), connexionStarts.end() - 1);
        for (const auto& pair : connexions)
            if (const std::uint32_t rank = connexionOwner(pair); rank < addresses.size())
                connexionsByOwner[next[rank]++] = &pair;
    }
    {
        std::vector<std::uint32_t> next(frameStarts.begin(), frameStarts.end() - 1);
        for (const cRemovedFrame& frame : pass.removedFrames)
            if (const std::uint32_t rank = frameOwner(frame); rank < addresses.size())
                framesByOwner[next[rank]++] = frame.number;
    }

    cTraceLines lines;
    for (std::uint32_t rank = 0; rank < addresses.size(); ++rank) {
        const std::string text = addressToText(addresses[rank]);
        lines.add({"delete host ", text, " from hostslist"});
        lines.add({"delete host ", text, " from connexions"});
        for (std::uint32_t i = connexionStarts[rank]; i < connexionStarts[rank + 1]; ++i) {
            // Its lines are those of a connexion taken out of a capture.
            cConnexion connexion(connexionsByOwner[i]->a, connexionsByOwner[i]->b);
            connexion.retire(lines);
        }
        for (std::uint32_t i = frameStarts[rank]; i < frameStarts[rank + 1]; ++i)
            traceFrameDeletion(framesByOwner[i], {}, lines);
    }
}

// Looks through the records that stay, as saved, for the hosts: those of the saved file at the
// path or, given the index that decides them, those of the capture at the path. False, with the
// reason, when the file cannot be read.
bool checkRecords(const std::string& path, const cStreamIndex* capture, cRemnantScanner& scanner,
                  std::string& error) {
    cOpenCapture file;
    if (!file.open(path, error, false))
        return false;
    pcap_t* const handle = file.handle.get();
    std::vector<std::uint8_t> record(14 + 65535);
    std::int32_t place = 0;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    while (pcap_next_ex(handle, &recordHeader, &data) == 1) {
        const std::span<const std::uint8_t> packet(data, recordHeader->caplen);
        if (capture == nullptr) {
            scanner.scan(++place, packet, file.link);
            continue;
        }
        if (readHeaders(packet, file.link, headers) != cRefusal::none ||
            capture->goes(headers.ipSource) || capture->goes(headers.ipDestination))
            continue;
        const std::size_t asRead = savedLength(packet, file.link, headers);
        if (record.size() < packet.size())
            record.resize(packet.size());
        std::memcpy(record.data(), packet.data(), asRead);
        std::memset(record.data() + asRead, 0, packet.size() - asRead);
        scanner.scan(++place, std::span(record.data(), packet.size()), file.link);
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The check after saving: the saved file read again, or the capture when the saved file
// cannot be (a device, a pipe).
void checkSaved(cStreamCleaning& result, const cPass& pass, const std::vector<ipv4>& addresses,
                const std::string& input, const std::string& output) {
    std::vector<cRemovedHost> looked;
    std::vector<std::vector<macAddress>> shared;
    absl::flat_hash_map<ipv4, bool> seen;
    for (const ipv4 address : addresses) {
        if (!seen.try_emplace(address, true).second)
            continue;
        cRemovedHost& host = looked.emplace_back();
        host.address = address;
        std::vector<macAddress>& sharedMacs = shared.emplace_back();
        if (const auto found = pass.removedMacs.find(address); found != pass.removedMacs.end())
            for (const macAddress& mac : found->second)
                (pass.carriers.shared(mac, address) ? sharedMacs : host.macs).push_back(mac);
    }
    cRemnantScanner scanner(looked);
    const bool savedAgain = output != standardStream && isRegularFile(output);
    if (!savedAgain && input == standardStream) {
        result.checkError = "neither the capture nor the saved file can be read again";
        return;
    }
    const std::string& path = savedAgain ? output : input;
    if (!checkRecords(path, savedAgain ? nullptr : pass.index.get(), scanner, result.checkError)) {
        result.checkError = path + ": " + result.checkError;
        return;
    }
    cRemnantReport report = scanner.report();
    for (std::size_t h = 0; h < looked.size(); ++h)
        report.hosts[h].sharedMacs = shared[h];
    result.remnants = std::move(report);
}

void traceDamage(std::int32_t packetsRead, const std::string& error) {
    traceLine({"read error after ", std::to_string(packetsRead), " packets: ", error});
}

} // namespace

cStreamHosts listHostsStream(const std::string& input) {
    cStreamHosts result;
    cOpenCapture capture;
    if (!capture.open(input, result.loadError, true))
        return result;
    result.loaded = true;
    const std::function<bool(ipv4)> keeps = [](ipv4) { return false; };
    cStreamIndex index(keeps, false);
    pcap_t* const handle = capture.handle.get();
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    int next = 0;
    while ((next = pcap_next_ex(handle, &recordHeader, &data)) == 1) {
        ++result.packetsRead;
        if (readHeaders(std::span(data, recordHeader->caplen), capture.link, headers) ==
            cRefusal::none)
            index.file(headers.ipSource, headers.ipDestination);
    }
    if (next == PCAP_ERROR) {
        capture.noteDamage(result.readError, result.mixedInterfaces);
        traceDamage(result.packetsRead, result.readError);
    }
    result.hosts = index.hostOrder();
    return result;
}

cStreamFind findInStream(const std::string& input, std::span<const ipv4> addresses) {
    cStreamFind result;
    // First pass: each address's own Ethernet addresses, those that frames of other hosts
    // carry, and the frames each address sends or receives.
    cOpenCapture capture;
    if (!capture.open(input, result.loadError, true))
        return result;
    result.loaded = true;
    std::vector<cRemovedHost> hosts;
    absl::flat_hash_map<ipv4, std::size_t> byAddress;
    for (const ipv4 address : addresses)
        if (byAddress.try_emplace(address, hosts.size()).second)
            hosts.push_back({address, {}});
    std::vector<std::size_t> ownRecords(hosts.size(), 0);
    std::vector<std::vector<std::int32_t>> ownFrames(hosts.size());
    const auto own = [&](ipv4 address, std::int32_t number) -> std::size_t* {
        const auto found = byAddress.find(address);
        if (found == byAddress.end())
            return nullptr;
        if (ownFrames[found->second].size() < cRemnantScanner::framesKept)
            ownFrames[found->second].push_back(number);
        ++ownRecords[found->second];
        return &found->second;
    };
    const auto addMac = [&hosts](const std::size_t* host, const macAddress& mac) {
        if (host == nullptr)
            return;
        std::vector<macAddress>& macs = hosts[*host].macs;
        if (std::find(macs.begin(), macs.end(), mac) == macs.end())
            macs.push_back(mac);
    };
    cMacCarriers carriers;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    int next = 0;
    while ((next = pcap_next_ex(capture.handle.get(), &recordHeader, &data)) == 1) {
        ++result.packetsRead;
        if (readHeaders(std::span(data, recordHeader->caplen), capture.link, headers) !=
            cRefusal::none)
            continue;
        const ipv4 src = headers.ipSource, dst = headers.ipDestination;
        const std::size_t* const source = own(src, result.packetsRead);
        const std::size_t* const destination = dst != src ? own(dst, result.packetsRead) : source;
        if (capture.link != cLinkLayer::ethernet)
            continue;
        addMac(source, headers.ethSource);
        addMac(destination, headers.ethDestination);
        carriers.add(headers);
    }
    if (next == PCAP_ERROR) {
        capture.noteDamage(result.readError, result.mixedInterfaces);
        traceDamage(result.packetsRead, result.readError);
    }

    // Second pass: every record as a save writes it, numbered as in the capture.
    std::vector<std::vector<macAddress>> shared(hosts.size());
    for (std::size_t h = 0; h < hosts.size(); ++h)
        std::erase_if(hosts[h].macs, [&](const macAddress& mac) {
            if (!carriers.shared(mac, hosts[h].address))
                return false;
            shared[h].push_back(mac);
            return true;
        });
    cRemnantScanner scanner(hosts);
    cOpenCapture again;
    std::string error;
    if (!again.open(input, error, false)) {
        result.loadError = error;
        result.loaded = false;
        return result;
    }
    std::vector<std::uint8_t> record(14 + 65535);
    std::int32_t number = 0;
    while (number < result.packetsRead &&
           pcap_next_ex(again.handle.get(), &recordHeader, &data) == 1) {
        ++number;
        const std::span<const std::uint8_t> packet(data, recordHeader->caplen);
        if (readHeaders(packet, again.link, headers) != cRefusal::none)
            continue;
        const std::size_t asRead = savedLength(packet, again.link, headers);
        if (record.size() < packet.size())
            record.resize(packet.size());
        std::memcpy(record.data(), packet.data(), asRead);
        std::memset(record.data() + asRead, 0, packet.size() - asRead);
        scanner.scan(number, std::span(record.data(), packet.size()), again.link);
    }
    result.report = scanner.report();
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        cRemnant& remnant = result.report.hosts[h];
        remnant.sharedMacs = shared[h];
        remnant.ownRecords = ownRecords[h];
        remnant.ownFrames = ownFrames[h];
    }
    return result;
}

cStreamCleaning cleanStream(const std::string& input, const std::string& output,
                            const cStreamRemovals& removals,
                            const std::function<bool(const cStreamCleaning&)>& keepDamaged) {
    auto pass = std::make_unique<cPass>();
    runPass(*pass, input, output, removals, false);
    if (pass->needsNanoseconds) {
        // What was written goes with its pass.
        pass = std::make_unique<cPass>();
        runPass(*pass, input, output, removals, true);
    }
    cStreamCleaning& result = pass->result;
    if (!result.loaded)
        return std::move(result);
    if (!result.readError.empty()) {
        traceDamage(result.packetsRead, result.readError);
        if (!keepDamaged(result))
            return std::move(result);
    }
    const std::unique_ptr<cHostsList> hosts = pass->index->hostList();
    const std::vector<ipv4> addresses = removals.order(*hosts);
    traceRemoval(*pass, addresses);

    traceLine({"Sauvegarde : ", output});
    const auto fail = [&](std::string reason) {
        traceLine({"probleme lors de l'écriture du fichier ", output});
        result.saved.error = std::move(reason);
        result.saved.warning.clear();
        result.saved.framesSaved = 0;
        return std::move(result);
    };
    if (!pass->writeError.empty())
        return fail(pass->writeError);
    if (pass->beyondPcapCount > 0)
        return fail(timesBeyondPcap(pass->beyondPcap, pass->beyondPcapCount));
    const int descriptor = ::fileno(pcap_dump_file(pass->dumper.get()));
    if (pass->output.temporary() && ::fsync(descriptor) != 0)
        return fail(errorText(errno));
    pass->dumper.reset();
    std::string reason;
    if (!pass->output.commit(reason))
        return fail(std::move(reason));
    result.saved.saved = true;
    checkSaved(result, *pass, addresses, input, output);
    return std::move(result);
}

} // namespace vastrel
