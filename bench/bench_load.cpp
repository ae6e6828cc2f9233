// Loading a capture of a million packets in the window, in the background, against the program
// listing the same capture's hosts (load and index, no dissector) and the bare dissector on the
// same file, all in the same run. A timer that should tick every 10 ms tells how long the event
// loop went without running; the circle control's paints are timed apart.
//
// Usage: bench_load [packets (1000000)]
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Runs a program with its output to the null device and returns its wall time.
double timedRun(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

// Times the circle control's paints, each whole.
class TPaintTimer : public QObject {
public:
    double longest = 0;
    double total = 0;
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting)
            return false;
        painting = true;
        const auto start = Clock::now();
        static_cast<QObject*>(watched)->event(event);
        const double took = secondsSince(start);
        painting = false;
        longest = std::max(longest, took);
        total += took;
        ++count;
        return true;
    }

private:
    bool painting = false;
};

// A mesh: the packets in 20,000 flows between 500 hosts (from 10.1.0.1), TCP and UDP.
void writeMesh(const std::string& path, long packets) {
    struct Flow {
        ipv4 client, server;
        std::uint16_t clientPort, serverPort;
        bool tcp;
    };
    std::mt19937 random(17);
    const ipv4 base = 0x0A010000;
    const std::uint16_t serverPorts[] = {80, 443, 22, 25, 53, 8080};
    std::vector<Flow> flows(20000);
    for (Flow& flow : flows) {
        const std::uint32_t client = random() % 500;
        const std::uint32_t server = (client + 1 + random() % 499) % 500;
        flow.client = address(base, client);
        flow.server = address(base, server);
        flow.clientPort = static_cast<std::uint16_t>(1024 + random() % 30000);
        flow.serverPort = serverPorts[random() % std::size(serverPorts)];
        flow.tcp = flow.serverPort != 53;
    }
    cFastWriter writer(path);
    for (long i = 0; i < packets; ++i) {
        const Flow& flow = flows[random() % flows.size()];
        if (random() % 2)
            writer.packet(flow.tcp, flow.client, flow.clientPort, flow.server, flow.serverPort,
                          dataSize(random));
        else
            writer.packet(flow.tcp, flow.server, flow.serverPort, flow.client, flow.clientPort,
                          dataSize(random));
    }
}

// Processor time used so far by this process, or by its ended children.
double processSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time the calling thread has used.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct cTemporaryFile {
    std::string path;
    ~cTemporaryFile() { std::filesystem::remove(path); }
};

} // namespace

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    // Trace lines would only measure the terminal.
    setTraceOutput(std::fopen("/dev/null", "w"));

    const cTemporaryFile file{(std::filesystem::temp_directory_path() /
                               ("bench_load_" + std::to_string(::getpid()) + ".pcap"))
                                  .string()};
    writeMesh(file.path, packets);
    const std::string dissector = std::string(defaultTsharkDirectory) + std::string(tsharkFileName);

    // The references: the program's host listing (best of two) and the bare dissector.
    double hosts = 1e300;
    for (int run = 0; run < 2; ++run)
        hosts = std::min(hosts, timedRun({VASTREL_BINARY, "--hosts", file.path}));
    double children = processSeconds(RUSAGE_CHILDREN);
    const double bare = timedRun({dissector, "-r", file.path});
    const double bareCpu = processSeconds(RUSAGE_CHILDREN) - children;

    TFormMainWindows window;
    window.show();
    TPaintTimer paints;
    window.circleControl()->installEventFilter(&paints);
    QApplication::processEvents();

    // Every tick notes how long the loop went without running since the one before, and what
    // the load has reached.
    QElapsedTimer clock;
    double lastTick = 0;
    double longestGap = 0;
    double longestGapAt = 0;
    // The most processor time the GUI thread used between two ticks: what the loop was kept
    // from running by work of its own, however loaded the machine is.
    double lastBusy = threadSeconds();
    double longestBusy = 0;
    double longestGapWithoutPaint = 0;
    double paintAtLastTick = 0;
    double shown = -1;
    double finished = -1;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double gap = now - lastTick;
        const double busy = threadSeconds();
        longestBusy = std::max(longestBusy, busy - lastBusy);
        lastBusy = busy;
        if (gap > longestGap)
            longestGapAt = now;
        longestGap = std::max(longestGap, gap);
        // A gap in which the circle painted counts without the paint's time.
        longestGapWithoutPaint =
            std::max(longestGapWithoutPaint, gap - (paints.total - paintAtLastTick));
        paintAtLastTick = paints.total;
        lastTick = now;
        if (shown < 0 && window.currentCapture() != nullptr)
            shown = now;
        if (!window.isLoading()) {
            finished = now;
            QApplication::quit();
        }
    });

    children = processSeconds(RUSAGE_CHILDREN);
    const double self = processSeconds(RUSAGE_SELF);
    clock.start();
    ticks.start();
    window.loadCapture(QString::fromStdString(file.path));
    QApplication::exec();
    const double loadCpu = processSeconds(RUSAGE_SELF) - self;
    const double dissectorCpu = processSeconds(RUSAGE_CHILDREN) - children;

    const cCapture* capture = window.currentCapture();
    std::size_t summarised = 0;
    for (std::size_t i = 0; capture && i < capture->frames().count(); ++i)
        summarised += capture->frames().get(i)->summary().empty() ? 0 : 1;
    std::printf("capture: %ld packets, %zu frames (%zu with summaries), %zu hosts, %zu "
                "connexions\n",
                packets, capture ? capture->frames().count() : 0, summarised,
                capture ? capture->hosts().count() : 0,
                capture ? capture->connexions().count() : 0);
    std::printf("references: --hosts %.3f s, tshark -r %.3f s (cpu %.2f s)\n", hosts, bare,
                bareCpu);
    std::printf("views shown after %.3f s: %.2fx --hosts (target 2x)\n", shown, shown / hosts);
    std::printf("whole load with summaries %.3f s: %.3fx tshark -r (target 1.05x); cpu: the "
                "dissector %.2f s, the program %.2f s\n",
                finished, finished / bare, dissectorCpu, loadCpu);
    std::printf("longest the event loop did not run: %.0f ms, circle painting aside (target "
                "100 ms)\n",
                longestGapWithoutPaint * 1000);
    std::printf("longest the event loop did not run, circle painting included: %.0f ms, ending "
                "%.3f s after the start; longest circle paint %.0f ms (%d paints)\n",
                longestGap * 1000, longestGapAt, paints.longest * 1000, paints.count);
    std::printf("most processor time the GUI thread used between two ticks: %.0f ms\n",
                longestBusy * 1000);
    return 0;
}
