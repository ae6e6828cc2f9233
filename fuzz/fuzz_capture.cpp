// Any bytes as a capture file: loading, indexing, removing hosts and saving must keep the
// tool standing, no session may keep a removed frame, and the saved file must read back with
// libpcap as the remaining frames encoded.
#include "capture/uCapture.h"
#include "model/uPacket.h"
#include "model/uTrace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pcap/pcap.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace vastrel;

namespace {

// Set once by LLVMFuzzerInitialize and reused for each input; global because an atexit handler
// takes no arguments.
std::string inputPath;
std::string savedPath;

void check(bool condition) {
    if (!condition)
        std::abort();
}

void removeFiles() {
    std::remove(inputPath.c_str());
    std::remove(savedPath.c_str());
}

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Closed first, so that a short write does not leak the file; the result counts because
    // buffered bytes may fail only when flushed here.
    return std::fclose(file) == 0 && written;
}

// Each frame in exactly one session of one connexion, and every session's frame alive.
void checkSessions(const cCapture& capture, bool everyFrameFiled) {
    std::unordered_set<const cFrame*> alive;
    for (std::size_t i = 0; i < capture.frames().count(); ++i)
        alive.insert(capture.frames().get(i));
    std::unordered_map<const cFrame*, int> filed;
    for (std::size_t c = 0; c < capture.connexions().count(); ++c) {
        const cConnexion* connexion = capture.connexions().get(c);
        check(connexion != nullptr);
        for (std::size_t s = 0; s < connexion->sessions.count(); ++s) {
            const cSession* session = connexion->sessions.get(s);
            check(session != nullptr && session->count() > 0);
            for (std::size_t f = 0; f < session->count(); ++f) {
                const cFrame* frame = session->get(f);
                // Looked up before it is dereferenced: a session that kept a removed frame fails
                // here by address alone.
                check(alive.count(frame) == 1);
                // Read through the pointer too: AddressSanitizer knows freed memory.
                check(frame->number > 0);
                ++filed[frame];
            }
        }
    }
    // A count of two means a frame filed in two sessions, or twice in one.
    for (const auto& [frame, times] : filed)
        check(times == 1);
    // The filed frames are all known to be alive by now, so equal sizes mean that none was left
    // out.
    if (everyFrameFiled)
        check(filed.size() == alive.size());
}

void checkRemoved(cCapture& capture, ipv4 address) {
    check(capture.hosts().lookup(address) == nullptr);
    for (std::size_t c = 0; c < capture.connexions().count(); ++c) {
        const cConnexion* connexion = capture.connexions().get(c);
        check(connexion->addressA != address && connexion->addressB != address);
    }
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        const cFrame* frame = capture.frames().get(i);
        check(frame->srcAddress() != address && frame->dstAddress() != address);
    }
}

// The saved file holds one record per frame: its record header and its encoding, cut to the
// captured length or padded with zeros up to it.
void checkSaved(const cCapture& capture) {
    char errorBuffer[PCAP_ERRBUF_SIZE];
    // Read at the capture's own precision, so that libpcap does not rescale the fraction; at nano
    // precision tv_usec holds nanoseconds.
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(
        savedPath.c_str(),
        capture.precision() == TimePrecision::nano ? PCAP_TSTAMP_PRECISION_NANO
                                                   : PCAP_TSTAMP_PRECISION_MICRO,
        errorBuffer);
    check(handle != nullptr);
    std::vector<std::uint8_t> encoded;
    std::size_t index = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(handle, &header, &bytes) == 1) {
        // Catches a surplus record before it indexes past the last frame. The loop also ends on a
        // read error, so the count after it finds missing records.
        check(index < capture.frames().count());
        const cFrame& frame = *capture.frames().get(index++);
        check(header->caplen == frame.packetHeader.capturedLength);
        check(header->len == frame.packetHeader.wireLength);
        // Compared as 32 bits, the width of the seconds in a pcap record, whatever the width of
        // time_t.
        check(static_cast<std::uint32_t>(header->ts.tv_sec) ==
              static_cast<std::uint32_t>(frame.packetHeader.seconds));
        check(static_cast<std::uint32_t>(header->ts.tv_usec) == frame.packetHeader.fraction);
        encoded.assign(encodedSize(frame), 0);
        check(encodePacket(frame, encoded));
        // With 60 bytes captured and 58 encoded, the last two must be 0; with 40 captured, only
        // the first 40 encoded bytes are compared.
        for (std::size_t i = 0; i < header->caplen; ++i)
            check(bytes[i] == (i < encoded.size() ? encoded[i] : 0));
    }
    check(index == capture.frames().count());
    pcap_close(handle);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Trace lines go to standard output: nowhere while fuzzing.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    struct stat status {};
    const std::string folder =
        ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
    // The process id keeps fuzzers running side by side from overwriting each other's files.
    const std::string stem = folder + "/vastrel-fuzz-capture-" + std::to_string(::getpid());
    inputPath = stem + "-in.pcap";
    savedPath = stem + "-saved.pcap";
    // Registered after the path strings were constructed, so it runs before they are destroyed. An
    // abort skips it, which leaves the files of a failed check in place.
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!writeFile(inputPath, data, size))
        std::abort();

    cCapture capture(inputPath);
    capture.loadFrames();
    // Strictly ascending, so a repeated number fails too; starting at 1 passes over an empty
    // capture.
    for (std::size_t i = 1; i < capture.frames().count(); ++i)
        check(capture.frames().get(i - 1)->number < capture.frames().get(i)->number);
    capture.indexFrames();
    checkSessions(capture, true);

    std::unordered_set<ipv4> addresses;
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        addresses.insert(capture.frames().get(i)->srcAddress());
        addresses.insert(capture.frames().get(i)->dstAddress());
    }
    check(capture.hosts().count() == addresses.size());

    if (capture.frames().count() > 0) {
        // An address known to be present, so the removal has frames to drop; held by value, since
        // the frame it comes from goes too.
        const ipv4 first = capture.frames().get(0)->srcAddress();
        capture.removeHost(first);
        checkRemoved(capture, first);
        checkSessions(capture, false);
    }
    // Possibly an address that no frame carries, or a capture already empty: removal must leave
    // both consistent.
    capture.removeHost(0);
    checkRemoved(capture, 0);
    checkSessions(capture, false);

    // The path is the same for each input, so a file left by the previous one could be taken for
    // this one's.
    std::remove(savedPath.c_str());
    if (capture.saveAs(savedPath))
        checkSaved(capture);
    return 0;
}
