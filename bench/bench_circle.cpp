// The circle on 100,000 host pairs (the capture bench/report cleans), on a 1000 x 700 control.
// A full picture (lines, hosts, labels) is measured against a bare QPainter::drawLines of the
// same segments into an image of the same size, in the same run. What the window's thread
// spends on a selection change, a tab switch and a drag step is measured against the 30 ms a
// user does not notice: the pictures themselves are drawn on the control's own thread. Grouping
// the hosts by block and drawing them is measured against the picture's 100 ms.
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "circle/UCircleRenderer.h"
#include "circle/uCircleScene.h"
#include "circle/uCircleWorker.h"
#include "model/uConnexions.h"
#include "model/uTrace.h"
#include "uBenchCaptures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <boost/sort/spreadsort/integer_sort.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// The best time in ms of at least `runs` runs and one second.
double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e300;
    const auto start = Clock::now();
    for (int run = 0; run < runs || Clock::now() - start < std::chrono::seconds(1); ++run) {
        const auto before = Clock::now();
        work();
        best = std::min(best, secondsSince(before) * 1000);
    }
    return best;
}

// The worst time in ms of the runs: what the user waits for at most.
double worstMs(int runs, const std::function<void(int)>& work) {
    double worst = 0;
    for (int run = 0; run < runs; ++run) {
        const auto before = Clock::now();
        work(run);
        worst = std::max(worst, secondsSince(before) * 1000);
    }
    return worst;
}

void waitForPicture(TCircleDrawingControl& control) {
    QElapsedTimer waiting;
    waiting.start();
    while (!control.pictureIsCurrent() && waiting.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One row of bench/report's table, fields separated by tabs: what, measured, reference, ratio,
// target ratio.
void row(const char* what, double ms, const char* reference, double referenceMs, double target) {
    std::printf("row\t%s\t%.1f ms\t%s %.1f ms\t%.2f\t%.1f\n", what, ms, reference, referenceMs,
                ms / referenceMs, target);
}

} // namespace

int main(int argc, char** argv) {
    // No display is needed to paint.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::FILE* const discard = std::fopen("/dev/null", "w");
    std::optional<cThreadTraceOutput> discarded;
    discarded.emplace(discard);
    QApplication application(argc, argv);

    const std::string path = std::filesystem::temp_directory_path() /
                             ("vastrel-bench-circle-" + std::to_string(::getpid()) + ".pcap");
    writeHostPairs(path);
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    capture->indexFrames();
    std::filesystem::remove(path);
    std::printf("circle of %zu hosts and %zu connexions on a 1000 x 700 control\n",
                capture->hosts().count(), capture->connexions().count());

    // A full picture against drawLines of the same segments into the same image.
    const QSize size(1000, 700);
    TCircleFrame frame = initialFrame(*capture, size, QApplication::font(), 96);
    QVector<QLine> segments;
    for (const cCircleScene::Line& line : frame.scene->lines()) {
        const cHostPlace& a = (*frame.places)[line.a];
        const cHostPlace& b = (*frame.places)[line.b];
        segments.append(QLine(a.x, a.y, b.x, b.y));
    }
    QImage image(size, QImage::Format_RGB32);
    const double drawLines = bestMs(5, [&] {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawLines(segments);
    });
    cCircleWorker helper;
    TCircleRenderer renderer(helper);
    const double fullPaint = bestMs(5, [&] {
        ++frame.backgroundKey; // nothing kept from the picture before
        renderer.render(frame);
    });
    row("circle picture, 100,000 connexions", fullPaint, "drawLines", drawLines, 3);
    row("circle picture, 100,000 connexions", fullPaint, "budget", 100, 1);

    // A scene sorts its lines' ends by address by hand: against boost's integer sort, on the
    // same keys.
    std::vector<std::uint64_t> ends;
    for (std::size_t index = 0; index < capture->connexions().count(); ++index) {
        const cConnexion& connexion = *capture->connexions().get(index);
        ends.push_back(std::uint64_t{connexion.addressA} << 32 | (2 * index));
        ends.push_back(std::uint64_t{connexion.addressB} << 32 | (2 * index + 1));
    }
    std::vector<std::uint64_t> keys;
    const double byHand = bestMs(20, [&] {
        keys = ends;
        sortByUpperHalf(keys);
    });
    const double byBoost = bestMs(20, [&] {
        keys = ends;
        boost::sort::spreadsort::integer_sort(keys.begin(), keys.end());
    });
    row("scene's 200,000 line ends sorted by address", byHand, "boost integer_sort", byBoost, 1);

    // The window's thread, on the control in a tab of that size.
    QTabWidget tabs;
    auto* control = new TCircleDrawingControl;
    tabs.addTab(control, QStringLiteral("Cercle"));
    tabs.addTab(new QWidget, QStringLiteral("Treeview"));
    tabs.show();
    tabs.resize(tabs.size() + size - control->size());
    QElapsedTimer exposing;
    exposing.start();
    while ((control->size() != size || !tabs.windowHandle()->isExposed()) &&
           exposing.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (control->size() != size)
        std::fprintf(stderr, "bench_circle: the control is %d x %d\n", control->width(),
                     control->height());
    control->setCapture(capture.get());
    control->repaint();
    waitForPicture(*control);

    const cHostsList& hosts = capture->hosts();
    const double selection = worstMs(20, [&](int run) {
        control->selectHost(hosts.get(static_cast<std::size_t>(run) * 4999 % hosts.count()));
        control->repaint();
    });
    waitForPicture(*control);
    const double tabSwitch = worstMs(10, [&](int) {
        tabs.setCurrentIndex(1);
        tabs.setCurrentIndex(0);
        control->repaint();
    });
    waitForPicture(*control);
    // A server in the thick of its clients, dragged along the ellipse in steps.
    const cGraphHost* const server = control->graphHosts().lookup(0xAC100001);
    const QPointF from(server->x(), server->y());
    QMouseEvent press(QEvent::MouseButtonPress, from, control->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
    if (control->selectedHost() == nullptr || !control->dragging() || !control->isVisible())
        std::fprintf(stderr, "bench_circle: the press took no host to drag\n");
    const double dragStep = worstMs(20, [&](int run) {
        const QPointF to(500 + 400 * (run % 2 ? 1 : -1), 350 - 10 * run);
        QMouseEvent move(QEvent::MouseMove, to, control->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(control, &move);
        QApplication::processEvents();
    });
    QMouseEvent release(QEvent::MouseButtonRelease, from, control->mapToGlobal(from),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &release);
    waitForPicture(*control);

    // Grouped by /24, the hosts read as a few hundred nodes: grouping them and drawing the
    // picture, from a circle of every host, the best of several runs.
    double grouping = 1e300;
    for (int run = 0; run < 5; ++run) {
        control->setGrouping(0);
        const auto before = Clock::now();
        control->setGrouping(24);
        control->repaint();
        waitForPicture(*control);
        grouping = std::min(grouping, secondsSince(before) * 1000);
    }
    std::printf("grouped by /24: %zu nodes, %zu lines\n", control->scene()->hosts().size(),
                control->scene()->lines().size());
    control->setGrouping(0);

    // The window's thread, the worst of the runs.
    row("circle selection change, window's thread", selection, "budget", 30, 1);
    row("circle tab switch, window's thread", tabSwitch, "budget", 30, 1);
    row("circle drag step, window's thread", dragStep, "budget", 30, 1);
    row("group 100,000 hosts by /24 and draw", grouping, "budget", 100, 1);

    control->setCapture(nullptr);
    capture.reset();
    discarded.reset();
    if (discard != nullptr)
        std::fclose(discard);
    return 0;
}
