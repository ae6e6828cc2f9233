// The frame grid with its model and scroll bar, and the capture tree of the main window, driven
// through the widgets as a user would.
#include "app/uFrameGridModel.h"
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/WidgetChildren.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

using vastrel::cCapture;
using vastrel::TFormMainWindows;
using namespace vastrel::test;

namespace {

// One packet of a capture and the dissector line it is given.
struct cPacket {
    Bytes bytes;
    std::string summary;
};

// A capture loaded from the packets and indexed as the load command does, the dissector's
// lines given by hand.
std::unique_ptr<cCapture> indexedCapture(const std::string& path,
                                         const std::vector<cPacket>& packets) {
    std::vector<Record> records;
    for (const cPacket& packet : packets)
        records.push_back({packet.bytes});
    if (!writePcap(path, records))
        return nullptr;
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    for (std::size_t i = 0; i < capture->frames().count() && i < packets.size(); ++i)
        capture->setSummary(i, packets[i].summary, 0);
    capture->indexFrames();
    return capture;
}

// A TCP packet whose IPv4 total length is 20 + `transport`, shorter than a TCP header when
// below 20.
Bytes shortTcp(const char* src, std::uint16_t srcPort, const char* dst, std::uint16_t dstPort,
               std::size_t transport) {
    Bytes bytes(transport, 0);
    const std::uint8_t ports[4] = {std::uint8_t(srcPort >> 8), std::uint8_t(srcPort),
                                   std::uint8_t(dstPort >> 8), std::uint8_t(dstPort)};
    for (std::size_t i = 0; i < 4 && i < transport; ++i)
        bytes[i] = ports[i];
    return ipv4Packet(ip(src), ip(dst), 6, bytes);
}

// The texts of the grid's row: the row of the list's frame at that place.
QStringList rowTexts(const QTableView& grid, int row) {
    const QAbstractItemModel& model = *grid.model();
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

// How many whole rows the grid shows at once.
int pageRows(const QTableView& grid) {
    return grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
}

// The frame numbers of the rows the grid shows from its top, "" past the end of the list.
QStringList shownNumbers(const QTableView& grid) {
    QStringList numbers;
    const int top = grid.verticalScrollBar()->value();
    for (int row = top; row < top + pageRows(grid); ++row)
        numbers << (row < grid.model()->rowCount() ? rowTexts(grid, row).at(0) : QString());
    return numbers;
}

// The numbers a page of the grid shows when it starts at frame `first` of a list of `last`
// frames numbered from 1.
QStringList numbersFrom(const QTableView& grid, int first, int last) {
    QStringList numbers;
    for (int number = first; number <= last && numbers.size() < pageRows(grid); ++number)
        numbers << QString::number(number);
    while (numbers.size() < pageRows(grid))
        numbers << QString();
    return numbers;
}

QList<int> numbersOf(const vastrel::cFrameRefs& frames) {
    QList<int> numbers;
    for (const vastrel::cFrame* frame : frames)
        numbers << frame->number;
    return numbers;
}

} // namespace

class TestFrameGrid : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gridShowsHostFramesColumnByColumn();
    void circlePressListsHostAndMarksList();
    void updateFromCircleMarksTheHostsOwnItem();
    void scrollBarFollowsListLength_data();
    void scrollBarFollowsListLength();
    void scrollingShowsEverySlice();
    void userPagesWithScrollBar();
    void gridKeysAndWheelMoveTheScrollBar();
    void treeKeysFillTheGrid();

    void treeTexts();
    void treeClicksListNodeFrames();
    void connexionWithHiddenSession();
    void realDissectorLinesAreReduced();

private:
    // Shows the window with the given tab in front.
    void showWindow(TFormMainWindows& window, int tab);

    std::unique_ptr<TempDir> temp;
};

void TestFrameGrid::init() {
    temp = std::make_unique<TempDir>();
}

void TestFrameGrid::cleanup() {
    temp.reset();
}

void TestFrameGrid::showWindow(TFormMainWindows& window, int tab) {
    child<QTabWidget>(window, "MainPageControl")->setCurrentIndex(tab);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void TestFrameGrid::gridShowsHostFramesColumnByColumn() {
    auto loaded = indexedCapture(
        temp->file("sizes.pcap"),
        {
            {tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 10),
             "    1 0.000000 10.0.0.1 -> 10.0.0.2    TCP 64 1025 -> 80 [SYN]"},
            {tcpPacket(ip("10.0.0.2"), 80, ip("10.0.0.1"), 1025, 0),
             "2 0.1 10.0.0.2 \xE2\x86\x92 10.0.0.1 TCP 54 80 \xE2\x86\x92 1025 [ACK]"},
            {shortTcp("10.0.0.1", 1025, "10.0.0.2", 80, 10), "no arrow at all"},
            {tcpPacket(ip("10.0.0.3"), 1, ip("10.0.0.4"), 2, 0), "not the host's"},
            {udpPacket(ip("10.0.0.3"), 53, ip("10.0.0.1"), 53, 0), ""},
            {ipv4Packet(ip("10.0.0.1"), ip("10.0.0.3"), 17, {}),
             "6 0.2 10.0.0.1 -> 10.0.0.3 UDP info -> 10.0.0.9  last arrow wins"},
        });
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    TFormMainWindows window;
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    const QAbstractItemModelTester tester(grid.model(),
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.showCapture(std::move(loaded));
    QCOMPARE(grid.model()->rowCount(), 0);
    const QStringList titles = {"Trame",          "Source",       "Destination", "Taille",
                                "Envoyé (temps)", "Reçu (temps)", "Décodage"};
    QCOMPARE(grid.model()->columnCount(), titles.size());
    for (int column = 0; column < titles.size(); ++column)
        QCOMPARE(grid.model()->headerData(column, Qt::Horizontal).toString(), titles[column]);

    window.circleControl()->onHostSelected(capture->hosts().lookup(ip("10.0.0.1")));
    QCOMPARE(numbersOf(window.shownFrames()), (QList<int>{1, 2, 3, 5, 6}));
    const QStringList expected[] = {
        {"1", "10.0.0.1", "10.0.0.2", "10", "", "", "TCP 64 1025 -> 80 [SYN]"},
        {"2", "10.0.0.2", "10.0.0.1", "0", "", "", "TCP 54 80 → 1025 [ACK]"},
        // Shorter than its headers: no data, not a negative size.
        {"3", "10.0.0.1", "10.0.0.2", "0", "", "", "no arrow at all"},
        {"5", "10.0.0.3", "10.0.0.1", "0", "", "", ""},
        {"6", "10.0.0.1", "10.0.0.3", "0", "", "", "last arrow wins"},
    };
    QCOMPARE(grid.model()->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(rowTexts(grid, row), expected[row]);

    // Summaries that arrive later are read again by the decoding column alone.
    QSignalSpy changed(grid.model(), &QAbstractItemModel::dataChanged);
    capture->setSummary(4, "5 0.3 10.0.0.3 -> 10.0.0.1  DNS late", 0);
    auto* frames = qobject_cast<vastrel::TFrameGridModel*>(grid.model());
    QVERIFY(frames != nullptr);
    frames->summariesChanged();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().column(),
             int(vastrel::TFrameGridModel::decoding));
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 4);
    QCOMPARE(rowTexts(grid, 3).at(6), QStringLiteral("DNS late"));

    // Another host replaces the rows; a loaded capture's reset empties the list.
    window.circleControl()->onHostSelected(capture->hosts().lookup(ip("10.0.0.4")));
    QCOMPARE(grid.model()->rowCount(), 1);
    QCOMPARE(rowTexts(grid, 0).at(0), QStringLiteral("4"));
    window.resetStrGridCircle();
    QCOMPARE(grid.model()->rowCount(), 0);
    QVERIFY(window.shownFrames().empty());
}

void TestFrameGrid::circlePressListsHostAndMarksList() {
    std::vector<cPacket> packets;
    for (int i = 0; i < 40; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "x"});
    packets.push_back({tcpPacket(ip("10.0.0.3"), 1025, ip("10.0.0.2"), 80, 1), "y"});
    auto loaded = indexedCapture(temp->file("press.pcap"), packets);
    QVERIFY(loaded);
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 0);
    auto* list = child<QListView>(window, "HostsListBox");
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");

    // Host 10.0.0.2 first, scrolled down; then a press on 10.0.0.1 starts again at the top.
    vastrel::TCircleDrawingControl* circle = window.circleControl();
    const vastrel::cGraphHost* other = circle->graphHosts().lookup(ip("10.0.0.2"));
    QVERIFY(other != nullptr);
    QTest::mousePress(circle, Qt::LeftButton, {}, QPoint(other->x(), other->y()));
    QTest::mouseRelease(circle, Qt::LeftButton, {}, QPoint(other->x(), other->y()));
    QCOMPARE(window.shownFrames().size(), std::size_t{41});
    QTRY_COMPARE(scroll->maximum(), 41 - pageRows(grid));
    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(scroll->value() > 0);

    const vastrel::cGraphHost* pressed = circle->graphHosts().lookup(ip("10.0.0.1"));
    QVERIFY(pressed != nullptr);
    QTest::mousePress(circle, Qt::LeftButton, {}, QPoint(pressed->x(), pressed->y()));
    QTest::mouseRelease(circle, Qt::LeftButton, {}, QPoint(pressed->x(), pressed->y()));
    QCOMPARE(window.shownFrames().size(), std::size_t{40});
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, 1, 40));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().first().data().toString(),
             QStringLiteral("10.0.0.1"));

    // Without a host, the grid takes the circle's selected host.
    window.resetStrGridCircle();
    window.updateStrGridCircle(nullptr);
    QCOMPARE(window.shownFrames().size(), std::size_t{40});
}

void TestFrameGrid::updateFromCircleMarksTheHostsOwnItem() {
    auto loaded = indexedCapture(temp->file("names.pcap"),
                                 {{tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 0), "a"},
                                  {tcpPacket(ip("10.0.0.3"), 1, ip("10.0.0.2"), 2, 0), "b"}});
    QVERIFY(loaded);
    // Three items that a search by text would mix up.
    QVERIFY(loaded->renameHost(ip("10.0.0.1"), "srv"));
    QVERIFY(loaded->renameHost(ip("10.0.0.2"), "10.0.0.3"));
    QVERIFY(loaded->renameHost(ip("10.0.0.3"), "srv"));
    const vastrel::cHost* third = loaded->hosts().lookup(ip("10.0.0.3"));
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    auto* list = child<QListView>(window, "HostsListBox");

    window.circleControl()->selectHost(third);
    window.updateFromCircle(third);
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().first().row(), 2);
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{2});

    // A host the filter hides: none marked, the grid filled all the same.
    child<QLineEdit>(window, "FilterHosts")->setText(QStringLiteral("10.0.0.1"));
    window.updateFromCircle(third);
    QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{2});
}

void TestFrameGrid::scrollBarFollowsListLength_data() {
    // The frames listed, as the rows a page shows plus this many.
    QTest::addColumn<int>("beyondPage");

    QTest::newRow("none") << -1000;
    QTest::newRow("a page: fit") << 0;
    QTest::newRow("one more: one step") << 1;
    QTest::newRow("twelve more") << 12;
}

void TestFrameGrid::scrollBarFollowsListLength() {
    QFETCH(int, beyondPage);

    // Host 10.0.0.1 gets the frames; 10.0.0.9 a long list to leave the bar scrolled first.
    const int longList = 200;
    std::vector<cPacket> packets;
    for (int i = 0; i < longList; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.9"), 1025, ip("10.0.0.8"), 80, 1), "y"});
    TFormMainWindows window;
    showWindow(window, 0);
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    const int page = pageRows(grid);
    QVERIFY(page > 2);
    const int frames = std::max(0, page + beyondPage);
    for (int i = 0; i < frames; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "x"});
    auto loaded = indexedCapture(temp->file("count.pcap"), packets);
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    window.showCapture(std::move(loaded));
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");

    window.updateFromCircle(capture->hosts().lookup(ip("10.0.0.9")));
    QTRY_COMPARE(scroll->maximum(), longList - page);
    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(scroll->value(), longList - page);

    // One position per frame that does not fit, one frame a step, a page a page step.
    vastrel::cHost noFrames(ip("10.0.0.77"));
    window.updateFromCircle(frames == 0 ? &noFrames : capture->hosts().lookup(ip("10.0.0.1")));
    const int maximum = std::max(0, frames - page);
    QTRY_COMPARE(scroll->maximum(), maximum);
    QCOMPARE(scroll->minimum(), 0);
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(scroll->isVisible(), maximum > 0);
    if (maximum > 0) {
        QCOMPARE(scroll->pageStep(), page);
        QCOMPARE(scroll->singleStep(), 1);
    }
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, longList + 1, longList + frames));

    // The last position puts the last frame in the last row.
    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(scroll->value(), maximum);
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, longList + maximum + 1, longList + frames));
}

void TestFrameGrid::scrollingShowsEverySlice() {
    std::vector<cPacket> packets;
    for (int i = 0; i < 60; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "x"});
    auto loaded = indexedCapture(temp->file("slices.pcap"), packets);
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 0);
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    window.updateFromCircle(capture->hosts().lookup(ip("10.0.0.1")));
    const int last = 60 - pageRows(grid);
    QTRY_COMPARE(scroll->maximum(), last);

    // One frame per step, all the way down and back.
    for (int position = 1; position <= last; ++position) {
        scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(scroll->value(), position);
        QCOMPARE(shownNumbers(grid), numbersFrom(grid, position + 1, 60));
    }
    scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(scroll->value(), last);
    QCOMPARE(grid.rowAt(grid.viewport()->height() - 1), 59);
    for (int position = last - 1; position >= 0; --position) {
        scroll->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(shownNumbers(grid), numbersFrom(grid, position + 1, 60));
    }
}

void TestFrameGrid::userPagesWithScrollBar() {
    std::vector<cPacket> packets;
    for (int i = 0; i < 60; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "x"});
    auto loaded = indexedCapture(temp->file("pages.pcap"), packets);
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 0);
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    window.updateFromCircle(capture->hosts().lookup(ip("10.0.0.1")));
    const int page = pageRows(grid);
    QTRY_COMPARE(scroll->maximum(), 60 - page);

    // A click in the groove below the handle moves one page.
    QTRY_VERIFY(scroll->isVisible());
    QTest::mouseClick(scroll, Qt::LeftButton, {},
                      QPoint(scroll->width() / 2, scroll->height() * 3 / 4));
    QCOMPARE(scroll->value(), page);
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, page + 1, 60));
}

// Keys and the wheel on the grid move through the frames: one, a page, or to either end.
void TestFrameGrid::gridKeysAndWheelMoveTheScrollBar() {
    std::vector<cPacket> packets;
    for (int i = 0; i < 60; ++i)
        packets.push_back({tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "x"});
    auto loaded = indexedCapture(temp->file("keys.pcap"), packets);
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 0);
    auto* grid = child<QTableView>(window, "StrGridCircle");
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    window.updateFromCircle(capture->hosts().lookup(ip("10.0.0.1")));
    QTRY_COMPARE(scroll->maximum(), 60 - pageRows(*grid));
    grid->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), grid);

    // The keys move the selected frame, whole rows at a time; the grid keeps it in sight.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    const int page = pageRows(*grid);
    // The selected frame is the current one, whole and in sight.
    auto inSight = [grid] {
        return grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())) &&
               grid->selectionModel()->selectedRows() ==
                   QModelIndexList{grid->currentIndex().siblingAtColumn(0)};
    };
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 1},
                 {Qt::Key_End, 59},
                 {Qt::Key_Down, 59},
                 {Qt::Key_Home, 0},
                 {Qt::Key_Up, 0}};
    for (const auto& step : steps) {
        QTest::keyClick(grid, step.key);
        QCOMPARE(grid->currentIndex().row(), step.row);
        QVERIFY(inSight());
    }
    // A page is about the rows the grid shows.
    QTest::keyClick(grid, Qt::Key_PageDown);
    const int paged = grid->currentIndex().row();
    QVERIFY2(paged >= page - 1 && paged <= page + 1, qPrintable(QString::number(paged)));
    QVERIFY(inSight());
    QTest::keyClick(grid, Qt::Key_PageUp);
    QCOMPARE(grid->currentIndex().row(), 0);
    QTest::keyClick(grid, Qt::Key_Home);
    QCOMPARE(scroll->value(), 0);
    QTest::keyClick(grid, Qt::Key_End);
    QCOMPARE(scroll->value(), scroll->maximum());

    // A notch of the wheel up, then down: three frames each way.
    auto turn = [grid](int delta) {
        const QPointF at = grid->viewport()->rect().center();
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    };
    const int bottom = scroll->value();
    turn(120);
    QCOMPARE(scroll->value(), bottom - 3);
    turn(-120);
    QCOMPARE(scroll->value(), bottom);
}

// Moving through the tree with the keyboard lists the node's frames as a click does.
void TestFrameGrid::treeKeysFillTheGrid() {
    auto loaded = indexedCapture(temp->file("treekeys.pcap"),
                                 {{tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "a"},
                                  {tcpPacket(ip("10.0.0.1"), 1026, ip("10.0.0.3"), 80, 1), "b"},
                                  {tcpPacket(ip("10.0.0.3"), 80, ip("10.0.0.1"), 1026, 1), "c"}});
    QVERIFY(loaded);
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 1);
    auto* tree = child<QTreeView>(window, "TreeCapture");
    tree->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), tree);
    // The first connexion is current once the tree has the focus; Down moves to the second.
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentIndex(), tree->model()->index(1, 0));
    QCOMPARE(window.shownFrames().size(), std::size_t{2});
    QCOMPARE(window.shownFrames()[1]->number, 3);
    QTest::keyClick(tree, Qt::Key_Up);
    QCOMPARE(window.shownFrames().size(), std::size_t{1});
    QCOMPARE(window.shownFrames()[0]->number, 1);
}

void TestFrameGrid::treeTexts() {
    auto loaded =
        indexedCapture(temp->file("tree.pcap"),
                       {
                           {tcpPacket(ip("192.168.1.10"), 1025, ip("8.8.8.8"), 80, 1),
                            "1 0.0 192.168.1.10 -> 8.8.8.8  HTTP GET /"},
                           {udpPacket(ip("192.168.1.10"), 0, ip("8.8.8.8"), 65535, 1), "UDP zero"},
                           {tcpPacket(ip("8.8.8.8"), 80, ip("192.168.1.10"), 1025, 1), ""},
                           {udpPacket(ip("192.168.1.10"), 5, ip("0.0.0.0"), 6, 1), "to nobody"},
                           {tcpPacket(ip("10.0.0.1"), 7, ip("10.0.0.2"), 8, 1), "another"},
                       });
    QVERIFY(loaded);
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    const QAbstractItemModel& model = *child<QTreeView>(window, "TreeCapture")->model();

    auto text = [&model](const QModelIndex& index) { return model.data(index).toString(); };
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex first = model.index(0, 0);
    QCOMPARE(text(first), QStringLiteral("connexion  : 192.168.1.10-->8.8.8.8"));
    QCOMPARE(text(model.index(1, 0)), QStringLiteral("connexion  : 10.0.0.1-->10.0.0.2"));
    // The session towards 0.0.0.0 lives in this connexion but is not shown.
    QCOMPARE(model.rowCount(first), 2);
    const QModelIndex web = model.index(0, 0, first);
    const QModelIndex ports = model.index(1, 0, first);
    QCOMPARE(text(web), QStringLiteral("session 1025-->80  2"));
    QCOMPARE(text(ports), QStringLiteral("session 0-->65535  1"));
    QCOMPARE(model.rowCount(web), 2);
    QCOMPARE(text(model.index(0, 0, web)), QStringLiteral("1: HTTP GET /"));
    QCOMPARE(text(model.index(1, 0, web)), QStringLiteral("3: "));
    QCOMPARE(text(model.index(0, 0, ports)), QStringLiteral("2: UDP zero"));
    QCOMPARE(model.rowCount(model.index(0, 0, ports)), 0);

    // An empty capture: an empty tree.
    window.showCapture(std::make_unique<cCapture>(temp->file("missing.pcap")));
    QCOMPARE(model.rowCount(), 0);
}

void TestFrameGrid::treeClicksListNodeFrames() {
    std::vector<cPacket> packets = {
        {tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1), "a session of the web"},
        {udpPacket(ip("10.0.0.1"), 5, ip("0.0.0.0"), 6, 1), "filed under the wildcard"},
        {tcpPacket(ip("10.0.0.2"), 80, ip("10.0.0.1"), 1025, 1), "reply"},
        {udpPacket(ip("10.0.0.2"), 53, ip("10.0.0.1"), 4000, 1),
         "3 0.1 10.0.0.2 -> 10.0.0.1 DNS session connexion  : 1.2.3.4-->5.6.7.8"},
    };
    // A long session, and a host with a long list to scroll first.
    for (int i = 0; i < 30; ++i)
        packets.push_back({udpPacket(ip("10.0.0.1"), 9, ip("10.0.0.2"), 9, 1), "bulk"});
    auto loaded = indexedCapture(temp->file("clicks.pcap"), packets);
    QVERIFY(loaded);
    cCapture* capture = loaded.get();
    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 1);
    auto* tree = child<QTreeView>(window, "TreeCapture");
    auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    tree->expandAll();
    const QAbstractItemModel& model = *tree->model();
    auto click = [tree](const QModelIndex& index) {
        QVERIFY(index.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    };

    const QModelIndex connexion = model.index(0, 0);
    QCOMPARE(model.rowCount(connexion), 3);
    click(connexion);
    // Every session, the hidden one too, session by session.
    QList<int> all{1, 3, 2, 4};
    for (int number = 5; number <= 34; ++number)
        all << number;
    QCOMPARE(numbersOf(window.shownFrames()), all);
    QCOMPARE(rowTexts(grid, 3).at(0), QStringLiteral("4"));

    // A session's frames; the scroll position is kept as far as the list reaches.
    window.updateFromCircle(capture->hosts().lookup(ip("10.0.0.1")));
    QTRY_COMPARE(scroll->maximum(), 34 - pageRows(grid));
    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    const QModelIndex bulk = model.index(2, 0, connexion);
    QCOMPARE(model.data(bulk).toString(), QStringLiteral("session 9-->9  30"));
    click(bulk);
    QCOMPARE(window.shownFrames().size(), std::size_t{30});
    QTRY_COMPARE(scroll->value(), 30 - pageRows(grid));
    QCOMPARE(grid.rowAt(grid.viewport()->height() - 1), 29);
    scroll->triggerAction(QAbstractSlider::SliderToMinimum);

    const QModelIndex web = model.index(0, 0, connexion);
    click(web);
    QCOMPARE(numbersOf(window.shownFrames()), (QList<int>{1, 3}));
    QTRY_VERIFY(!scroll->isVisible());
    QCOMPARE(grid.model()->rowCount(), 2);

    // A frame node shows its frame alone, whatever words its summary holds.
    const QModelIndex dns = model.index(1, 0, connexion);
    const QModelIndex wordy = model.index(0, 0, dns);
    QCOMPARE(model.data(wordy).toString(),
             QStringLiteral("4: DNS session connexion  : 1.2.3.4-->5.6.7.8"));
    click(wordy);
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{4});
    click(model.index(1, 0, web));
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{3});

    // A session node whose first address is the connexion's second one is still found.
    click(dns);
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{4});
    QCOMPARE(rowTexts(grid, 0), (QStringList{"4", "10.0.0.2", "10.0.0.1", "1", "", "",
                                             "DNS session connexion  : "
                                             "1.2.3.4-->5.6.7.8"}));

    // A click on empty space works on the node still selected.
    tree->collapse(bulk);
    window.resetStrGridCircle();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(5, tree->viewport()->height() - 3));
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{4});
}

void TestFrameGrid::connexionWithHiddenSession() {
    // Frames to 0.0.0.0 go to the first connexion of their source: (10.0.0.9, 10.0.0.1) holds
    // a session of the pair (10.0.0.1, 0.0.0.0) that the tree does not show under it.
    std::vector<Record> records = {{udpPacket(ip("10.0.0.9"), 7, ip("10.0.0.1"), 8, 1)}};
    for (int i = 0; i < 3; ++i)
        records.push_back({udpPacket(ip("10.0.0.1"), 100, ip("0.0.0.0"), 200, 1)});
    const std::string path = temp->file("wildcard.pcap");
    QVERIFY(writePcap(path, records));
    auto loaded = std::make_unique<cCapture>(path);
    loaded->loadFrames();
    loaded->indexFrames();
    QCOMPARE(loaded->connexions().count(), std::size_t{1});
    QCOMPARE(loaded->connexions().get(0)->sessions.count(), std::size_t{2});

    TFormMainWindows window;
    window.showCapture(std::move(loaded));
    showWindow(window, 1);
    auto* tree = child<QTreeView>(window, "TreeCapture");
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    tree->expandAll();
    const QAbstractItemModel& model = *tree->model();
    auto click = [tree](const QModelIndex& index) {
        QVERIFY(index.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    };

    // The connexion lists the frames of all its sessions, the hidden one's included.
    const QModelIndex connexion = model.index(0, 0);
    QCOMPARE(model.rowCount(connexion), 1);
    click(connexion);
    QCOMPARE(numbersOf(window.shownFrames()), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, 1, 4));

    click(model.index(0, 0, connexion));
    QCOMPARE(numbersOf(window.shownFrames()), QList<int>{1});
    QCOMPARE(shownNumbers(grid), numbersFrom(grid, 1, 1));
}

void TestFrameGrid::realDissectorLinesAreReduced() {
    if (!QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("tshark is not installed");
    const std::string path = temp->file("real.pcap");
    QVERIFY(writePcap(path, {{tcpPacket(ip("10.0.0.1"), 40000, ip("10.0.0.2"), 40001, 4)},
                             {udpPacket(ip("10.0.0.2"), 50000, ip("10.0.0.1"), 50001, 4)}}));
    TFormMainWindows window;
    window.loadCapture(QString::fromStdString(path));
    QVERIFY(QTest::qWaitFor([&window] { return !window.isLoading(); }, 60000));
    QVERIFY(window.currentCapture() != nullptr);

    window.circleControl()->onHostSelected(window.currentCapture()->hosts().get(0));
    const auto& grid = *child<QTableView>(window, "StrGridCircle");
    QVERIFY2(rowTexts(grid, 0).at(6).startsWith(QStringLiteral("TCP ")),
             qPrintable(rowTexts(grid, 0).at(6)));
    QVERIFY2(rowTexts(grid, 1).at(6).startsWith(QStringLiteral("UDP ")),
             qPrintable(rowTexts(grid, 1).at(6)));

    const QAbstractItemModel& model = *child<QTreeView>(window, "TreeCapture")->model();
    const QModelIndex session = model.index(0, 0, model.index(0, 0));
    const QString frame = model.data(model.index(0, 0, session)).toString();
    QVERIFY2(frame.startsWith(QStringLiteral("1: TCP ")), qPrintable(frame));
}

QTEST_MAIN(TestFrameGrid)
#include "test_frameGrid.moc"
