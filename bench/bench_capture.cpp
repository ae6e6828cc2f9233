// Loading, indexing, removal and saving of whole captures, against a bare libpcap read of the
// same file in the same run.
#include "capture/uCapture.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pcap/pcap.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Reads the file once through libpcap and returns the seconds taken, opening and closing included;
// measure() divides the other times by the best of these reads. A file that cannot be opened ends
// the program, while one that yields no bytes gets a message only.
double bareRead(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    const auto start = Clock::now();
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (!handle) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(1);
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    std::uint64_t bytes = 0;
    // pcap_next_ex gives 1 for a packet, and other values at the end of the file or on an error,
    // so both end the loop. Adding the first byte of each packet makes the loop touch the data,
    // and the sum is tested below, so the reading has a use.
    while (pcap_next_ex(handle, &header, &data) == 1)
        bytes += header->caplen + data[0];
    pcap_close(handle);
    const double seconds = secondsSince(start);
    if (bytes == 0)
        std::fprintf(stderr, "nothing read from %s\n", path.c_str());
    return seconds;
}

// Counts for each address the frames that carry it and returns the one with the highest count;
// among equals, the map's order decides. The capture must hold at least one frame, since the
// result is read from the largest entry.
ipv4 busiestHost(const cCapture& capture) {
    std::unordered_map<ipv4, std::size_t> counts;
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        const cFrame& frame = *capture.frames().get(i);
        ++counts[frame.srcAddress()];
        // A frame from an address to itself counts once, so a count is a number of frames, not of
        // ends.
        if (frame.dstAddress() != frame.srcAddress())
            ++counts[frame.dstAddress()];
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// What the trace lines of a removal cost alone: one flushed line per frame.
double traceCost(std::size_t lines) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < lines; ++i)
        traceLine({"delete ", "123456", "  ", "1.000000 10.0.0.1 -> 10.0.0.2 TCP 60 80 > 1024"});
    return secondsSince(start);
}

// Writing the same bytes without any encoding: a copy of the saved file, made durable.
double copyCost(const std::string& from, const std::string& to) {
    const auto start = Clock::now();
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out) {
        std::perror("copy");
        std::exit(1);
    }
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        std::fwrite(buffer.data(), 1, got, out);
    // fsync covers only what the kernel already has, so stdio's own buffer must be emptied into it
    // first.
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    std::fclose(in);
    // The clock is read before the copy is deleted, which keeps the deletion out of the figure.
    const double seconds = secondsSince(start);
    std::filesystem::remove(to);
    return seconds;
}

// The three lists' share of indexing, each driven alone on fresh lists.
struct IndexParts {
    double hosts = 0, connexions = 0, sessions = 0;
};

// Three timed loops over the same frames. The order matters: the second fills the connexions list
// that the third looks its frames up in.
IndexParts indexParts(const cFramesList& frames) {
    IndexParts parts;
    const std::size_t count = frames.count();
    cHostsList hosts;
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        hosts.add(frames.get(i)->srcAddress());
        hosts.add(frames.get(i)->dstAddress());
    }
    parts.hosts = secondsSince(start);
    cConnexionsList connexions;
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const cFrame& frame = *frames.get(i);
        if (!connexions.find(frame.srcAddress(), frame.dstAddress()))
            connexions.append(std::make_unique<cConnexion>(frame.srcAddress(), frame.dstAddress()));
    }
    parts.connexions = secondsSince(start);
    // Finding the connexion again is part of filing a frame into its session.
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const cFrame& frame = *frames.get(i);
        // Used without a null test, as the loop before found or appended a connexion for this same
        // address pair.
        cConnexion* connexion = connexions.find(frame.srcAddress(), frame.dstAddress());
        // A frame joins the session found for it, or else opens a new one.
        if (cSession* session = connexion->sessions.findForFrame(frame))
            session->append(&frame);
        else
            connexion->sessions.addFromFrame(frame);
    }
    parts.sessions = secondsSince(start);
    return parts;
}

struct Times {
    // Times in seconds. The fields kept with std::min start at 1e9, so the first run replaces
    // them; firstLoad is assigned outright in run 0 and needs no such start.
    double read = 1e9, load = 1e9, firstLoad = 0, index = 1e9, remove = 1e9, save = 1e9;
    double saveNull = 1e9;
};

// Makes three runs over one capture file and keeps the shortest time of each step, then times the
// parts alone and prints everything against the bare read. Each run builds a new cCapture, because
// removeHost changes the one it works on.
void measure(const char* name, const std::string& path, const std::string& savePath) {
    Times best;
    std::size_t frames = 0, hosts = 0, connexions = 0, removedFrames = 0;
    std::size_t maxSessions = 0;
    ipv4 removed = 0;
    for (int run = 0; run < 3; ++run) {
        best.read = std::min(best.read, bareRead(path));

        auto capture = std::make_unique<cCapture>(path);
        auto start = Clock::now();
        capture->loadFrames();
        const double load = secondsSince(start);
        best.load = std::min(best.load, load);
        if (run == 0)
            best.firstLoad = load;

        start = Clock::now();
        capture->indexFrames();
        best.index = std::min(best.index, secondsSince(start));

        frames = capture->frames().count();
        hosts = capture->hosts().count();
        connexions = capture->connexions().count();
        // Taken before the removal, like the counts above, so the printed sizes describe the whole
        // capture.
        for (std::size_t i = 0; i < connexions; ++i)
            maxSessions = std::max(maxSessions, capture->connexions().get(i)->sessions.count());
        // Chosen before the clock restarts, so the search for the host is not charged to
        // removeHost.
        removed = busiestHost(*capture);

        start = Clock::now();
        capture->removeHost(removed);
        best.remove = std::min(best.remove, secondsSince(start));
        removedFrames = frames - capture->frames().count();

        // A new file each time: replacing one also pays for freeing the old one's pages.
        std::filesystem::remove(savePath);
        start = Clock::now();
        // The file of the last run stays on disk, as copyCost reads it after the loop.
        if (!capture->saveAs(savePath)) {
            std::fprintf(stderr, "saving %s failed\n", savePath.c_str());
            std::exit(1);
        }
        best.save = std::min(best.save, secondsSince(start));
        // The same records with no disk behind them: encoding and writing alone.
        start = Clock::now();
        capture->saveAs("/dev/null");
        best.saveNull = std::min(best.saveNull, secondsSince(start));
        capture.reset();
    }
    double trace = 1e9, copy = 1e9;
    for (int run = 0; run < 3; ++run) {
        // As many lines as frames were removed, so that this time can be set against removeHost's.
        trace = std::min(trace, traceCost(removedFrames));
        copy = std::min(copy, copyCost(savePath, savePath + ".copy"));
    }
    IndexParts parts;
    {
        // Loaded afresh and not indexed: indexParts needs only the frames and builds its own
        // lists.
        cCapture capture(path);
        capture.loadFrames();
        parts = indexParts(capture.frames());
    }

    const auto size = std::filesystem::file_size(path);
    std::printf("== %s: %zu frames, %.0f MB, %zu hosts, %zu connexions, up to %zu sessions in "
                "one; removing %s takes %zu frames\n",
                name, frames, static_cast<double>(size) / 1e6, hosts, connexions, maxSessions,
                addressToText(removed).c_str(), removedFrames);
    const double read = best.read;
    // A target of 0 means none is printed. With a bare read of 0.5 s and a target of 3, a step of
    // 1.2 s shows 2.40x, and one of 1.6 s shows 3.20x and MISSED.
    const auto line = [read](const char* what, double seconds, double target) {
        std::printf("  %-34s %8.3f s  %5.2fx bare read", what, seconds, seconds / read);
        if (target > 0)
            std::printf("  (target %.0fx)%s", target, seconds / read > target ? "  MISSED" : "");
        std::printf("\n");
    };
    std::printf("  %-34s %8.3f s\n", "bare libpcap read", read);
    line("loadFrames", best.load, 3);
    line("  first run (fresh memory)", best.firstLoad, 0);
    line("indexFrames", best.index, 1);
    line("  hosts.add alone, 2 per frame", parts.hosts, 0);
    line("  connexions find/append alone", parts.connexions, 0);
    line("  sessions find/append alone", parts.sessions, 0);
    line("removeHost", best.remove, 2);
    line("  trace lines alone, 1 per frame", trace, 0);
    // A difference between two minima taken in separate runs, so an estimate rather than a
    // measured time.
    line("  the rest (remove - trace lines)", best.remove - trace, 0);
    line("saveAs", best.save, 2);
    line("  the same to /dev/null", best.saveNull, 0);
    line("  plain copy of the saved file", copy, 0); // fwrite of 1 MiB blocks, then fsync
}

} // namespace

// An argument picks the shapes whose file name starts with it (mixed, small, scan, pairs).
int main(int argc, char** argv) {
    // Without an argument this is empty, and as every name starts with the empty string, all
    // shapes run.
    const std::string only = argc > 1 ? argv[1] : "";
    const std::optional<std::filesystem::path> folder = makeBenchFolder();
    if (!folder)
        return 1;
    const std::filesystem::path& dir = *folder;
    std::FILE* const devNull = std::fopen("/dev/null", "w");
    // Optional so that it can be ended by hand below, before the FILE it was given is closed.
    std::optional<cThreadTraceOutput> discarded;
    discarded.emplace(devNull);

    for (const cBenchShape& shape : benchShapes()) {
        if (!std::string(shape.file).starts_with(only))
            continue;
        const std::string path = (dir / shape.file).string();
        const auto start = Clock::now();
        shape.write(path);
        std::printf("(%s written in %.1f s)\n", shape.file, secondsSince(start));
        measure(shape.name, path, (dir / "saved.pcap").string());
        // Each capture is deleted once measured, so the folder never holds two of them at a time.
        std::filesystem::remove(path);
        // Shows a shape's results before the next one starts, even when the output goes to a pipe
        // or file.
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    discarded.reset();
    std::fclose(devNull);
    return 0;
}
