// Building the window's views of a capture of a million frames (what the load command does
// after indexing: grid reset, host list, tree, circle), against loading and indexing the same
// capture in the same run. No dissector runs: its time would hide both. Then deleting the
// busiest host in the window and undoing it, against each other and against the capture's own
// removal and restore of that host.
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "capture/uRemoval.h"
#include "circle/UCircleDrawing.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeView>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// 1,000,000 TCP and UDP packets in 50,000 flows over 2,000 hosts, host 0 serving a quarter of
// the flows, and one pair of hosts under a port scan of 20,000 ports.
void writeCapture(const std::string& path) {
    struct Flow {
        ipv4 client, server;
        std::uint16_t clientPort, serverPort;
        bool tcp;
    };
    std::mt19937 random(7);
    const ipv4 base = 0x0A000001; // 10.0.0.1
    const std::uint16_t serverPorts[] = {80, 443, 22, 25, 53};
    std::vector<Flow> flows(50000);
    for (Flow& flow : flows) {
        const std::uint32_t client = random() % 2000;
        std::uint32_t server = random() % 4 == 0 ? 0 : random() % 2000;
        if (server == client)
            server = (server + 1) % 2000;
        flow.client = base + client;
        flow.server = base + server;
        flow.clientPort = static_cast<std::uint16_t>(1024 + random() % 30000);
        flow.serverPort = serverPorts[random() % std::size(serverPorts)];
        flow.tcp = flow.serverPort != 53;
    }
    cFastWriter writer(path);
    const ipv4 scanner = 0xC0A80001;
    const ipv4 target = 0xC0A80002;
    for (int i = 0; i < 960000; ++i) {
        if (i % 24 == 0) {
            const auto port = static_cast<std::uint16_t>(1 + i / 24);
            writer.packet(true, scanner, 40000, target, port, 0);
            continue;
        }
        const Flow& flow = flows[random() % flows.size()];
        if (random() % 2)
            writer.packet(flow.tcp, flow.client, flow.clientPort, flow.server, flow.serverPort,
                          dataSize(random));
        else
            writer.packet(flow.tcp, flow.server, flow.serverPort, flow.client, flow.clientPort,
                          dataSize(random));
    }
    for (int i = 0; i < 40000; ++i)
        writer.packet(true, scanner, 40000, target, static_cast<std::uint16_t>(40001 + i % 20000),
                      0);
}

struct cTemporaryFile {
    std::string path;
    ~cTemporaryFile() { std::filesystem::remove(path); }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Trace lines of freeing a capture would only measure the terminal.
    std::FILE* const nowhere = std::fopen("/dev/null", "w");
    const cThreadTraceOutput discarded(nowhere);

    const cTemporaryFile file{(std::filesystem::temp_directory_path() /
                               ("bench_views_" + std::to_string(::getpid()) + ".pcap"))
                                  .string()};
    writeCapture(file.path);

    // The circle's tab in front, as after start-up, so that its painting is real.
    TFormMainWindows window;
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("MainPageControl"));
    window.show();
    QApplication::processEvents();

    // Loading as the load command does, without the dissector.
    const auto loadStart = Clock::now();
    auto capture = std::make_unique<cCapture>(file.path);
    capture->loadFrames();
    capture->indexFrames();
    const double load = secondsSince(loadStart);
    const std::size_t frames = capture->frames().count();
    const std::size_t connexions = capture->connexions().count();
    const std::size_t hosts = capture->hosts().count();
    const cHost* const busiest = capture->findHost(0x0A000001);

    const auto viewsStart = Clock::now();
    window.showCapture(std::move(capture));
    const double views = secondsSince(viewsStart);

    // The same steps again, one by one, to tell where the time goes.
    auto timed = [](auto&& step) {
        const auto start = Clock::now();
        step();
        return secondsSince(start);
    };
    TCircleDrawingControl* circle = window.circleControl();
    const cCapture* const shownCapture = circle->capture();
    const double gridReset = timed([&] { window.resetStrGridCircle(); });
    const double circleCapture = timed([&] { circle->setCapture(shownCapture); });
    const double listBox = timed([&] { window.buildListBox(); });
    const double treeView = timed([&] { window.buildTreeView(); });
    const double circlePaint = timed([&] { circle->paint(); });

    // What the user then waits for: the tree tab drawn.
    const auto shownStart = Clock::now();
    pages->setCurrentIndex(1);
    window.repaint();
    QApplication::processEvents();
    const double shown = secondsSince(shownStart);

    // A second rebuild, as after a rename.
    const auto rebuildStart = Clock::now();
    window.buildTreeView();
    QApplication::processEvents();
    const double rebuild = secondsSince(rebuildStart);

    // Choosing the busiest host fills the grid from a walk of every frame.
    const auto gridStart = Clock::now();
    window.updateFromCircle(busiest);
    const double grid = secondsSince(gridStart);
    const std::size_t busiestFrames = window.shownFrames().size();

    // The port scan's connexion: its sessions listed and drawn, then all its frames chosen.
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("TreeCapture"));
    const QAbstractItemModel& model = *tree->model();
    QModelIndex scan;
    for (int row = 0; row < model.rowCount() && !scan.isValid(); ++row)
        if (model.index(row, 0).data().toString().contains(QStringLiteral("192.168.0.1")))
            scan = model.index(row, 0);
    const auto expandStart = Clock::now();
    tree->expand(scan);
    tree->scrollTo(scan, QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const double expand = secondsSince(expandStart);
    const int scanSessions = model.rowCount(scan);
    tree->selectionModel()->select(scan, QItemSelectionModel::ClearAndSelect);
    const auto clickStart = Clock::now();
    window.TreeCaptureClick();
    const double click = secondsSince(clickStart);
    const std::size_t scanFrames = window.shownFrames().size();

    // Delete and undo as the window does them, views rebuilt; the deletion done again by redo.
    // Taken in turns, the best of each: other work on the machine weighs on both alike.
    window.circleControl()->selectHost(busiest);
    window.deleteHost();
    window.MenuAnnulerClick();
    double windowDelete = 1e9, windowUndo = 1e9;
    for (int run = 0; run < 3; ++run) {
        windowDelete = std::min(windowDelete, timed([&] { window.MenuRetablirClick(); }));
        windowUndo = std::min(windowUndo, timed([&] { window.MenuAnnulerClick(); }));
    }
    const bool restored = window.currentCapture()->frames().count() == frames;
    // The same host taken out of a capture of its own and put back, without any view.
    auto bare = std::make_unique<cCapture>(file.path);
    bare->loadFrames();
    bare->indexFrames();
    double captureRemove = 1e9, captureRestore = 1e9;
    std::size_t removedFrames = 0;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<cRemoval> removal;
        captureRemove =
            std::min(captureRemove, timed([&] { removal = bare->removeHost(0x0A000001); }));
        removedFrames = removal->frameCount();
        captureRestore =
            std::min(captureRestore, timed([&] { bare->restore(std::move(removal)); }));
    }

    std::fprintf(stderr, "capture: %zu frames, %zu hosts, %zu connexions\n", frames, hosts,
                 connexions);
    std::fprintf(stderr, "%-46s %8.3f s\n", "load (loadFrames + indexFrames)", load);
    auto report = [load](const std::string& what, double seconds) {
        std::fprintf(stderr, "%-46s %8.3f s  %.4f of the load\n", what.c_str(), seconds,
                     seconds / load);
    };
    report("views after the load", views);
    report("  grid reset", gridReset);
    report("  circle setCapture", circleCapture);
    report("  buildListBox", listBox);
    report("  buildTreeView", treeView);
    report("  circle paint", circlePaint);
    report("first drawing of the tree tab", shown);
    report("tree rebuilt and drawn again", rebuild);
    report("grid of the busiest host (" + std::to_string(busiestFrames) + " frames)", grid);
    report("scan connexion expanded (" + std::to_string(scanSessions) + " sessions)", expand);
    report("scan connexion clicked (" + std::to_string(scanFrames) + " frames)", click);
    std::fprintf(stderr, "busiest host: %zu of %zu frames; removal %.3f s, restore %.3f s\n",
                 removedFrames, frames, captureRemove, captureRestore);
    if (!restored) {
        std::fprintf(stderr, "undo in the window did not bring every frame back\n");
        return 1;
    }
    auto row = [](const char* what, double measured, const char* reference, double against,
                  const char* target) {
        std::printf("row\t%s\t%.3f s\t%s %.3f s\t%.2f\t%s\n", what, measured, reference, against,
                    measured / against, target);
    };
    row("undo a deletion in the window (1/4 of 1M frames)", windowUndo, "window delete",
        windowDelete, "1");
    row("  window undo against the capture's restore", windowUndo, "restore", captureRestore, "");
    row("  window delete against the capture's removal", windowDelete, "removal", captureRemove,
        "");

    // The host list of 100,000 host pairs filled again, as a filter, a deletion or an undo
    // does, against a list of the toolkit's own taking the same names at once; both drawn.
    const cTemporaryFile pairsFile{(std::filesystem::temp_directory_path() /
                                    ("bench_views_pairs_" + std::to_string(::getpid()) + ".pcap"))
                                       .string()};
    writeHostPairs(pairsFile.path);
    auto pairs = std::make_unique<cCapture>(pairsFile.path);
    pairs->loadFrames();
    pairs->indexFrames();
    QStringList names;
    for (std::size_t index = 0; index < pairs->hosts().count(); ++index)
        names.push_back(QString::fromStdString(pairs->hosts().get(index)->name()));
    pages->setCurrentIndex(0);
    window.showCapture(std::move(pairs));
    QApplication::processEvents();
    auto* const hostList = window.findChild<QListView*>(QStringLiteral("HostsListBox"));
    QListWidget plain;
    plain.resize(hostList->size());
    plain.show();
    QApplication::processEvents();
    double listRefill = 1e9, plainRefill = 1e9;
    for (int run = 0; run < 3; ++run) {
        listRefill = std::min(listRefill, timed([&] {
                                  window.buildListBox();
                                  QApplication::processEvents();
                              }));
        plainRefill = std::min(plainRefill, timed([&] {
                                   plain.clear();
                                   plain.addItems(names);
                                   QApplication::processEvents();
                               }));
    }
    std::fprintf(stderr, "host list: %d of %lld names\n", hostList->model()->rowCount(),
                 static_cast<long long>(names.size()));
    row("host list of 100,000 pairs filled again", listRefill, "QListWidget::addItems", plainRefill,
        "");
    return 0;
}
