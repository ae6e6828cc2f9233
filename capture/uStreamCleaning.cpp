// Cleaning a capture in one pass over its records, without holding it.
#include "capture/uStreamCleaning.h"

#include "capture/uMacCarriers.h"
#include "capture/uRecordBlocks.h"
#include "capture/uSaveOutput.h"
#include "capture/uStreamCheck.h"
#include "capture/uStreamIndex.h"
#include "capture/uStreamPseudonyms.h"
#include "capture/uStreamSummaries.h"
#include "model/uPacket.h"
#include "model/uTrace.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace vastrel {

namespace {

// Trace lines written into memory, to be written out later.
class cHeldTrace {
public:
    cHeldTrace() : m_file(::open_memstream(&m_text, &m_size)) {}
    ~cHeldTrace() {
        if (m_file)
            std::fclose(m_file);
        std::free(m_text);
    }
    cHeldTrace(const cHeldTrace&) = delete;
    cHeldTrace& operator=(const cHeldTrace&) = delete;

    // Where they are written; none when there is no memory for them, and they go out at once.
    std::FILE* file() const { return m_file; }
    // Writes them out, a line at a time.
    void writeOut() {
        if (!m_file || std::fflush(m_file) != 0)
            return;
        std::string_view text(m_text, m_size);
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
            traceLine(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
    }

private:
    char* m_text = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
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
    // With the dissector beside the pass: its summaries of the removed frames, in their order,
    // and the trace lines its walk writes, held until the capture is known to be used.
    std::unique_ptr<cSummariesBeside> summaries;
    std::vector<std::string> removedSummaries;
    cHeldTrace summaryTrace;
    // The Ethernet addresses seen on each removed host's own side, in the order first seen.
    absl::flat_hash_map<ipv4, std::vector<macAddress>> removedMacs;
    // Rewrites the records that stay, when pseudonymising.
    std::unique_ptr<cStreamPseudonyms> pseudonyms;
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
             const cStreamRemovals& removals, const std::string& dissector,
             const cStreamPseudonymising* pseudonymising, bool nanoseconds) {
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
    if (!dissector.empty())
        pass.summaries = std::make_unique<cSummariesBeside>(dissector, input);
    if (pseudonymising)
        pass.pseudonyms = std::make_unique<cStreamPseudonyms>(*pseudonymising);
    const std::uint64_t nanosecondsPerUnit = precision == TimePrecision::nano ? 1 : 1000;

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
    cRecordReader records(capture);
    while ((next = records.next(recordHeader, data)) == 1) {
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
        std::optional<std::string> summary;
        if (pass.summaries) {
            const cThreadTraceOutput held(pass.summaryTrace.file());
            // Wrapping past 2262 keeps the differences the pairing reads.
            summary = pass.summaries->next(
                packetCount, static_cast<std::int64_t>(
                                 static_cast<std::uint64_t>(recordHeader->ts.tv_sec) * 1000000000 +
                                 fraction * nanosecondsPerUnit));
        }
        const ipv4 src = headers.ipSource;
        const ipv4 dst = headers.ipDestination;
        const bool ethernet = capture.link == cLinkLayer::ethernet;
        if (pass.index->file(src, dst)) {
            pass.removedFrames.push_back({packetCount, src, dst});
            if (pass.summaries)
                pass.removedSummaries.push_back(std::move(summary).value_or(std::string()));
            if (ethernet) {
                if (pass.index->goes(src))
                    noteRemovedMac(pass, src, headers.ethSource);
                if (pass.index->goes(dst))
                    noteRemovedMac(pass, dst, headers.ethDestination);
            }
            continue;
        }
        ++result.saved.framesSaved;
        // A save that fails writes nothing and checks nothing: what follows is for a save
        // that goes through.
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
        // Rewritten in the block, as saved; the check needs the addresses the record carries
        // now.
        if (writer && pass.pseudonyms)
            pass.pseudonyms->rewrite(writer->last(), capture.link, headers);
        if (ethernet)
            pass.carriers.add(headers);
    }
    result.packetsRead = packetCount;
    if (next == PCAP_ERROR)
        capture.noteDamage(result.readError, result.mixedInterfaces);
    if (writer && !writer->flush()) {
        pass.writeError = errorText(errno);
        writer.reset();
    }
}

} // namespace

cStreamCleaning cleanStream(const std::string& input, const std::string& output,
                            const cStreamRemovals& removals,
                            const std::function<bool(const cStreamCleaning&)>& keepDamaged,
                            const std::string& dissector,
                            const cStreamPseudonymising* pseudonymising) {
    auto pass = std::make_unique<cPass>();
    runPass(*pass, input, output, removals, dissector, pseudonymising, false);
    if (pass->needsNanoseconds) {
        // What was written goes with its pass, and so does the dissector's run.
        pass = std::make_unique<cPass>();
        runPass(*pass, input, output, removals, dissector, pseudonymising, true);
    }
    cStreamCleaning& result = pass->result;
    if (!result.loaded)
        return std::move(result);
    if (!result.readError.empty()) {
        traceDamage(result.packetsRead, result.readError);
        if (!keepDamaged(result))
            return std::move(result);
    }
    if (pass->summaries) {
        pass->summaryTrace.writeOut();
        result.summariesError = pass->summaries->finish(!result.readError.empty());
        if (!result.summariesError.empty())
            return std::move(result);
    }
    const std::unique_ptr<cHostsList> hosts = pass->index->hostList();
    const std::vector<ipv4> addresses = removals.order(*hosts);
    traceRemoval(pass->index->connexions(), pass->removedFrames, pass->removedSummaries, addresses);
    // The hosts that stay, in the host list's order.
    std::vector<ipv4> kept;
    if (pass->pseudonyms) {
        for (std::size_t i = 0; i < hosts->count(); ++i)
            if (const ipv4 address = hosts->addressAt(i); !pass->index->goes(address))
                kept.push_back(address);
        tracePseudonymised(*pass->pseudonyms, kept);
    }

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
    if (pass->pseudonyms)
        result.pseudonyms = pass->pseudonyms->map(kept);
    checkSaved(result, {*pass->index, pass->carriers, pass->removedMacs}, addresses,
               {pass->pseudonyms.get(), kept}, input, output);
    return std::move(result);
}

} // namespace vastrel
