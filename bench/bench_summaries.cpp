// Reading the dissector's summaries against the bare dissector run on the same capture: the
// dissector writing to a file is the reference, readSummaries (run, read through the pipe in
// 128-byte pieces, split and paired while the dissector runs) should stay within a few
// percent of it.
//
// Usage: bench_summaries [packets (1000000)] [rounds (2)]

#include "capture/uCapture.h"
#include "capture/uSummaries.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Generates a capture file, times the bare dissector on it, then times readSummaries on the same
// file, round after round, and compares the fastest of each. Wall time comes from a steady clock
// and processor time from differences of getrusage totals, so each reading is taken just before
// and just after the run it measures. The last round's bare output stays on disk and then feeds
// splitLines and pairSummaries directly, which shows what those two steps cost without a running
// process. Everything is written below one temporary folder that is removed at the end.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time (user and system) used so far by this process or by its ended children.
double cpuSeconds(int who) {
    rusage usage{};
    // RUSAGE_CHILDREN covers only children that have been waited for, and its total keeps growing,
    // so callers subtract a reading taken before the run.
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A small deterministic generator, so every run writes the same capture.
struct Random {
    // The state must not be zero: shifts and exclusive-ors of zero give zero, so every later
    // number would be zero too.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
    // n must not be zero. The result lies in 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}
// The capture file's own headers are written little-endian with this, while the packet fields
// inside use the big-endian put16 and put32.
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Varied TCP and UDP packets between a few hundred hosts, written with one buffered fwrite
// per packet.
bool writeCapture(const std::string& path, std::size_t packets) {
    std::FILE* const out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::vector<char> buffer(1 << 20);
    // The stream uses this buffer until fclose, so the buffer has to live until then; the fclose
    // in the return statement runs before the vector is destroyed.
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());

    unsigned char header[24] = {};
    // Written little-endian, the magic number tells readers the byte order of all the headers and
    // that the second timestamp field holds microseconds. Version 2.4, the snap length and link
    // type 1 (Ethernet) follow; the fields left at zero need no value.
    putLe32(header, 0xA1B2C3D4);
    header[4] = 2;
    header[6] = 4;
    putLe32(header + 16, 262144);
    putLe32(header + 20, 1);
    std::fwrite(header, 1, sizeof header, out);

    constexpr std::uint32_t hostCount = 300;
    constexpr std::uint16_t services[] = {80, 443, 22, 25, 8080, 3306, 5000, 6000};
    Random random;
    std::vector<std::uint32_t> hosts(hostCount);
    for (std::uint32_t& host : hosts)
        host = 0x0A000000u | (random.next() & 0x00FFFFFFu) | 1u;

    std::uint32_t seconds = 1700000000;
    std::uint32_t micros = 0;
    // Room for the 16-byte record header and the largest packet: Ethernet 14, IPv4 20, TCP 20 and
    // up to 399 bytes of payload. The array is reused, so each field that can differ between
    // packets has to be set again each time.
    unsigned char packet[16 + 14 + 20 + 20 + 400] = {};
    for (std::size_t i = 0; i < packets; ++i) {
        // Each step is 1 to 2000 microseconds, so timestamps strictly increase. From 999,500 a
        // step of 1,200 gives 1,000,700, which carries one second and leaves 700.
        micros += 1 + random.below(2000);
        seconds += micros / 1000000;
        micros %= 1000000;

        const bool tcp = random.below(10) < 7;
        const std::uint32_t payload = random.below(10) < 4 ? 0 : random.below(400);
        const std::uint32_t transport = tcp ? 20 : 8;
        const std::uint32_t ipLength = 20 + transport + payload;
        const std::uint32_t length = 14 + ipLength;

        unsigned char* const record = packet;
        putLe32(record, seconds);
        putLe32(record + 4, micros);
        putLe32(record + 8, length);
        putLe32(record + 12, length);

        unsigned char* const eth = record + 16;
        const std::uint32_t a = random.below(hostCount);
        std::uint32_t b = random.below(hostCount);
        // Keeps the two host indexes different; index 299 wraps round to 0.
        if (b == a)
            b = (a + 1) % hostCount;
        const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0};
        std::copy(mac, mac + 6, eth);
        std::copy(mac, mac + 6, eth + 6);
        // The host index replaces the last two bytes of each address, destination first, so a host
        // keeps the same MAC address in every packet.
        put16(eth + 4, b);
        put16(eth + 10, a);
        put16(eth + 12, 0x0800);

        unsigned char* const ip = eth + 14;
        ip[0] = 0x45;
        ip[1] = 0;
        put16(ip + 2, ipLength);
        // Only the low 16 bits are kept, so the identification starts again at 0 after 65,536
        // packets.
        put16(ip + 4, static_cast<std::uint32_t>(i));
        put16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = tcp ? 6 : 17;
        // The checksum is summed over the header with its own field at zero; without this the
        // previous packet's checksum would be added in.
        put16(ip + 10, 0);
        put32(ip + 12, hosts[a]);
        put32(ip + 16, hosts[b]);
        std::uint32_t sum = 0;
        for (int k = 0; k < 20; k += 2)
            sum += static_cast<std::uint32_t>(ip[k] << 8 | ip[k + 1]);
        // One fold can carry again, hence the loop: 0x2FFFE becomes 0x10000, then 1.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        put16(ip + 10, ~sum & 0xFFFF);

        unsigned char* const tp = ip + 20;
        const std::uint32_t service = services[random.below(std::size(services))];
        const std::uint32_t ephemeral = 32768 + random.below(28000);
        const bool toService = random.below(2) == 0;
        put16(tp, toService ? ephemeral : service);
        put16(tp + 2, toService ? service : ephemeral);
        if (tcp) {
            put32(tp + 4, random.next());
            put32(tp + 8, random.next());
            // The upper four bits give the header length in 32-bit words: 5 words are 20 bytes.
            tp[12] = 5 << 4;
            // PSH and ACK with payload, a bare ACK without.
            tp[13] = payload ? 0x18 : 0x10;
            put16(tp + 14, 65535);
            put16(tp + 16, 0);
            put16(tp + 18, 0);
        } else {
            put16(tp + 4, 8 + payload);
            // Over IPv4, a zero UDP checksum means that none was computed.
            put16(tp + 6, 0);
        }
        unsigned char* const data = tp + transport;
        for (std::uint32_t k = 0; k < payload; ++k)
            data[k] = static_cast<unsigned char>('a' + (k + i) % 26);
        std::fwrite(packet, 1, 16 + length, out);
    }
    const bool written = std::fflush(out) == 0;
    // fclose comes first in the condition so that the stream is closed even when the flush failed.
    return std::fclose(out) == 0 && written;
}

// The reference: the dissector alone, standard output to a file, standard error discarded.
double bareRun(const std::string& program, const std::string& capture, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string option = "-r";
    std::string file = capture;
    char* argv[] = {const_cast<char*>(program.c_str()), option.data(), file.data(), nullptr};
    // Started before the spawn, so the cost of creating the process counts as part of the run.
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, and takes the program as a
    // path without searching PATH.
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot run %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    // Besides waiting for the end of the output, this reaps the child, which is what adds its
    // processor time to RUSAGE_CHILDREN for the caller.
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t packets = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;

    std::string dir =
        (std::filesystem::temp_directory_path() / "vastrel-summaries-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the paths below can be built from dir only
    // after this call.
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string capturePath = dir + "/summaries.pcap";
    const std::string outputPath = dir + "/bare.txt";
    const std::string program =
        std::string(vastrel::defaultTsharkDirectory) + std::string(vastrel::tsharkFileName);

    Clock::time_point start = Clock::now();
    if (!writeCapture(capturePath, packets)) {
        std::fprintf(stderr, "cannot write %s\n", capturePath.c_str());
        return 1;
    }
    std::printf("capture: %zu packets, %.1f MB, written in %.2f s\n", packets,
                std::filesystem::file_size(capturePath) / 1e6, secondsSince(start));

    double bestBare = 1e300;
    double bestRead = 1e300;
    for (int round = 1; round <= rounds; ++round) {
        double children = cpuSeconds(RUSAGE_CHILDREN);
        const double bare = bareRun(program, capturePath, outputPath);
        const double bareCpu = cpuSeconds(RUSAGE_CHILDREN) - children;
        bestBare = std::min(bestBare, bare);

        vastrel::cCapture capture(capturePath);
        // Loading is done before the clocks are read, so only reading the summaries is measured.
        // Each round uses a new capture object, whose frames have not been paired by an earlier
        // round.
        capture.loadFrames();
        children = cpuSeconds(RUSAGE_CHILDREN);
        const double self = cpuSeconds(RUSAGE_SELF);
        start = Clock::now();
        capture.readSummaries(program);
        const double read = secondsSince(start);
        const double readCpu = cpuSeconds(RUSAGE_SELF) - self;
        const double readChildCpu = cpuSeconds(RUSAGE_CHILDREN) - children;
        bestRead = std::min(bestRead, read);

        std::size_t paired = 0;
        for (std::size_t i = 0; i < capture.frames().count(); ++i)
            paired += capture.frames().get(i)->summary().empty() ? 0 : 1;
        std::printf("round %d: bare tshark %.2f s (cpu %.2f s, %.1f MB output), readSummaries "
                    "%.2f s (tshark cpu %.2f s, own cpu %.2f s, %zu of %zu frames paired), "
                    "ratio %.3f; wall beyond the dissector's cpu: bare %.2f s, readSummaries "
                    "%.2f s\n",
                    round, bare, bareCpu, std::filesystem::file_size(outputPath) / 1e6, read,
                    readChildCpu, readCpu, paired, capture.frames().count(), read / bare,
                    bare - bareCpu, read - readChildCpu);
    }

    // The part that runs after the dissector has ended: splitting and pairing.
    {
        // Each bare run truncates this file, so it holds the output of the last round only.
        std::ifstream in(outputPath, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // The frames as loading numbers them: every packet of this capture is kept.
        vastrel::cFramesList frames;
        frames.reserve(packets);
        for (std::size_t i = 0; i < packets; ++i) {
            vastrel::cFrame frame;
            // Frame numbers start at 1, so index 0 becomes frame 1.
            frame.number = static_cast<std::int32_t>(i + 1);
            frames.append(std::move(frame));
        }
        start = Clock::now();
        const std::vector<std::string> lines = vastrel::splitLines(text);
        const double split = secondsSince(start);
        start = Clock::now();
        vastrel::pairSummaries(lines, frames);
        std::printf("work after the run alone: splitLines %.2f s, pairSummaries %.2f s\n", split,
                    secondsSince(start));
    }

    // The two minima may come from different rounds: bare runs of 10.0 and 9.8 s with reads of
    // 10.3 and 10.4 s give 10.3 / 9.8, about 1.051.
    std::printf("best: bare tshark %.2f s, readSummaries %.2f s, ratio %.3f (target 1.05)\n",
                bestBare, bestRead, bestRead / bestBare);
    std::filesystem::remove_all(dir);
    return 0;
}
