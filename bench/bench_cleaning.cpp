// Removing many hosts at once against removing one, putting a busy host back against removing
// it, and the check of a saved file against the save itself (the window's and the streamed
// clean's), each in the same run. Rows for
// bench/report start with "row" and are tab-separated: what, measured, reference, ratio,
// target.
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "capture/uStreamCleaning.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <pcap/pcap.h>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Trace lines as the command line writes them when its output is a file or a pipe: gathered
// and written in blocks of 64 KiB. What a user's run pays for its lines is measured with the
// removal, for one host as for many.
class cTraceFile {
public:
    explicit cTraceFile(const std::string& path)
        : m_file(open(path)), m_trace(m_file.get(), cTraceFlush::blocks) {}
    cTraceFile(const cTraceFile&) = delete;
    cTraceFile& operator=(const cTraceFile&) = delete;

private:
    static std::FILE* open(const std::string& path) {
        std::FILE* const file = std::fopen(path.c_str(), "w");
        if (!file) {
            std::perror(path.c_str());
            std::exit(1);
        }
        return file;
    }
    struct cCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, cCloser> m_file;
    const cThreadTraceOutput m_trace;
};

std::unique_ptr<cCapture> load(const std::string& path) {
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    capture->indexFrames();
    return capture;
}

void row(const std::string& what, double measured, const std::string& reference,
         double referenceSeconds, const char* target) {
    std::printf("row\t%s\t%.3f s\t%s %.3f s\t%.2f\t%s\n", what.c_str(), measured, reference.c_str(),
                referenceSeconds, measured / referenceSeconds, target);
    std::fflush(stdout);
}

template <class Work> double best(int runs, Work work) {
    double seconds = 1e9;
    for (int run = 0; run < runs; ++run)
        seconds = std::min(seconds, work());
    return seconds;
}

ipv4 busiestHost(const cCapture& capture) {
    std::unordered_map<ipv4, std::size_t> counts;
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        const cFrame& frame = *capture.frames().get(i);
        ++counts[frame.srcAddress()];
        ++counts[frame.dstAddress()];
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

void measure(const std::filesystem::path& dir) {

    // 1,000,000 frames over 100,000 host pairs.
    const std::string pairs = (dir / "pairs.pcap").string();
    writeManyPairs(pairs);
    {
        const auto capture = load(pairs);
        std::vector<ipv4> clients;
        for (std::size_t i = 0; i < capture->hosts().count(); ++i)
            if (capture->hosts().get(i)->address() < 0xAC000000)
                clients.push_back(capture->hosts().get(i)->address());
        std::mt19937 random(7);
        std::shuffle(clients.begin(), clients.end(), random);
        const std::vector<ipv4> many(clients.begin(), clients.begin() + 10000);
        const std::vector<ipv4> one(clients.begin() + 10000, clients.begin() + 10001);
        const auto removing = [&capture](const std::vector<ipv4>& addresses) {
            return [&capture, &addresses] {
                const auto start = Clock::now();
                auto removal = capture->removeHosts(addresses);
                const double seconds = secondsSince(start);
                capture->restore(std::move(removal));
                return seconds;
            };
        };
        // Taken in turns, the best of each: what other work on the machine slows weighs on
        // both alike.
        double single = 1e9, group = 1e9;
        for (int run = 0; run < 11; ++run) {
            single = std::min(single, removing(one)());
            group = std::min(group, removing(many)());
        }
        std::printf("%zu frames, %zu hosts, %zu connexions\n", capture->frames().count(),
                    capture->hosts().count(), capture->connexions().count());
        row("remove 10,000 hosts of 1M frames, 100,000 pairs", group, "one host", single, "1.5");

        // The check after a save, against the save: the 10,000 hosts removed for good.
        const auto removal = capture->removeHosts(many);
        // Each save goes to a new file, as a user's would. The capture reopens the file it was
        // loaded from or saved to last, so that one stays until the next save is done.
        int saves = 0;
        const double save = best(3, [&] {
            const std::string saved =
                (dir / ("saved" + std::to_string(saves++) + ".pcap")).string();
            const std::string previous = capture->fileName();
            const auto start = Clock::now();
            const cSaveResult result = capture->saveAs(saved);
            const double seconds = secondsSince(start);
            if (!result) {
                std::fprintf(stderr, "saving %s failed: %s\n", saved.c_str(), result.error.c_str());
                std::exit(1);
            }
            if (previous != pairs)
                std::filesystem::remove(previous);
            return seconds;
        });
        std::size_t found = 0;
        const double check = best(3, [&] {
            const auto start = Clock::now();
            const cRemnantReport report = findRemnants(*capture, capture->removedHosts());
            const double seconds = secondsSince(start);
            found = 0;
            for (const cRemnant& remnant : report.hosts)
                found += remnant.found() ? 1 : 0;
            return seconds;
        });
        std::printf("%zu of %zu addresses found in %zu saved frames\n", found, many.size(),
                    capture->frames().count());
        row("check after saving, 10,000 removed addresses", check, "saveAs", save, "1");
    }
    std::filesystem::remove(pairs);

    // A host with a quarter of 1,000,000 frames: putting it back against taking it out.
    const std::string mixed = (dir / "mixed.pcap").string();
    writeMixed(mixed);
    {
        const auto capture = load(mixed);
        const ipv4 busiest = busiestHost(*capture);
        double remove = 1e9, restore = 1e9;
        std::size_t frames = 0;
        for (int run = 0; run < 5; ++run) {
            auto start = Clock::now();
            auto removal = capture->removeHost(busiest);
            remove = std::min(remove, secondsSince(start));
            frames = removal->frameCount();
            start = Clock::now();
            capture->restore(std::move(removal));
            restore = std::min(restore, secondsSince(start));
        }
        std::printf("%s has %zu of %zu frames\n", addressToText(busiest).c_str(), frames,
                    capture->frames().count());
        row("undo removing the busiest host of 1M frames", restore, "removal", remove, "1");
    }

    // The streamed clean's check after saving, against the rest of the clean: the check reads
    // the saved records again and looks through each of them, as the command line's does.
    {
        const std::string saved = (dir / "streamed.pcap").string();
        const ipv4 host = busiestHost(*load(mixed));
        const cStreamRemovals removals{
            [host](ipv4 address) { return address == host; },
            [host](const cHostsList&) { return std::vector<ipv4>{host}; }};
        const double clean = best(3, [&] {
            const auto start = Clock::now();
            const cStreamCleaning result =
                cleanStream(mixed, saved, removals, [](const cStreamCleaning&) { return true; });
            const double seconds = secondsSince(start);
            if (!result.saved) {
                std::fprintf(stderr, "saving %s failed: %s\n", saved.c_str(),
                             result.saved.error.c_str());
                std::exit(1);
            }
            return seconds;
        });
        const double check = best(3, [&] {
            const auto start = Clock::now();
            std::array<char, PCAP_ERRBUF_SIZE> error{};
            pcap_t* const file = pcap_open_offline(saved.c_str(), error.data());
            if (file == nullptr) {
                std::fprintf(stderr, "%s: %s\n", saved.c_str(), error.data());
                std::exit(1);
            }
            const std::vector<cRemovedHost> hosts{{host, {}}};
            cRemnantScanner scanner(hosts);
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            for (std::int32_t place = 1; pcap_next_ex(file, &header, &data) == 1; ++place)
                scanner.scan(place, std::span(data, header->caplen));
            pcap_close(file);
            return secondsSince(start);
        });
        row("streamed check after saving, 1M large packets", check, "the rest of the clean",
            clean - check, "1");
        std::filesystem::remove(saved);
    }
}

} // namespace

int main() {
    const std::optional<std::filesystem::path> folder = makeBenchFolder();
    if (!folder)
        return 1;
    const std::filesystem::path& dir = *folder;
    {
        const cTraceFile trace((dir / "trace.txt").string());
        measure(dir);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
