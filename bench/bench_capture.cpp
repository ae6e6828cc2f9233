// Loading, indexing, removal and saving of whole captures, against a bare libpcap read of the
// same file in the same run.
#include "capture/uCapture.h"
#include "model/uTrace.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <pcap/pcap.h>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace vastrel;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A classic little-endian pcap file written record by record with fwrite.
class FastWriter {
public:
    explicit FastWriter(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) {
        if (!m_file) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
        const std::uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
        std::fwrite(header, sizeof header, 1, m_file);
        // Bytes behind the headers: whatever, but not all zeros.
        for (std::size_t i = 0; i < m_packet.size(); ++i)
            m_packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::uint8_t macs[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                       0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
        std::memcpy(m_packet.data(), macs, sizeof macs);
        put16(12, 0x0800);
        m_packet[14] = 0x45;
        m_packet[15] = 0;
        m_packet[22] = 64;
    }
    ~FastWriter() {
        if (std::fclose(m_file) != 0) {
            std::perror("closing a generated capture");
            std::exit(1);
        }
    }
    FastWriter(const FastWriter&) = delete;
    FastWriter& operator=(const FastWriter&) = delete;

    void packet(bool tcp, ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort,
                std::size_t data) {
        const std::size_t total = 20 + (tcp ? 20 : 8) + data;
        put16(16, static_cast<std::uint16_t>(total));
        m_packet[23] = tcp ? 6 : 17;
        put32(26, src);
        put32(30, dst);
        put16(34, srcPort);
        put16(36, dstPort);
        if (!tcp)
            put16(38, static_cast<std::uint16_t>(8 + data));
        const std::uint32_t length =
            static_cast<std::uint32_t>(std::max<std::size_t>(60, 14 + total));
        ++m_count;
        const std::uint32_t record[4] = {1700000000 + m_count / 1000, (m_count % 1000) * 1000,
                                         length, length};
        std::fwrite(record, sizeof record, 1, m_file);
        std::fwrite(m_packet.data(), 1, length, m_file);
    }

private:
    void put16(std::size_t at, std::uint16_t value) {
        m_packet[at] = static_cast<std::uint8_t>(value >> 8);
        m_packet[at + 1] = static_cast<std::uint8_t>(value);
    }
    void put32(std::size_t at, std::uint32_t value) {
        put16(at, static_cast<std::uint16_t>(value >> 16));
        put16(at + 2, static_cast<std::uint16_t>(value));
    }

    std::FILE* m_file;
    std::vector<std::uint8_t> m_packet = std::vector<std::uint8_t>(1600);
    std::uint32_t m_count = 0;
};

// Payload sizes close to real traffic: bare ACKs, small requests, full segments.
std::size_t dataSize(std::mt19937& random) {
    static const std::size_t sizes[] = {0, 0, 0, 120, 536, 1460, 1460, 40, 200, 512};
    return sizes[random() % std::size(sizes)];
}

ipv4 address(std::uint32_t base, std::uint32_t index) {
    return base + 1 + index;
}

// 1,000,000 TCP and UDP packets in 50,000 flows over 2,000 hosts; host 0 serves a quarter of
// the flows.
void writeMixed(const std::string& path) {
    struct Flow {
        ipv4 client, server;
        std::uint16_t clientPort, serverPort;
        bool tcp;
    };
    std::mt19937 random(1);
    const ipv4 base = 0x0A000000; // 10.0.0.0
    const std::uint16_t serverPorts[] = {80, 443, 22, 25, 53};
    std::vector<Flow> flows(50000);
    for (Flow& flow : flows) {
        const std::uint32_t client = random() % 2000;
        std::uint32_t server = random() % 4 == 0 ? 0 : random() % 2000;
        if (server == client)
            server = (server + 1) % 2000;
        flow.client = address(base, client);
        flow.server = address(base, server);
        flow.clientPort = static_cast<std::uint16_t>(1024 + random() % 30000);
        flow.serverPort = serverPorts[random() % std::size(serverPorts)];
        flow.tcp = flow.serverPort != 53;
    }
    FastWriter writer(path);
    for (int i = 0; i < 1000000; ++i) {
        const Flow& flow = flows[random() % flows.size()];
        if (random() % 2)
            writer.packet(flow.tcp, flow.client, flow.clientPort, flow.server, flow.serverPort,
                          dataSize(random));
        else
            writer.packet(flow.tcp, flow.server, flow.serverPort, flow.client, flow.clientPort,
                          dataSize(random));
    }
}

// A port scan: 65,000 SYNs from one host to another, each answered, with a little other
// traffic around it.
void writePortScan(const std::string& path) {
    const ipv4 scanner = 0xC0A80001; // 192.168.0.1
    const ipv4 target = 0xC0A80002;
    std::mt19937 random(2);
    FastWriter writer(path);
    for (std::uint32_t port = 1; port <= 65000; ++port) {
        writer.packet(true, scanner, 40000, target, static_cast<std::uint16_t>(port), 0);
        writer.packet(true, target, static_cast<std::uint16_t>(port), scanner, 40000, 0);
        if (port % 10 == 0)
            writer.packet(true, 0xC0A80003, 50000, 0xC0A80004, 443, dataSize(random));
    }
}

// 100,000 distinct host pairs: 100,000 clients, each with one of 1,000 servers, server 0
// taking a tenth of them; a request and an answer each.
void writeHostPairs(const std::string& path) {
    std::mt19937 random(3);
    FastWriter writer(path);
    for (std::uint32_t client = 0; client < 100000; ++client) {
        const ipv4 clientAddress = address(0x0A000000, client);
        const ipv4 serverAddress = address(0xAC100000, random() % 10 == 0 ? 0 : random() % 1000);
        const std::uint16_t port = static_cast<std::uint16_t>(1024 + random() % 60000);
        writer.packet(true, clientAddress, port, serverAddress, 443, 200);
        writer.packet(true, serverAddress, 443, clientAddress, port, dataSize(random));
    }
}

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
    while (pcap_next_ex(handle, &header, &data) == 1)
        bytes += header->caplen + data[0];
    pcap_close(handle);
    const double seconds = secondsSince(start);
    if (bytes == 0)
        std::fprintf(stderr, "nothing read from %s\n", path.c_str());
    return seconds;
}

ipv4 busiestHost(const cCapture& capture) {
    std::unordered_map<ipv4, std::size_t> counts;
    for (std::size_t i = 0; i < capture.frames.count(); ++i) {
        const cFrame& frame = *capture.frames.get(i);
        ++counts[frame.srcAddress];
        if (frame.dstAddress != frame.srcAddress)
            ++counts[frame.dstAddress];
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
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    std::fclose(in);
    const double seconds = secondsSince(start);
    std::filesystem::remove(to);
    return seconds;
}

// The three lists' share of indexing, each driven alone on fresh lists.
struct IndexParts {
    double hosts = 0, connexions = 0, sessions = 0;
};

IndexParts indexParts(const cFramesList& frames) {
    IndexParts parts;
    const std::size_t count = frames.count();
    cHostsList hosts;
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        hosts.add(frames.get(i)->srcAddress);
        hosts.add(frames.get(i)->dstAddress);
    }
    parts.hosts = secondsSince(start);
    cConnexionsList connexions;
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const cFrame& frame = *frames.get(i);
        if (!connexions.find(frame.srcAddress, frame.dstAddress))
            connexions.append(std::make_unique<cConnexion>(frame.srcAddress, frame.dstAddress));
    }
    parts.connexions = secondsSince(start);
    // Finding the connexion again is part of filing a frame into its session.
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        cFrame& frame = *frames.get(i);
        cConnexion* connexion = connexions.find(frame.srcAddress, frame.dstAddress);
        if (cSession* session = connexion->sessions.findForFrame(frame))
            session->append(&frame);
        else
            connexion->sessions.addFromFrame(frame);
    }
    parts.sessions = secondsSince(start);
    return parts;
}

struct Times {
    double read = 1e9, load = 1e9, firstLoad = 0, index = 1e9, remove = 1e9, save = 1e9;
    double saveNull = 1e9;
};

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

        frames = capture->frames.count();
        hosts = capture->hosts.count();
        connexions = capture->connexions.count();
        for (std::size_t i = 0; i < connexions; ++i)
            maxSessions = std::max(maxSessions, capture->connexions.get(i)->sessions.count());
        removed = busiestHost(*capture);

        start = Clock::now();
        capture->removeHost(removed);
        best.remove = std::min(best.remove, secondsSince(start));
        removedFrames = frames - capture->frames.count();

        // A new file each time: replacing one also pays for freeing the old one's pages.
        std::filesystem::remove(savePath);
        start = Clock::now();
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
        trace = std::min(trace, traceCost(removedFrames));
        copy = std::min(copy, copyCost(savePath, savePath + ".copy"));
    }
    IndexParts parts;
    {
        cCapture capture(path);
        capture.loadFrames();
        parts = indexParts(capture.frames);
    }

    const auto size = std::filesystem::file_size(path);
    std::printf("== %s: %zu frames, %.0f MB, %zu hosts, %zu connexions, up to %zu sessions in "
                "one; removing %s takes %zu frames\n",
                name, frames, static_cast<double>(size) / 1e6, hosts, connexions, maxSessions,
                addressToText(removed).c_str(), removedFrames);
    const double read = best.read;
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
    line("  the rest (remove - trace lines)", best.remove - trace, 0);
    line("saveAs", best.save, 2);
    line("  the same to /dev/null", best.saveNull, 0);
    line("  plain copy of the saved file", copy, 0); // fwrite of 1 MiB blocks, then fsync
}

} // namespace

// An argument picks the shapes whose file name starts with it (mixed, scan, pairs).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vastrel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    std::FILE* const devNull = std::fopen("/dev/null", "w");
    setTraceOutput(devNull);

    const struct {
        const char* name;
        const char* file;
        void (*write)(const std::string&);
    } shapes[] = {
        {"1,000,000 packets over 2,000 hosts", "mixed.pcap", writeMixed},
        {"port scan of 65,000 sessions", "scan.pcap", writePortScan},
        {"100,000 host pairs", "pairs.pcap", writeHostPairs},
    };
    for (const auto& shape : shapes) {
        if (!std::string(shape.file).starts_with(only))
            continue;
        const std::string path = (dir / shape.file).string();
        const auto start = Clock::now();
        shape.write(path);
        std::printf("(%s written in %.1f s)\n", shape.file, secondsSince(start));
        measure(shape.name, path, (dir / "saved.pcap").string());
        std::filesystem::remove(path);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    setTraceOutput(nullptr);
    std::fclose(devNull);
    return 0;
}
