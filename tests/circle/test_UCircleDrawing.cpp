#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "circle/UCirclePictureFile.h"
#include "circle/UCircleRenderer.h"
#include "circle/UClassicCircle.h"
#include "circle/uCircleWorker.h"
#include "circle/uPngEncoder.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <latch>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vastrel;
using namespace vastrel::test;

namespace {

const QRgb white = qRgb(255, 255, 255);
const QRgb black = qRgb(0, 0, 0);
const QRgb red = qRgb(255, 0, 0);

// A capture of the given address pairs, one TCP packet each, loaded and indexed; the dissector's
// summaries are not needed here.
std::unique_ptr<cCapture> loadPairs(const std::string& path,
                                    const std::vector<std::pair<const char*, const char*>>& pairs) {
    std::vector<Record> records;
    for (const auto& [a, b] : pairs)
        records.push_back({tcpPacket(ip(a), 1000, ip(b), 80, 0)});
    if (pairs.empty())
        records.push_back({arpPacket()});
    if (!writePcap(path, records))
        return nullptr;
    const TraceCapture quiet;
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    capture->indexFrames();
    return capture;
}

// A capture built in memory: hosts 10.0.0.1 on, host i talking with host i + step for each
// step, a frame per pair.
std::unique_ptr<cCapture> meshCapture(int hosts, std::initializer_list<int> steps) {
    auto capture = std::make_unique<cCapture>("mesh");
    std::int32_t number = 0;
    for (const int step : steps)
        for (int index = 0; index < hosts; ++index) {
            cFrame frame;
            frame.number = ++number;
            frame.setSource(ip("10.0.0.1") + static_cast<ipv4>(index), 1000);
            frame.setDestination(ip("10.0.0.1") + static_cast<ipv4>((index + step) % hosts), 80);
            capture->appendFrame(std::move(frame));
        }
    const TraceCapture quiet;
    capture->indexFrames();
    return capture;
}

int countColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

QImage picture(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the colour is at the point or at one of the pixels just above or below it, where a
// line's rasterisation may put it.
bool lineHas(const QImage& image, QPoint point, QRgb colour) {
    for (int dy = -1; dy <= 1; ++dy)
        if (image.pixel(point + QPoint(0, dy)) == colour)
            return true;
    return false;
}

// The smallest rectangle holding every pixel that differs between the images.
QRect differences(const QImage& one, const QImage& other) {
    QRect found;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != other.pixel(x, y))
                found |= QRect(x, y, 1, 1);
    return found;
}

// Counts the control's paint events: a repaint asked for at once shows up here before the
// handler that asked returns.
class TPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// Four hosts 10.0.0.1 to 10.0.0.4 on a 300 x 200 control, at the left end (50, 100), the bottom
// (150, 150), the right end (250, 100) and the top (150, 50) of the ellipse; the connexions,
// in list order: 1-3 across the middle, then the ring 1-2, 2-3, 3-4, 4-1.
class TestCircleDrawing : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void paintsRingOnlyWithoutHosts_data();
    void paintsRingOnlyWithoutHosts();
    void paintsHostsAndLines();
    void labelsAboveOrBelowTheMiddleLine_data();
    void labelsAboveOrBelowTheMiddleLine();

    void leftPressSelectsHost();
    void pressAwayFromHostsClearsSelection();
    void otherButtonsSelectNothing();
    void clickSelectsFirstConnexionInReach_data();
    void clickSelectsFirstConnexionInReach();
    void clickAwayClearsConnexionWithoutRepaint();

    void dragMovesHostAlongEllipse();
    void pressAndReleaseInPlaceProjectsTheHost();
    void rightReleaseEndsLeftDrag();

    void newCaptureClearsSelections();
    void selectHostMarksWithoutTelling();
    void placeAllFromAnglesFollowsTheSize();

    void smallControlsPaintAndTakeClicks_data();
    void smallControlsPaintAndTakeClicks();

    void selectedHostStaysRedAmongManyHosts_data();
    void selectedHostStaysRedAmongManyHosts();
    void zoomFollowsPressesAndPans();
    void filterDimsTheOtherHosts();
    void ctrlPressAddsAndTakesAwayMarkedHosts();
    void lineClickTellsItsConnexion();
    void selectedHostsLinesAreRedInEveryPicture();
    void arrowKeysMoveTheSelectionAlongTheEllipse();
    void picturesAreDrawnAtThePixelRatio();
    void densePicturesAreDrawnAtThePixelRatio();
    void tooltipsNameHostsAndLines();
    void denseLinesShadeAsCountedOneByOne_data();
    void denseLinesShadeAsCountedOneByOne();
    void picturesOfPreparedRenderersAndFilesMatch_data();
    void picturesOfPreparedRenderersAndFilesMatch();
    void pngFilesHoldTheirPixels_data();
    void pngFilesHoldTheirPixels();
    void pngOfNoPixelsTellsWhy();
    void svgFilesShadeAsTheWindow();
    void groupsStandForTheirHostsAndOpen();
    void groupedHostsLeaveAndComeBack();

private:
    const cGraphHost* graphHost(const char* address) {
        return circle->graphHosts().lookup(ip(address));
    }
    const cHost* host(const char* address) { return capture->findHost(ip(address)); }
    // The control's picture; the paint that takes it is not counted.
    QImage shot() {
        const int paints = counter.paints;
        const QImage image = picture(*circle);
        counter.paints = paints;
        return image;
    }
    QPoint centre(const char* address) {
        const cGraphHost* found = graphHost(address);
        return {found->x(), found->y()};
    }

    std::unique_ptr<TempDir> temp;
    std::unique_ptr<cCapture> capture;
    std::unique_ptr<TCircleDrawingControl> circle;
    TPaintCounter counter;
    std::vector<const cHost*> told;
};

void TestCircleDrawing::init() {
    temp = std::make_unique<TempDir>();
    capture = loadPairs(temp->file("ring.pcap"), {{"10.0.0.1", "10.0.0.3"},
                                                  {"10.0.0.1", "10.0.0.2"},
                                                  {"10.0.0.2", "10.0.0.3"},
                                                  {"10.0.0.3", "10.0.0.4"},
                                                  {"10.0.0.4", "10.0.0.1"}});
    QVERIFY(capture != nullptr);
    QCOMPARE(capture->connexions().count(), std::size_t{5});

    circle = std::make_unique<TCircleDrawingControl>();
    circle->resize(300, 200);
    told.clear();
    circle->onHostSelected = [this](const cHost* selected) { told.push_back(selected); };
    circle->setCapture(capture.get());
    // Shown, so that an immediate repaint really paints.
    circle->show();
    QVERIFY(QTest::qWaitForWindowExposed(circle.get()));
    QCOMPARE(circle->size(), QSize(300, 200));
    circle->installEventFilter(&counter);
    counter.paints = 0;
}

void TestCircleDrawing::cleanup() {
    circle.reset();
    capture.reset();
    temp.reset();
}

void TestCircleDrawing::paintsRingOnlyWithoutHosts_data() {
    QTest::addColumn<bool>("withCapture");
    QTest::newRow("no capture") << false;
    QTest::newRow("capture without hosts") << true;
}

void TestCircleDrawing::paintsRingOnlyWithoutHosts() {
    QFETCH(bool, withCapture);
    const std::unique_ptr<cCapture> empty = loadPairs(temp->file("empty.pcap"), {});
    QVERIFY(empty != nullptr);
    QCOMPARE(empty->hosts().count(), std::size_t{0});
    circle->setCapture(withCapture ? empty.get() : nullptr);

    const QImage image = shot();
    // The ring inscribed in (50, 50, 250, 150), right and bottom edges outside.
    for (const QPoint point :
         {QPoint(50, 100), QPoint(249, 100), QPoint(150, 50), QPoint(150, 149), QPoint(50, 99)})
        QCOMPARE(image.pixel(point), black);
    QRect dark;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = image.pixel(x, y);
            QVERIFY2(colour == white || colour == black,
                     qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
            if (colour == black)
                dark |= QRect(x, y, 1, 1);
        }
    QCOMPARE(dark, QRect(QPoint(50, 50), QPoint(249, 149)));
    // Nothing to press or click.
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(50, 100));
    QVERIFY(told.empty());
    QCOMPARE(counter.paints, 0);
}

void TestCircleDrawing::paintsHostsAndLines() {
    QCOMPARE(centre("10.0.0.1"), QPoint(50, 100));
    QCOMPARE(centre("10.0.0.2"), QPoint(150, 150));
    QCOMPARE(centre("10.0.0.3"), QPoint(250, 100));
    QCOMPARE(centre("10.0.0.4"), QPoint(150, 50));

    const QImage image = shot();
    // A white circle with a black outline in each 20 x 20 box, drawn over the lines (the top
    // of the one at the top lies under its label).
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        const QRect box(centre(address) - QPoint(10, 10), QSize(20, 20));
        QCOMPARE(image.pixel(box.center() + QPoint(1, 1)), white);
        QCOMPARE(image.pixel(box.left(), box.center().y() + 1), black);
        QCOMPARE(image.pixel(box.right(), box.center().y() + 1), black);
        QCOMPARE(image.pixel(box.center().x() + 1, box.bottom()), black);
    }
    // One black line per connexion, through the middle of each.
    for (const QPoint middle :
         {QPoint(150, 100), QPoint(100, 125), QPoint(200, 125), QPoint(200, 75), QPoint(100, 75)})
        QVERIFY2(lineHas(image, middle, black),
                 qPrintable(QStringLiteral("%1, %2").arg(middle.x()).arg(middle.y())));
    // Between the lines, the white surface.
    QCOMPARE(image.pixel(150, 125), white);
    QCOMPARE(image.pixel(10, 10), white);
}

void TestCircleDrawing::labelsAboveOrBelowTheMiddleLine_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("above");
    QTest::newRow("left end, on the middle line") << "10.0.0.1" << false;
    QTest::newRow("bottom") << "10.0.0.2" << false;
    QTest::newRow("right end") << "10.0.0.3" << false;
    QTest::newRow("top") << "10.0.0.4" << true;
}

void TestCircleDrawing::labelsAboveOrBelowTheMiddleLine() {
    QFETCH(QString, address);
    QFETCH(bool, above);
    const QByteArray dotted = address.toLatin1();
    const cHost* const labelled = host(dotted.constData());
    const QImage named = shot();
    capture->renameHost(labelled->address(), "");
    const QImage unnamed = shot();
    capture->renameHost(labelled->address(), dotted.toStdString());

    // The label is the only change: on its box of the default font's measures, its top-left
    // corner 20 pixels above or below the centre, half its width left of it.
    const QFontMetrics metrics(QFont(), circle.get());
    const int textWidth = metrics.horizontalAdvance(address);
    const QPoint at = centre(dotted.constData());
    const QRect expected(at.x() - textWidth / 2, at.y() + (above ? -20 : 20), textWidth,
                         metrics.height());
    const QRect changed = differences(named, unnamed);
    QVERIFY(!changed.isEmpty());
    QVERIFY2(expected.contains(changed), qPrintable(QStringLiteral("(%1, %2, %3, %4)")
                                                        .arg(changed.x())
                                                        .arg(changed.y())
                                                        .arg(changed.width())
                                                        .arg(changed.height())));
    QCOMPARE(changed.bottom() < at.y(), above);
    int glyphs = 0;
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        for (int x = changed.left(); x <= changed.right(); ++x)
            glyphs += qGray(named.pixel(x, y)) < 128;
    QVERIFY(glyphs > 10);

    // A selected host keeps its label in the font's colour.
    circle->selectHost(labelled);
    const QImage selected = shot();
    for (int y = expected.top(); y <= expected.bottom(); ++y)
        for (int x = expected.left(); x <= expected.right(); ++x)
            QVERIFY(selected.pixel(x, y) != red);
}

void TestCircleDrawing::leftPressSelectsHost() {
    // A point of A's box on the line to C.
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(55, 100));
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QVERIFY(circle->dragging());
    QCOMPARE(counter.paints, 1);
    QCOMPARE(told, std::vector<const cHost*>{host("10.0.0.1")});
    const QImage image = shot();
    QCOMPARE(image.pixel(51, 101), red);
    QCOMPARE(image.pixel(40, 101), red);
    QCOMPARE(image.pixel(250, 101), white);

    // The click that follows selects no connexion, though a line passes under the pointer.
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(55, 100));
    QVERIFY(!circle->dragging());
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QVERIFY(circle->selectedConnexion() == nullptr);
    QCOMPARE(told.size(), std::size_t{1});
}

void TestCircleDrawing::pressAwayFromHostsClearsSelection() {
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(250, 100));
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(250, 100));
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.3"));
    told.clear();
    counter.paints = 0;

    // Just outside A's box (40, 90, 60, 110), far from every line.
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(60, 80));
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(!circle->dragging());
    QCOMPARE(counter.paints, 0);
    // Told once, so that the window's views let go of the host too.
    QCOMPARE(told, std::vector<const cHost*>{nullptr});
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(60, 80));
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(60, 80));
    QCOMPARE(told.size(), std::size_t{1});
}

void TestCircleDrawing::otherButtonsSelectNothing() {
    const QImage before = shot();
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        // On a host, then near a line.
        for (const QPoint point : {QPoint(50, 100), QPoint(150, 102)}) {
            QTest::mouseClick(circle.get(), button, {}, point);
            QTest::mouseMove(circle.get(), QPoint(150, 20));
        }
    }
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(circle->selectedConnexion() == nullptr);
    QVERIFY(told.empty());
    QCOMPARE(counter.paints, 0);
    QCOMPARE(centre("10.0.0.1"), QPoint(50, 100));
    QCOMPARE(shot(), before);
}

void TestCircleDrawing::clickSelectsFirstConnexionInReach_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("distance"); // to the line 1-3 across the middle, first in the list
    QTest::addColumn<bool>("otherInReach");

    QTest::newRow("4 below") << QPoint(150, 105) << 4 << false;
    QTest::newRow("5 below") << QPoint(150, 106) << 5 << false;
    QTest::newRow("4 above") << QPoint(150, 97) << 4 << false;
    QTest::newRow("5 above") << QPoint(150, 96) << 5 << false;
    QTest::newRow("on the line") << QPoint(120, 100) << 1 << false;
    QTest::newRow("beyond the host at the right end") << QPoint(285, 100) << 1 << false;
    // The line 1-2 is nearer, but 1-3 comes first.
    QTest::newRow("two lines in reach") << QPoint(60, 104) << 4 << true;
    QTest::newRow("far from every line") << QPoint(150, 20) << 81 << false;
}

void TestCircleDrawing::clickSelectsFirstConnexionInReach() {
    QFETCH(QPoint, point);
    QFETCH(int, distance);
    QFETCH(bool, otherInReach);
    const cConnexion* const across = capture->connexions().get(0);
    QCOMPARE(distanceToConnexion(circle->graphHosts(), *across, {point.x(), point.y()}),
             std::optional<int>(distance));
    int nearestOther = INT_MAX;
    for (std::size_t index = 1; index < capture->connexions().count(); ++index)
        nearestOther =
            std::min(nearestOther,
                     *distanceToConnexion(circle->graphHosts(), *capture->connexions().get(index),
                                          {point.x(), point.y()}));
    QCOMPARE(nearestOther < 5, otherInReach);
    // Not the nearest line wins but the first in reach.
    if (otherInReach)
        QVERIFY(nearestOther < distance);
    const bool selected = distance < 5;

    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, point);
    QCOMPARE(circle->selectedConnexion(), selected ? across : nullptr);
    QCOMPARE(counter.paints, selected ? 1 : 0);
    QVERIFY(told.empty());
    const QImage image = shot();
    QVERIFY(lineHas(image, QPoint(100, 100), selected ? red : black));
    QVERIFY(lineHas(image, QPoint(100, 125), black));
}

void TestCircleDrawing::clickAwayClearsConnexionWithoutRepaint() {
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(150, 100));
    QCOMPARE(circle->selectedConnexion(), capture->connexions().get(0));
    counter.paints = 0;

    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(150, 20));
    QVERIFY(circle->selectedConnexion() == nullptr);
    QCOMPARE(counter.paints, 0);
    QVERIFY(lineHas(shot(), QPoint(100, 100), black));
}

void TestCircleDrawing::dragMovesHostAlongEllipse() {
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(50, 100));
    counter.paints = 0;

    // Each move re-projects the host on the ellipse and repaints; the angle waits.
    const struct {
        QPoint pointer;
        QPoint place;
    } moves[] = {{QPoint(150, 20), QPoint(150, 50)},
                 {QPoint(150, 100), QPoint(150, 150)}, // through the centre: the far side
                 {QPoint(250, 150), QPoint(221, 135)}};
    for (const auto& move : moves) {
        QTest::mouseMove(circle.get(), move.pointer);
        QCOMPARE(centre("10.0.0.1"), move.place);
        QCOMPARE(graphHost("10.0.0.1")->angle(), 0.0L);
    }
    QCOMPARE(counter.paints, 3);
    QImage image = shot();
    QCOMPARE(image.pixel(222, 136), red);
    QCOMPARE(image.pixel(45, 101), white);
    // The line to C follows the host, red as the selected host's lines are.
    QVERIFY(lineHas(image, QPoint(235, 118), red));

    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(250, 150));
    QVERIFY(!circle->dragging());
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QCOMPARE(centre("10.0.0.1"), QPoint(221, 135));
    QVERIFY(std::fabs(graphHost("10.0.0.1")->angle() / std::numbers::pi_v<long double> - 0.7523L) <
            0.0001L);
    QCOMPARE(counter.paints, 4);
    QVERIFY(circle->selectedConnexion() == nullptr);

    // Moves after the release leave it where it is.
    QTest::mouseMove(circle.get(), QPoint(150, 20));
    QCOMPARE(centre("10.0.0.1"), QPoint(221, 135));
    QCOMPARE(told.size(), std::size_t{1});
}

void TestCircleDrawing::pressAndReleaseInPlaceProjectsTheHost() {
    const QPoint point(44, 93);
    cHost scratchHost(1);
    cGraphHost expected(scratchHost);
    expected.setWidth(20);
    expected.setHeight(20);
    projectOnEllipse({point.x(), point.y()}, expected, 300, 200);
    angleFromPlace(expected, 300, 200);

    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, point);
    QCOMPARE(centre("10.0.0.1"), QPoint(expected.x(), expected.y()));
    QVERIFY(centre("10.0.0.1") != QPoint(50, 100));
    QCOMPARE(graphHost("10.0.0.1")->angle(), expected.angle());
}

void TestCircleDrawing::rightReleaseEndsLeftDrag() {
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(50, 100));
    QTest::mouseMove(circle.get(), QPoint(250, 150));
    QTest::mousePress(circle.get(), Qt::RightButton, {}, QPoint(250, 150));
    QVERIFY(circle->dragging());
    QTest::mouseRelease(circle.get(), Qt::RightButton, {}, QPoint(150, 20));
    QVERIFY(!circle->dragging());
    QCOMPARE(centre("10.0.0.1"), QPoint(150, 50));
    QVERIFY(std::fabs(graphHost("10.0.0.1")->angle() - 1.5L * std::numbers::pi_v<long double>) <
            0.0001L);

    // The left button, still down, drags no more; its release changes nothing.
    QTest::mouseMove(circle.get(), QPoint(10, 100));
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(10, 100));
    QCOMPARE(centre("10.0.0.1"), QPoint(150, 50));
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QVERIFY(circle->selectedConnexion() == nullptr);
}

void TestCircleDrawing::newCaptureClearsSelections() {
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(150, 100));
    QVERIFY(circle->selectedConnexion() != nullptr);
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, QPoint(150, 50));
    QVERIFY(circle->selectedHost() != nullptr);

    std::unique_ptr<cCapture> next =
        loadPairs(temp->file("next.pcap"), {{"192.168.1.1", "192.168.1.2"}});
    QVERIFY(next != nullptr);
    counter.paints = 0;
    circle->setCapture(next.get());
    QCOMPARE(counter.paints, 0);
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(circle->selectedConnexion() == nullptr);
    QCOMPARE(circle->capture(), next.get());
    QCOMPARE(circle->graphHosts().count(), std::size_t{2});
    QVERIFY(graphHost("10.0.0.1") == nullptr);
    // The first capture may go now: nothing refers to it any more.
    capture = std::move(next);
    QCOMPARE(centre("192.168.1.1"), QPoint(50, 100));
    QCOMPARE(centre("192.168.1.2"), QPoint(250, 100));

    // The release of the press before the change ends the drag and moves nothing.
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, QPoint(150, 50));
    QVERIFY(!circle->dragging());
    QCOMPARE(centre("192.168.1.1"), QPoint(50, 100));
    const QImage image = shot();
    QVERIFY(lineHas(image, QPoint(150, 100), black));
    QCOMPARE(image.pixel(150, 50), black); // the ring, where a host stood before

    circle->setCapture(nullptr);
    QCOMPARE(circle->graphHosts().count(), std::size_t{0});
    QCOMPARE(shot().pixel(150, 100), white);
}

void TestCircleDrawing::selectHostMarksWithoutTelling() {
    circle->selectHost(host("10.0.0.3"));
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.3"));
    QCOMPARE(counter.paints, 0);
    QVERIFY(told.empty());
    QCOMPARE(shot().pixel(241, 101), red);

    // No host changes nothing; a host without a graph host selects none.
    circle->selectHost(nullptr);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.3"));
    const cHost stranger(ip("10.9.9.9"));
    circle->selectHost(&stranger);
    QVERIFY(circle->selectedHost() == nullptr);

    // An empty circle keeps what it had.
    circle->setCapture(nullptr);
    circle->selectHost(&stranger);
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(told.empty());
}

void TestCircleDrawing::placeAllFromAnglesFollowsTheSize() {
    circle->resize(500, 300);
    QTRY_COMPARE(circle->size(), QSize(500, 300));
    circle->placeAllFromAngles();
    QCOMPARE(centre("10.0.0.1"), QPoint(50, 150));
    QCOMPARE(centre("10.0.0.2"), QPoint(250, 250));
    QCOMPARE(centre("10.0.0.3"), QPoint(450, 150));
    QCOMPARE(centre("10.0.0.4"), QPoint(250, 50));
    const QImage image = shot();
    QCOMPARE(image.pixel(451, 151), white);
    QCOMPARE(image.pixel(440, 151), black);
    QCOMPARE(image.pixel(250, 100), white);
}

void TestCircleDrawing::smallControlsPaintAndTakeClicks_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("0 x 0") << QSize(0, 0);
    QTest::newRow("1 x 1") << QSize(1, 1);
    QTest::newRow("60 x 40") << QSize(60, 40);
    QTest::newRow("100 x 100") << QSize(100, 100);
    QTest::newRow("100 x 300") << QSize(100, 300);
    QTest::newRow("300 x 100") << QSize(300, 100);
}

void TestCircleDrawing::smallControlsPaintAndTakeClicks() {
    QFETCH(QSize, size);
    TCircleDrawingControl small;
    small.setMinimumSize(0, 0);
    small.resize(size);
    QCOMPARE(small.size(), size);
    small.setCapture(capture.get());
    small.show();
    small.placeAllFromAngles();
    small.paint();
    const QImage image = small.grab().toImage();
    QCOMPARE(image.size(), size);

    // Press each host and drag it about, then click here and there.
    std::vector<QPoint> places;
    for (const cGraphHost* placed : small.graphHosts().items())
        places.emplace_back(placed->x(), placed->y());
    const QPoint corners[] = {{1, 1}, {size.width() / 2, size.height() / 2}, {-5, 400}};
    for (const QPoint place : places) {
        QTest::mousePress(&small, Qt::LeftButton, {}, place);
        for (const QPoint corner : corners)
            QTest::mouseMove(&small, corner);
        QTest::mouseRelease(&small, Qt::LeftButton, {}, place);
        QVERIFY(!small.dragging());
        small.paint();
        small.grab();
    }
    for (const QPoint corner : corners)
        QTest::mouseClick(&small, Qt::LeftButton, {}, corner);
    for (const QPoint place : places)
        QTest::mouseClick(&small, Qt::LeftButton, {}, place + QPoint(30, 0));
    small.grab();
}

void TestCircleDrawing::selectedHostStaysRedAmongManyHosts_data() {
    QTest::addColumn<int>("hosts");
    QTest::addColumn<bool>("atOnce");
    // Each host talks with three others: too many labels and lines for the sparse drawing.
    QTest::newRow("500 hosts, drawn in the paint") << 500 << true;
    // Beyond what is drawn in the paint: the picture comes from the drawing thread.
    QTest::newRow("3000 hosts, drawn on a thread") << 3000 << false;
}

void TestCircleDrawing::selectedHostStaysRedAmongManyHosts() {
    QFETCH(int, hosts);
    QFETCH(bool, atOnce);
    const std::unique_ptr<cCapture> mesh = meshCapture(hosts, {1, 7, 31});
    TCircleDrawingControl large;
    large.resize(788, 582);
    large.setCapture(mesh.get());
    large.show();
    QVERIFY(QTest::qWaitForWindowExposed(&large));
    large.repaint();
    QCOMPARE(large.pictureIsCurrent(), atOnce);
    QTRY_VERIFY(large.pictureIsCurrent());
    const QImage before = picture(large);
    QCOMPARE(countColour(before, red), 0);
    // Dense: lines in shades of grey, not only black.
    QVERIFY(countColour(before, black) < countColour(before, white));

    // A host in the thick of the ring, whose neighbours' circles and labels all but hide it.
    const cHost* const chosen = mesh->findHost(ip("10.0.0.15"));
    large.selectHost(chosen);
    large.repaint();
    QTRY_VERIFY(large.pictureIsCurrent());
    const QImage after = picture(large);
    const cGraphHost* const selected = large.selectedHost();
    QVERIFY(selected != nullptr);
    // Its whole circle is red, drawn over everything, and larger than the crowded hosts'.
    for (const QPoint offset : {QPoint(0, 0), QPoint(-3, 0), QPoint(3, 0), QPoint(0, 3)})
        QCOMPARE(after.pixel(QPoint(selected->x(), selected->y()) + offset), red);
    // So are its lines, on top of the grey ones: on the way to its farthest peer, where the
    // labels near the ring, drawn over them, leave them room.
    const cGraphHost* const peer = large.graphHosts().lookup(ip("10.0.0.15") + 31);
    int redPoints = 0;
    for (int step = 4; step <= 16; ++step) {
        const QPoint along(selected->x() + (peer->x() - selected->x()) * step / 20,
                           selected->y() + (peer->y() - selected->y()) * step / 20);
        redPoints += lineHas(after, along, red) || lineHas(after, along + QPoint(1, 0), red);
    }
    QVERIFY2(redPoints >= 3, qPrintable(QString::number(redPoints)));
    QVERIFY(countColour(after, red) > 6 * 10);
}

void TestCircleDrawing::zoomFollowsPressesAndPans() {
    // Ctrl+plus twice around the centre (150, 100): the host at the top, (150, 50) on the
    // ellipse, shows 1.5625 times further from the centre.
    QTest::keyClick(circle.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(circle.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(circle->view().scale(), 1.5625);
    const QPoint top(150, 100 - qRound(50 * 1.5625));
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, top);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.4"));
    QCOMPARE(told, std::vector<const cHost*>{host("10.0.0.4")});
    // The press, a click without moving, projected the host back onto the ellipse where it was.
    QCOMPARE(centre("10.0.0.4"), QPoint(150, 50));
    const QImage zoomed = shot();
    QCOMPARE(zoomed.pixel(top + QPoint(1, 1)), red);
    QCOMPARE(zoomed.pixel(150, 51), white);

    // Dragging empty space pans and keeps the selection; the release is no click and selects
    // no line.
    const QPoint onLine(150, 100);
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, onLine);
    QTest::mouseMove(circle.get(), onLine + QPoint(0, 30));
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, onLine + QPoint(0, 30));
    QVERIFY(circle->selectedConnexion() == nullptr);
    QCOMPARE(circle->view().toSurface(cPoint{150, 50}).y, top.y() + 30);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.4"));
    QCOMPARE(told, std::vector<const cHost*>{host("10.0.0.4")});
    QCOMPARE(shot().pixel(top + QPoint(1, 31)), red);

    // Ctrl+plus zooms around the selected host, which stays where it shows.
    QTest::keyClick(circle.get(), Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(circle->view().scale() > 1.9);
    const cPoint kept = circle->view().toSurface(cPoint{150, 50});
    QVERIFY2(std::abs(kept.x - 150) <= 1 && std::abs(kept.y - (top.y() + 30)) <= 1,
             qPrintable(QStringLiteral("%1, %2").arg(kept.x).arg(kept.y)));
    // A press on empty space that does not move clears the selection at its release.
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(circle->selectedHost() == nullptr);
    QCOMPARE(told.back(), nullptr);

    // The wheel zooms around the pointer; Ctrl+0 shows the whole ellipse again.
    QWheelEvent wheel(QPointF(50, 100), circle->mapToGlobal(QPointF(50, 100)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(circle.get(), &wheel);
    QVERIFY(circle->view().scale() > 1.5625);
    QTest::keyClick(circle.get(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(circle->view().whole());
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(150, 50));
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.4"));
}

void TestCircleDrawing::filterDimsTheOtherHosts() {
    circle->setHostFilter(cHostFilter("10.0.0.1"));
    const QImage filtered = shot();
    // The outline of the host kept stays black, those of the others grey.
    QCOMPARE(filtered.pixel(40, 101), black);
    const QRgb outline = filtered.pixel(240, 101);
    QVERIFY(outline != black && outline != white);
    QCOMPARE(qRed(outline), qGreen(outline));
    circle->setHostFilter(cHostFilter("10.0.0.0/8"));
    QCOMPARE(shot().pixel(240, 101), black);
}

void TestCircleDrawing::ctrlPressAddsAndTakesAwayMarkedHosts() {
    int marksTold = 0;
    circle->onMarksChanged = [&marksTold] { ++marksTold; };
    const auto redAt = [this](const char* address) {
        return shot().pixel(centre(address) + QPoint(1, 1)) == red;
    };
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, centre("10.0.0.1"));
    QTest::mouseClick(circle.get(), Qt::LeftButton, Qt::ControlModifier, centre("10.0.0.3"));
    QCOMPARE(marksTold, 1);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.3"));
    QCOMPARE(circle->markedHosts(), (std::vector<ipv4>{ip("10.0.0.1"), ip("10.0.0.3")}));
    QVERIFY(redAt("10.0.0.1"));
    QVERIFY(redAt("10.0.0.3"));
    QVERIFY(!redAt("10.0.0.2"));
    // Taken away again: the last one marked stands for the others.
    QTest::mouseClick(circle.get(), Qt::LeftButton, Qt::ControlModifier, centre("10.0.0.3"));
    QCOMPARE(circle->markedHosts(), std::vector<ipv4>{ip("10.0.0.1")});
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QVERIFY(!redAt("10.0.0.3"));
    QTest::mouseClick(circle.get(), Qt::LeftButton, Qt::ControlModifier, centre("10.0.0.1"));
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(!redAt("10.0.0.1"));
    QCOMPARE(marksTold, 3);
    // Marks set from outside show; a plain press selects one host alone again.
    circle->setMarkedHosts({ip("10.0.0.2"), ip("10.0.0.4")});
    QVERIFY(redAt("10.0.0.2"));
    QVERIFY(redAt("10.0.0.4"));
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, centre("10.0.0.1"));
    QVERIFY(circle->markedHosts().empty());
    QVERIFY(!redAt("10.0.0.2"));
    QCOMPARE(marksTold, 3);
}

void TestCircleDrawing::lineClickTellsItsConnexion() {
    std::vector<const cConnexion*> lines;
    circle->onConnexionSelected = [&lines](const cConnexion* line) { lines.push_back(line); };
    // On the line 1-2, away from the hosts.
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(100, 125));
    QCOMPARE(lines.size(), std::size_t{1});
    QCOMPARE(lines.front(), circle->selectedConnexion());
    QCOMPARE(lines.front()->addressA + lines.front()->addressB, ip("10.0.0.1") + ip("10.0.0.2"));
    // Away from every line: nothing to tell.
    QTest::mouseClick(circle.get(), Qt::LeftButton, {}, QPoint(150, 125));
    QCOMPARE(lines.size(), std::size_t{1});
}

// The selected host's lines are red on the screen, in the picture and in its file, over the
// black lines and under every label.
void TestCircleDrawing::selectedHostsLinesAreRedInEveryPicture() {
    circle->selectHost(host("10.0.0.1"));
    QString error;
    const std::string path = temp->file("circle.png");
    QVERIFY2(circle->writePicture(path, error), qPrintable(error));
    QImage written(QString::fromStdString(path));
    written = written.convertToFormat(QImage::Format_RGB32);
    for (const QImage& image :
         {shot(), circle->picture().convertToFormat(QImage::Format_RGB32), written}) {
        // Lines 1-3, 1-2 and 4-1 red, 2-3 and 3-4 black.
        QVERIFY(lineHas(image, QPoint(150, 100), red));
        QVERIFY(lineHas(image, QPoint(100, 125), red));
        QVERIFY(lineHas(image, QPoint(100, 75), red));
        QVERIFY(lineHas(image, QPoint(200, 125), black));
        QVERIFY(lineHas(image, QPoint(200, 75), black));
    }

    // Among many hosts the same, in the window and in its picture.
    const std::unique_ptr<cCapture> mesh = meshCapture(500, {1, 7, 100, 247});
    circle->resize(900, 700);
    circle->setCapture(mesh.get());
    circle->selectHost(mesh->findHost(ip("10.0.0.1")));
    const QImage dense = circle->picture().convertToFormat(QImage::Format_RGB32);
    QVERIFY(countColour(dense, red) > 1000);
    circle->setCapture(capture.get());
}

void TestCircleDrawing::arrowKeysMoveTheSelectionAlongTheEllipse() {
    QCOMPARE(circle->focusPolicy(), Qt::StrongFocus);
    circle->setFocus();
    // Counter-clockwise from the left end: 1, 2 (bottom), 3 (right), 4 (top), then 1 again.
    QTest::keyClick(circle.get(), Qt::Key_Right);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QTest::keyClick(circle.get(), Qt::Key_Right);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.2"));
    QTest::keyClick(circle.get(), Qt::Key_Left);
    QTest::keyClick(circle.get(), Qt::Key_Up);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.4"));
    QTest::keyClick(circle.get(), Qt::Key_Down);
    QCOMPARE(circle->selectedHost(), graphHost("10.0.0.1"));
    QCOMPARE(told, (std::vector<const cHost*>{host("10.0.0.1"), host("10.0.0.2"), host("10.0.0.1"),
                                              host("10.0.0.4"), host("10.0.0.1")}));
    QCOMPARE(shot().pixel(centre("10.0.0.1") + QPoint(1, 1)), red);
}

// On a screen that scales by two, the picture has twice the pixels each way: drawn, not
// enlarged.
void TestCircleDrawing::picturesAreDrawnAtThePixelRatio() {
    TCircleFrame frame = initialFrame(*capture, QSize(300, 200), QApplication::font(), 96);
    frame.pixelRatio = 2;
    cCircleWorker helper;
    TCircleRenderer renderer(helper);
    const TCirclePicture drawn = renderer.render(frame);
    QCOMPARE(drawn.image.size(), QSize(600, 400));
    QCOMPARE(drawn.image.devicePixelRatio(), 2.0);
    QImage image = drawn.image.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    frame.pixelRatio = 1;
    const QImage enlarged = renderer.render(frame)
                                .image.convertToFormat(QImage::Format_RGB32)
                                .scaled(600, 400, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The same picture, the labels' letters drawn with four times the pixels.
    QVERIFY(countColour(image, red) == 0 && countColour(image, black) > 1000);
    const QRect changed = differences(image, enlarged);
    QVERIFY(!changed.isEmpty());
    QVERIFY(std::abs(countColour(image, white) - countColour(enlarged, white)) < 2000);
}

// A dense picture too: its lines one screen pixel wide, where a picture enlarged from its
// own pixels has every two by two block of one colour.
void TestCircleDrawing::densePicturesAreDrawnAtThePixelRatio() {
    const std::unique_ptr<cCapture> mesh = meshCapture(500, {1, 7, 31});
    TCircleFrame frame = initialFrame(*mesh, QSize(320, 240), QApplication::font(), 96);
    frame.selectedHost = 14;
    frame.pixelRatio = 2;
    cCircleWorker helper;
    TCircleRenderer renderer(helper);
    const TCirclePicture drawn = renderer.render(frame);
    QVERIFY(!drawn.classic);
    QCOMPARE(drawn.image.size(), QSize(640, 480));
    QCOMPARE(drawn.image.devicePixelRatio(), 2.0);
    QCOMPARE(drawn.image.deviceIndependentSize(), QSizeF(320, 240));
    const QImage image = drawn.image.convertToFormat(QImage::Format_RGB32);
    int mixedBlocks = 0;
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            mixedBlocks += image.pixel(x + 1, y) != pixel || image.pixel(x, y + 1) != pixel ||
                           image.pixel(x + 1, y + 1) != pixel;
        }
    QVERIFY2(mixedBlocks > 5000, qPrintable(QString::number(mixedBlocks)));
    // The selected host's lines, red, reach across.
    QVERIFY(countColour(image, red) > 300);
}

void TestCircleDrawing::tooltipsNameHostsAndLines() {
    capture->renameHost(ip("10.0.0.3"), "web");
    circle->captureChanged();
    auto tipAt = [this](QPoint point) {
        QHelpEvent help(QEvent::ToolTip, point, circle->mapToGlobal(point));
        QApplication::sendEvent(circle.get(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(QPoint(250, 100)),
             QStringLiteral("Adresse : 10.0.0.3\nNom : web\nTrames : 3\nCorrespondants : 3"));
    QCOMPARE(tipAt(QPoint(100, 126)), QStringLiteral("10.0.0.1 — 10.0.0.2\nTrames : 1"));
    // Between the lines, nothing to tell: the tip goes.
    tipAt(QPoint(150, 125));
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestCircleDrawing::denseLinesShadeAsCountedOneByOne_data() {
    QTest::addColumn<int>("hosts");
    QTest::addColumn<QSize>("size");
    QTest::newRow("500 hosts") << 500 << QSize(640, 480);
    QTest::newRow("3000 hosts") << 3000 << QSize(1000, 700);
    QTest::newRow("20000 hosts, many on each pixel") << 20000 << QSize(800, 600);
}

// However the renderer groups the lines and shares their counting between threads, the middle
// of a dense picture, where only lines go (labels reach about 80 pixels in from the ring), has
// the shades of every line counted one by one.
void TestCircleDrawing::denseLinesShadeAsCountedOneByOne() {
    QFETCH(int, hosts);
    QFETCH(QSize, size);
    // Chords of all lengths, across the middle too.
    const std::unique_ptr<cCapture> mesh = meshCapture(hosts, {1, 7, hosts / 5, hosts / 2 - 3});
    const TCircleFrame frame = initialFrame(*mesh, size, QApplication::font(), 96);
    cCircleWorker helper;
    TCircleRenderer renderer(helper);
    const TCirclePicture drawn = renderer.render(frame);
    QVERIFY(!drawn.classic);

    cLineDensity density(size.width(), size.height());
    double ink = 0;
    for (const cCircleScene::Line& line : frame.scene->lines()) {
        const cHostPlace& a = (*frame.places)[line.a];
        const cHostPlace& b = (*frame.places)[line.b];
        density.add({a.x, a.y}, {b.x, b.y});
        ink += std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) + 1;
    }
    const double area = std::numbers::pi * (frame.ring.right - frame.ring.left) / 2.0 *
                        (frame.ring.bottom - frame.ring.top) / 2.0;
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(Qt::white);
    density.shade({reinterpret_cast<std::uint32_t*>(expected.bits()), size.width(), size.height(),
                   expected.bytesPerLine() / 4},
                  lineOpacity(ink, area, sparseLines));
    const QRect middle(size.width() * 3 / 10, size.height() * 3 / 10, size.width() * 2 / 5,
                       size.height() * 2 / 5);
    QCOMPARE(drawn.image.copy(middle), expected.copy(middle));
    QVERIFY(countColour(expected.copy(middle), qRgb(255, 255, 255)) <
            middle.width() * middle.height());
}

void TestCircleDrawing::picturesOfPreparedRenderersAndFilesMatch_data() {
    QTest::addColumn<int>("hosts");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QSize>("size");
    // The four hosts of the fixture (hosts 0), drawn as the circle always was; dense meshes.
    QTest::newRow("4 hosts") << 0 << false << QSize(300, 200);
    QTest::newRow("500 hosts") << 500 << false << QSize(640, 480);
    QTest::newRow("500 hosts, one selected, in red") << 500 << true << QSize(640, 480);
    QTest::newRow("3000 hosts on a narrow picture") << 3000 << false << QSize(150, 400);
}

// A renderer made ready before the scene, and the PNG file of a picture, give the very pixels
// of a plain renderer's picture.
void TestCircleDrawing::picturesOfPreparedRenderersAndFilesMatch() {
    QFETCH(int, hosts);
    QFETCH(bool, selected);
    QFETCH(QSize, size);
    const std::unique_ptr<cCapture> mesh = hosts > 0 ? meshCapture(hosts, {1, 7, 31}) : nullptr;
    const cCapture& drawn = mesh ? *mesh : *capture;
    TCircleFrame frame = initialFrame(drawn, size, QApplication::font(), 96);
    if (selected)
        frame.selectedHost = 14;
    cCircleWorker helper;
    TCircleRenderer plain(helper);
    const QImage expected = plain.render(frame).image;
    QCOMPARE(expected.size(), size);
    QCOMPARE(countColour(expected, red) > 0, selected);

    TCircleRenderer prepared(helper);
    prepared.prepare(emptyFrame(size, QApplication::font(), 96));
    QCOMPARE(prepared.render(frame).image, expected);
    // Once its prepared surfaces are used up, it draws as any other.
    QCOMPARE(prepared.render(frame).image, expected);
    // Made ready for one picture, it hands over its background, and draws the next anew.
    TCircleRenderer once(helper);
    once.prepare(emptyFrame(size, QApplication::font(), 96), TCircleRenderer::Use::onePicture);
    QCOMPARE(once.render(frame).image, expected);
    QCOMPARE(once.render(frame).image, expected);
    // With its helper busy elsewhere, a renderer draws the background alone.
    {
        std::latch busy(1);
        std::latch release(1);
        const cCircleWorker::cBeside elsewhere = helper.beside([&] {
            busy.count_down();
            release.wait();
        });
        busy.wait();
        TCircleRenderer alone(helper);
        const QImage drawnAlone = alone.render(frame).image;
        release.count_down();
        QCOMPARE(drawnAlone, expected);
    }

    const std::string path = temp->file("circle.png");
    TCircleRenderer writer(helper);
    writer.prepare(emptyFrame(size, QApplication::font(), 96), TCircleRenderer::Use::onePicture);
    QString error;
    QVERIFY2(writeCirclePicture(writer, frame, path, error), qPrintable(error));
    const QImage read(QString::fromStdString(path));
    QCOMPARE(read.size(), size);
    // Without red, one grey channel holds every pixel.
    QCOMPARE(read.isGrayscale(), !selected);
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), expected);
    QCOMPARE(read.dotsPerMeterX(), frame.dotsPerMeterX);
}

void TestCircleDrawing::pngFilesHoldTheirPixels_data() {
    QTest::addColumn<QSize>("size");
    // Where a pixel with colour lies, if anywhere: the grey channel must then give way, wherever
    // the pixel is.
    QTest::addColumn<QPoint>("coloured");
    QTest::addColumn<int>("dotsPerMeter");
    const QPoint none(-1, -1);
    QTest::newRow("one pixel") << QSize(1, 1) << none << 3780;
    QTest::newRow("one row") << QSize(9, 1) << none << 3780;
    QTest::newRow("colour on the first row") << QSize(5, 4) << QPoint(4, 0) << 3780;
    QTest::newRow("colour on the last row only") << QSize(5, 4) << QPoint(0, 3) << 3780;
    // Noise, which deflates to many pieces of output.
    QTest::newRow("noise, odd height") << QSize(401, 301) << none << 2835;
    QTest::newRow("noise in colour") << QSize(400, 300) << QPoint(200, 150) << 0;
}

// An encoded image reads back whole: its pixels, one channel exactly when it has no colour, its
// resolution when it has one.
void TestCircleDrawing::pngFilesHoldTheirPixels() {
    QFETCH(QSize, size);
    QFETCH(QPoint, coloured);
    QFETCH(int, dotsPerMeter);
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(7);
    const bool noise = size.width() > 100;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int grey = noise ? static_cast<int>(random() % 256) : (x * 37 + y * 11) % 256;
            const bool colour =
                noise ? coloured.x() >= 0 && (x + y) % 3 == 0 : QPoint(x, y) == coloured;
            image.setPixel(x, y, colour ? qRgb(grey, 255 - grey, 40) : qRgb(grey, grey, grey));
        }
    const cPngImage pixels{reinterpret_cast<const std::uint32_t*>(image.constBits()),
                           image.width(),
                           image.height(),
                           image.bytesPerLine() / 4,
                           dotsPerMeter,
                           dotsPerMeter};
    std::string png;
    std::string error;
    QVERIFY2(encodePng(pixels, png, error), error.c_str());
    QImage read;
    QVERIFY(read.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                              static_cast<int>(png.size()), "PNG"));
    QCOMPARE(read.size(), size);
    QCOMPARE(read.isGrayscale(), coloured.x() < 0);
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), image);
    if (dotsPerMeter > 0)
        QCOMPARE(read.dotsPerMeterX(), dotsPerMeter);
}

void TestCircleDrawing::pngOfNoPixelsTellsWhy() {
    std::string png;
    std::string error;
    QVERIFY(!encodePng(cPngImage{}, png, error));
    QVERIFY(!error.empty());
}

QTEST_MAIN(TestCircleDrawing)
#include "test_UCircleDrawing.moc"

// An SVG file of a dense circle shades its lines as the window does, scaled to the densest
// pixel: its middle, where only lines go, has the pixels of the window's picture.
void TestCircleDrawing::svgFilesShadeAsTheWindow() {
    const std::unique_ptr<cCapture> mesh = meshCapture(2000, {1, 7, 400, 997});
    const QSize size(640, 480);
    const TCircleFrame frame = initialFrame(*mesh, size, QApplication::font(), 96);
    cCircleWorker helper;
    TCircleRenderer renderer(helper);
    const QImage shown = renderer.render(frame).image.convertToFormat(QImage::Format_RGB32);
    const std::string path = temp->file("circle.svg");
    QString error;
    QVERIFY2(writeCirclePicture(renderer, frame, path, error), qPrintable(error));
    QSvgRenderer svg(QString::fromStdString(path));
    QVERIFY(svg.isValid());
    QImage drawn(size, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        svg.render(&painter, QRectF(QPointF(0, 0), size));
    }
    const QRect middle(size.width() * 3 / 10, size.height() * 3 / 10, size.width() * 2 / 5,
                       size.height() * 2 / 5);
    int worst = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
            worst = std::max(worst, std::abs(qGray(drawn.pixel(x, y)) - qGray(shown.pixel(x, y))));
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

namespace {

// Hosts 10.1.2.1 to .3 talking with 10.9.0.1 and .2, and 10.5.0.1 with 10.1.2.1: by /24, three
// nodes, the block 10.5.0.0/24 holding one host.
std::unique_ptr<cCapture> loadBlocks(const std::string& path) {
    return loadPairs(path, {{"10.1.2.1", "10.9.0.1"},
                            {"10.1.2.2", "10.9.0.1"},
                            {"10.1.2.3", "10.9.0.2"},
                            {"10.5.0.1", "10.1.2.1"}});
}

std::vector<std::string> nodeNames(const cCircleScene& scene) {
    std::vector<std::string> names;
    for (std::uint32_t node = 0; node < scene.hosts().size(); ++node)
        names.emplace_back(scene.name(node));
    return names;
}

} // namespace

// A group is pressed, marked red and selected as its hosts; a double click opens it, one on
// one of its hosts closes it again, one on empty space closes every group.
void TestCircleDrawing::groupsStandForTheirHostsAndOpen() {
    capture = loadBlocks(temp->file("blocks.pcap"));
    QVERIFY(capture != nullptr);
    circle->resize(400, 300);
    circle->setCapture(capture.get());
    int marksTold = 0;
    circle->onMarksChanged = [&marksTold] { ++marksTold; };
    circle->setGrouping(24);
    QCOMPARE(
        nodeNames(*circle->scene()),
        (std::vector<std::string>{"10.1.2.0/24 (4 trames)", "10.5.0.1", "10.9.0.0/24 (3 trames)"}));
    QCOMPARE(circle->graphHosts().count(), std::size_t{3});
    const std::vector<ipv4> block{ip("10.1.2.1"), ip("10.1.2.2"), ip("10.1.2.3")};
    const auto tipAt = [this](QPoint point) {
        QHelpEvent help(QEvent::ToolTip, point, circle->mapToGlobal(point));
        QApplication::sendEvent(circle.get(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(centre("10.1.2.0")),
             QStringLiteral("Bloc : 10.1.2.0/24\nHôtes : 3\nTrames : 4\nCorrespondants : 2"));
    QCOMPARE(tipAt((centre("10.1.2.0") + centre("10.9.0.0")) / 2),
             QStringLiteral("10.1.2.0/24 (4 trames) — 10.9.0.0/24 (3 trames)\nTrames : "
                            "3\nConnexions : 3"));

    QTest::mousePress(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    QCOMPARE(marksTold, 1);
    QVERIFY(told.empty());
    QCOMPARE(circle->selectedHosts(), block);
    QVERIFY(circle->selectedModelHost() == nullptr);
    QCOMPARE(shot().pixel(centre("10.1.2.0") + QPoint(1, 1)), red);
    // A host of the block picked in the list selects its group.
    circle->selectHost(host("10.1.2.2"));
    QCOMPARE(circle->selectedHost(), graphHost("10.1.2.0"));

    QTest::mouseDClick(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    QCOMPARE(nodeNames(*circle->scene()),
             (std::vector<std::string>{"10.1.2.1", "10.1.2.2", "10.1.2.3", "10.5.0.1",
                                       "10.9.0.0/24 (3 trames)"}));
    QCOMPARE(circle->selectedHosts(), block);
    for (const char* address : {"10.1.2.1", "10.1.2.2", "10.1.2.3"})
        QCOMPARE(shot().pixel(centre(address) + QPoint(1, 1)), red);
    QCOMPARE(told.back(), host("10.1.2.3"));

    QTest::mouseDClick(circle.get(), Qt::LeftButton, {}, centre("10.1.2.2"));
    QCOMPARE(circle->scene()->hosts().size(), std::size_t{3});
    QCOMPARE(circle->selectedHost(), graphHost("10.1.2.0"));
    QCOMPARE(circle->selectedHosts(), block);

    QTest::mouseDClick(circle.get(), Qt::LeftButton, {}, centre("10.9.0.0"));
    QTest::mouseDClick(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    QCOMPARE(circle->grouping().opened, (std::vector<ipv4>{ip("10.9.0.0"), ip("10.1.2.0")}));
    QTest::mouseDClick(circle.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QVERIFY(circle->grouping().opened.empty());
    QCOMPARE(circle->scene()->hosts().size(), std::size_t{3});
    QVERIFY(circle->selectedHosts().empty());

    // Ungrouped again, the hosts selected through a group stay selected.
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, centre("10.9.0.0"));
    circle->setGrouping(0);
    QCOMPARE(circle->graphHosts().count(), std::size_t{6});
    QCOMPARE(circle->selectedHosts(), (std::vector<ipv4>{ip("10.9.0.1"), ip("10.9.0.2")}));
    QCOMPARE(circle->selectedHost(), graphHost("10.9.0.2"));

    // Asked for while the capture changes, the grouping waits for the change's end.
    circle->captureAboutToChange();
    circle->setGrouping(16);
    QCOMPARE(circle->graphHosts().count(), std::size_t{6});
    circle->captureChanged();
    QCOMPARE(nodeNames(*circle->scene()),
             (std::vector<std::string>{"10.1.0.0/16 (4 trames)", "10.5.0.1",
                                       "10.9.0.0/16 (3 trames)"}));
    QCOMPARE(circle->selectedHost(), graphHost("10.9.0.0"));
}

// Hosts removed and brought back while grouped: the removal writes the lines it writes
// ungrouped, the groups follow, and a selected group keeps the hosts of it that stay.
void TestCircleDrawing::groupedHostsLeaveAndComeBack() {
    const std::vector<ipv4> leaving{ip("10.1.2.1"), ip("10.1.2.2")};
    const auto removeFrom = [&leaving](cCapture& from, TCircleDrawingControl& control) {
        const TraceCapture trace;
        control.captureAboutToChange();
        auto removal =
            from.removeHosts(leaving, [&control](ipv4 address) { control.removeHost(address); });
        control.captureChanged();
        return std::make_pair(trace.lines(), std::move(removal));
    };
    const std::unique_ptr<cCapture> plain = loadBlocks(temp->file("plain.pcap"));
    TCircleDrawingControl ungrouped;
    ungrouped.resize(300, 200);
    ungrouped.setCapture(plain.get());
    const auto expected = removeFrom(*plain, ungrouped).first;

    capture = loadBlocks(temp->file("blocks.pcap"));
    QVERIFY(capture != nullptr);
    circle->setCapture(capture.get());
    circle->setGrouping(24);
    QTest::mousePress(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    QTest::mouseRelease(circle.get(), Qt::LeftButton, {}, centre("10.1.2.0"));
    auto [lines, removal] = removeFrom(*capture, *circle);
    QCOMPARE(lines, expected);
    // 10.1.2.3 is alone in its block now: shown as itself, still selected.
    QCOMPARE(nodeNames(*circle->scene()),
             (std::vector<std::string>{"10.1.2.3", "10.5.0.1", "10.9.0.0/24 (1 trame)"}));
    QCOMPARE(circle->selectedHosts(), (std::vector<ipv4>{ip("10.1.2.3")}));
    QCOMPARE(circle->selectedModelHost(), host("10.1.2.3"));
    QCOMPARE(shot().pixel(centre("10.1.2.3") + QPoint(1, 1)), red);

    circle->captureAboutToChange();
    {
        const TraceCapture quiet;
        capture->restore(std::move(removal));
    }
    for (const ipv4 address : leaving)
        circle->restoreHost(*capture->findHost(address));
    circle->captureChanged();
    QCOMPARE(
        nodeNames(*circle->scene()),
        (std::vector<std::string>{"10.1.2.0/24 (4 trames)", "10.5.0.1", "10.9.0.0/24 (3 trames)"}));
    QCOMPARE(circle->graphHosts().count(), std::size_t{3});
}
