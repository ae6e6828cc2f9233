// Loading a capture of a million packets in the window, in the background, against the program
// listing the same capture's hosts (load and index, no dissector) and the bare dissector on the
// same file, all in the same run. A timer that should tick every 10 ms tells how long the event
// loop went without running; the circle control's paints are timed apart.
//
// The machine's speed drifts over a run of this length (the dissector alone moves by half from
// one minute to the next), so the references and the load are measured in turns, round after
// round, each right after the same untimed run (see settle), and best is compared to best; the
// stalls are the worst of all rounds. The machine's own stalls are measured too: an idle event
// loop beside the bare dissector, and one while every processor is kept busy, as a load keeps
// both busy while it reads its file.
//
// Usage: bench_load [packets (1000000)] [rounds (2)]
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Runs an event loop with nothing to do but a timer ticking every 10 ms, as in the loads, until
// `done` says so, and returns the longest it went without running: the machine's own stalls.
double idleLoopGap(const std::function<bool()>& done) {
    double longest = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, static_cast<double>(now - lastTick) / 1e9);
        lastTick = now;
        if (done())
            loop.quit();
    });
    ticks.start();
    loop.exec();
    return longest;
}

// The same while every processor is kept busy by a thread of its own, as the worker and the
// dissector keep both busy while a load reads its file.
double busyMachineGap(double seconds) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&stop] {
            volatile std::uint64_t spins = 0;
            while (!stop.load(std::memory_order_relaxed))
                spins = spins + 1;
        });
    const auto start = Clock::now();
    const double gap = idleLoopGap([&] { return secondsSince(start) >= seconds; });
    stop = true;
    for (std::thread& spinner : spinners)
        spinner.join();
    return gap;
}

// Runs a program with its output to the null device and returns its wall time. With `idleGap`,
// an idle event loop runs meanwhile and its longest gap goes there (see idleLoopGap).
double timedRun(std::vector<std::string> words, double* idleGap = nullptr) {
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
    std::atomic<bool> ended = false;
    double took = 0;
    std::thread waiter([&] {
        int status = 0;
        waitpid(pid, &status, 0);
        took = secondsSince(start);
        ended = true;
    });
    if (idleGap != nullptr)
        *idleGap = std::max(*idleGap, idleLoopGap([&ended] { return ended.load(); }));
    waiter.join();
    return took;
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

// One load in a window of its own, from the start to the last summary.
struct cLoadRun {
    double shown = -1;
    double finished = -1;
    double longestGap = 0;
    double longestGapAt = 0;
    double longestGapWithoutPaint = 0;
    double longestBusy = 0;
    double longestBusyAt = 0;
    double longestPaint = 0;
    int paints = 0;
    double loadCpu = 0;
    double dissectorCpu = 0;
    std::size_t frames = 0;
    std::size_t summarised = 0;
    std::size_t hosts = 0;
    std::size_t connexions = 0;
    // How long stopping the load took, when it was stopped as soon as the views showed.
    double cancel = -1;
};

// A load from start to end, or to a stop as soon as the views show when `cancelWhenShown`.
cLoadRun loadInWindow(const std::string& path, bool cancelWhenShown = false) {
    cLoadRun run;
    TFormMainWindows window;
    window.show();
    TPaintTimer paints;
    window.circleControl()->installEventFilter(&paints);
    QApplication::processEvents();

    // Every tick notes how long the loop went without running since the one before, and what
    // the load has reached.
    QElapsedTimer clock;
    double lastTick = 0;
    // The most processor time the GUI thread used between two ticks: what the loop was kept
    // from running by work of its own, however loaded the machine is.
    double lastBusy = threadSeconds();
    double paintAtLastTick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double gap = now - lastTick;
        const double busy = threadSeconds();
        if (busy - lastBusy > run.longestBusy) {
            run.longestBusy = busy - lastBusy;
            run.longestBusyAt = now;
        }
        lastBusy = busy;
        if (gap > run.longestGap)
            run.longestGapAt = now;
        run.longestGap = std::max(run.longestGap, gap);
        // A gap in which the circle painted counts without the paint's time.
        run.longestGapWithoutPaint =
            std::max(run.longestGapWithoutPaint, gap - (paints.total - paintAtLastTick));
        paintAtLastTick = paints.total;
        lastTick = now;
        if (run.shown < 0 && window.currentCapture() != nullptr) {
            run.shown = now;
            if (cancelWhenShown) {
                QElapsedTimer stopping;
                stopping.start();
                window.cancelLoad();
                run.cancel = static_cast<double>(stopping.nsecsElapsed()) / 1e9;
            }
        }
        if (!window.isLoading()) {
            run.finished = now;
            QApplication::quit();
        }
    });

    const double children = processSeconds(RUSAGE_CHILDREN);
    const double self = processSeconds(RUSAGE_SELF);
    clock.start();
    ticks.start();
    window.loadCapture(QString::fromStdString(path));
    QApplication::exec();
    run.loadCpu = processSeconds(RUSAGE_SELF) - self;
    run.dissectorCpu = processSeconds(RUSAGE_CHILDREN) - children;
    run.longestPaint = paints.longest;
    run.paints = paints.count;

    if (const cCapture* const capture = window.currentCapture()) {
        run.frames = capture->frames().count();
        for (std::size_t i = 0; i < run.frames; ++i)
            run.summarised += capture->frames().get(i)->summary().empty() ? 0 : 1;
        run.hosts = capture->hosts().count();
        run.connexions = capture->connexions().count();
    }
    return run;
}

struct cTemporaryFile {
    std::string path;
    ~cTemporaryFile() { std::filesystem::remove(path); }
};

} // namespace

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    // Trace lines would only measure the terminal.
    const cThreadTraceOutput discarded(std::fopen("/dev/null", "w"));

    const cTemporaryFile file{(std::filesystem::temp_directory_path() /
                               ("bench_load_" + std::to_string(::getpid()) + ".pcap"))
                                  .string()};
    writeMesh(file.path, packets);
    const std::string dissector = std::string(defaultTsharkDirectory) + std::string(tsharkFileName);

    // In each round the references, the program's host listing and the bare dissector, then
    // the load.
    double hosts = 1e300;
    double bare = 1e300;
    double bareCpu = 0;
    double idleGap = 0;
    std::vector<cLoadRun> runs;
    // Memory the system has left unused for a few seconds may have gone back to a virtual
    // machine's host, and faulting it in again costs several times what memory freed a moment
    // ago does (`--hosts` on this file took 1.8-2.3 s after a pause and 0.5 s right after another
    // run on one such machine). So each timed run comes right after the same untimed one, which
    // leaves the file's worth of memory just freed.
    const auto settle = [&file] { timedRun({VASTREL_BINARY, "--hosts", file.path}); };
    for (int round = 0; round < rounds; ++round) {
        settle();
        const double listed = timedRun({VASTREL_BINARY, "--hosts", file.path});
        settle();
        const double children = processSeconds(RUSAGE_CHILDREN);
        const double alone = timedRun({dissector, "-r", file.path}, &idleGap);
        const double aloneCpu = processSeconds(RUSAGE_CHILDREN) - children;
        settle();
        runs.push_back(loadInWindow(file.path));
        const cLoadRun& run = runs.back();
        std::printf("round %d: --hosts %.3f s, tshark -r %.3f s; views shown after %.3f s, whole "
                    "load %.3f s, longest stall %.0f ms\n",
                    round + 1, listed, alone, run.shown, run.finished,
                    run.longestGapWithoutPaint * 1000);
        hosts = std::min(hosts, listed);
        if (alone < bare) {
            bare = alone;
            bareCpu = aloneCpu;
        }
    }
    const auto best = [&runs](double cLoadRun::*what) {
        double value = 1e300;
        for (const cLoadRun& run : runs)
            value = std::min(value, run.*what);
        return value;
    };
    // The run with the longest stall stands for the stalls.
    const cLoadRun& worst =
        *std::max_element(runs.begin(), runs.end(), [](const cLoadRun& a, const cLoadRun& b) {
            return a.longestGapWithoutPaint < b.longestGapWithoutPaint;
        });
    const cLoadRun& fastest =
        *std::min_element(runs.begin(), runs.end(), [](const cLoadRun& a, const cLoadRun& b) {
            return a.finished < b.finished;
        });
    const double shown = best(&cLoadRun::shown);
    const double finished = best(&cLoadRun::finished);
    const cLoadRun& busiest =
        *std::max_element(runs.begin(), runs.end(), [](const cLoadRun& a, const cLoadRun& b) {
            return a.longestBusy < b.longestBusy;
        });
    double longestGap = 0;
    double longestGapAt = 0;
    for (const cLoadRun& run : runs) {
        if (run.longestGap > longestGap) {
            longestGap = run.longestGap;
            longestGapAt = run.longestGapAt;
        }
    }

    std::printf("capture: %ld packets, %zu frames (%zu with summaries), %zu hosts, %zu "
                "connexions\n",
                packets, fastest.frames, fastest.summarised, fastest.hosts, fastest.connexions);
    std::printf("references: --hosts %.3f s, tshark -r %.3f s (cpu %.2f s), best of %d rounds "
                "taken in turns with the loads\n",
                hosts, bare, bareCpu, rounds);
    std::printf("views shown after %.3f s: %.2fx --hosts (target 2x)\n", shown, shown / hosts);
    std::printf("whole load with summaries %.3f s: %.3fx tshark -r (target 1.05x); cpu: the "
                "dissector %.2f s, the program %.2f s\n",
                finished, finished / bare, fastest.dissectorCpu, fastest.loadCpu);
    std::printf("longest the event loop did not run: %.0f ms, circle painting aside (target "
                "100 ms)\n",
                worst.longestGapWithoutPaint * 1000);
    std::printf("longest the event loop did not run, circle painting included: %.0f ms, ending "
                "%.3f s after the start; longest circle paint %.0f ms (%d paints)\n",
                longestGap * 1000, longestGapAt, worst.longestPaint * 1000, worst.paints);
    std::printf("most processor time the GUI thread used between two ticks: %.0f ms, ending %.3f s "
                "after the start of a load whose views showed after %.3f s\n",
                busiest.longestBusy * 1000, busiest.longestBusyAt, busiest.shown);
    std::printf("longest an idle event loop did not run beside tshark -r alone: %.0f ms (the "
                "machine's own stalls)\n",
                idleGap * 1000);
    std::printf("longest an idle event loop did not run with every processor kept busy: %.0f ms "
                "over 10 s\n",
                busyMachineGap(10) * 1000);
    // The views show before the sessions are made: a stop then comes while they are.
    const cLoadRun stopped = loadInWindow(file.path, true);
    std::printf("a stop as soon as the views show took %.1f ms; longest stall of that load %.0f "
                "ms\n",
                stopped.cancel * 1000, stopped.longestGapWithoutPaint * 1000);
    return 0;
}
