// The circle control's paint on a 1000 x 700 control, for a small and a large capture. The cost
// of a paint without hosts (white surface and ring) is the reference measured in the same run;
// what a capture adds over it, divided by its connexions, must stay about the same from 100 to
// 10,000 connexions: the paint is linear in the connexions, two lookups by address each.
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "model/uTrace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace vastrel;

namespace {

using Clock = std::chrono::steady_clock;

// A capture of `hosts` hosts and `connexions` distinct random pairs of them, a frame each,
// built in memory.
std::unique_ptr<cCapture> randomCapture(int hosts, int connexions) {
    auto capture = std::make_unique<cCapture>("bench");
    const ipv4 first = 0x0A000001;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, hosts - 1);
    std::set<std::pair<int, int>> pairs;
    // Every host first, so that all of them are on the circle.
    for (int index = 0; index < hosts; ++index)
        pairs.insert({index, (index + 1) % hosts});
    while (static_cast<int>(pairs.size()) < connexions) {
        const int a = pick(random);
        const int b = pick(random);
        if (a != b && !pairs.contains({b, a}))
            pairs.insert({a, b});
    }
    std::int32_t number = 0;
    for (const auto& [a, b] : pairs) {
        cFrame frame;
        frame.number = ++number;
        frame.setSource(first + static_cast<ipv4>(a), 1000);
        frame.setDestination(first + static_cast<ipv4>(b), 80);
        capture->appendFrame(std::move(frame));
    }
    capture->indexFrames();
    return capture;
}

// Processor time of this process in ns: other work on the machine does not count.
double cpuNs() {
    return static_cast<double>(std::clock()) * 1e9 / CLOCKS_PER_SEC;
}

// Paints in batches of at least 50 ms of processor time, for at least 5 batches and 2 seconds;
// the ns per paint of the fastest batch.
double nsPerPaint(TCircleDrawingControl& control) {
    control.repaint(); // warm up
    double best = 1e300;
    const auto start = Clock::now();
    for (int batches = 0; batches < 5 || Clock::now() - start < std::chrono::seconds(2);
         ++batches) {
        int paints = 0;
        const double before = cpuNs();
        double spent = 0;
        while (spent < 50e6) {
            control.repaint();
            ++paints;
            spent = cpuNs() - before;
        }
        best = std::min(best, spent / paints);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // No display is needed to paint.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The connexions' destruction lines are not what is measured.
    std::FILE* const discard = std::fopen("/dev/null", "w");
    if (discard != nullptr)
        setTraceOutput(discard);
    QApplication application(argc, argv);

    TCircleDrawingControl control;
    control.resize(1000, 700);
    control.show();
    QElapsedTimer exposing;
    exposing.start();
    while (!control.windowHandle()->isExposed() && exposing.elapsed() < 5000)
        QApplication::processEvents();

    std::unique_ptr<cCapture> empty = randomCapture(0, 0);
    control.setCapture(empty.get());
    const double reference = nsPerPaint(control);
    std::printf("paint of a %d x %d control\n", control.width(), control.height());
    std::printf("  no hosts (reference):              %10.0f ns/paint\n", reference);

    const struct {
        int hosts;
        int connexions;
    } cases[] = {{20, 100}, {2000, 10000}};
    double perConnexion[2] = {};
    for (int index = 0; index < 2; ++index) {
        const std::unique_ptr<cCapture> capture =
            randomCapture(cases[index].hosts, cases[index].connexions);
        control.setCapture(capture.get());
        const double paint = nsPerPaint(control);
        perConnexion[index] = (paint - reference) / cases[index].connexions;
        std::printf("  %4d hosts, %5d connexions:       %10.0f ns/paint  %7.1f ns/connexion "
                    "over the reference\n",
                    cases[index].hosts, cases[index].connexions, paint, perConnexion[index]);
        control.setCapture(nullptr);
    }
    // Close to 1 when the paint grows in proportion to the connexions.
    std::printf("ns per connexion, 10000 connexions over 100: %5.2f\n",
                perConnexion[1] / perConnexion[0]);

    control.setCapture(nullptr);
    empty.reset();
    setTraceOutput(nullptr);
    if (discard != nullptr)
        std::fclose(discard);
    return 0;
}
