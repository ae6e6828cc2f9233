// The host list of the main window: selecting, renaming and deleting hosts through real mouse
// and key events, and the whole cleaning of a real capture from loading to the saved file.
#include "app/uCaptureDocument.h"
#include "app/uMainWindows.h"
#include "app/uRemnantsDialog.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"
#include "support/TraceCapture.h"
#include "support/WidgetChildren.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <pcap/pcap.h>
#include <string>
#include <vector>

using vastrel::cCapture;
using vastrel::TFormMainWindows;
using namespace vastrel::test;

namespace {

const char* const A = "10.0.0.1";
const char* const B = "10.0.0.2";
const char* const C = "10.0.0.3";
const char* const D = "10.0.0.4";

// Four hosts, A to D in the host list's order, joined by the lines A-B, C-D, A-C and B-D. B
// has more frames than the grid has rows, so its scroll bar is live.
std::unique_ptr<cCapture> fourHosts(const std::string& path) {
    std::vector<Record> records = {
        {tcpPacket(ip(A), 1025, ip(B), 80, 1)}, {tcpPacket(ip(B), 80, ip(A), 1025, 1)},
        {udpPacket(ip(C), 53, ip(D), 53, 1)},   {udpPacket(ip(A), 7, ip(C), 7, 1)},
        {udpPacket(ip(B), 9, ip(D), 9, 1)},
    };
    for (int i = 0; i < 10; ++i)
        records.push_back({udpPacket(ip(B), 9, ip(D), 9, 1)});
    if (!writePcap(path, records))
        return nullptr;
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    for (std::size_t i = 0; i < capture->frames().count(); ++i)
        capture->setSummary(i, "frame " + std::to_string(i + 1), 0);
    capture->indexFrames();
    return capture;
}

QStringList itemTexts(const QListView& list) {
    QStringList texts;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        texts << list.model()->index(row, 0).data().toString();
    return texts;
}

// What a window's title bar shows.
QString caption(const QWidget& window) {
    QString title = window.windowTitle();
    return title.replace(QStringLiteral("[*]"),
                         window.isWindowModified() ? QStringLiteral("*") : QString());
}

QList<int> numbersOf(const vastrel::cFrameRefs& frames) {
    QList<int> numbers;
    for (const vastrel::cFrame* frame : frames)
        numbers << frame->number;
    return numbers;
}

// The tree's connexions with their sessions and frames, as texts.
QStringList treeTexts(const TFormMainWindows& window) {
    const QAbstractItemModel& tree = *child<QTreeView>(window, "TreeCapture")->model();
    QStringList texts;
    const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent,
                                                                  int depth) {
        for (int row = 0; row < tree.rowCount(parent); ++row) {
            const QModelIndex node = tree.index(row, 0, parent);
            texts << QString(depth, QLatin1Char(' ')) + node.data().toString();
            walk(node, depth + 1);
        }
    };
    walk({}, 0);
    return texts;
}

// The frame numbers the grid lists, top down.
QStringList gridNumbers(const QTableView& grid) {
    QStringList numbers;
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        numbers << grid.model()->index(row, 0).data().toString();
    return numbers;
}

// The frame number in the grid's top row, "" when it lists none.
QString topNumber(const QTableView& grid) {
    return grid.indexAt(QPoint(1, 1)).data().toString();
}

QByteArray fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasRed(QWidget& widget) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 0, 0))
                return true;
    return false;
}

// The window with a capture, shown with the circle in front, and its controls.
struct cShown {
    explicit cShown(std::unique_ptr<cCapture> loaded) {
        window.showCapture(std::move(loaded));
        child<QTabWidget>(window, "MainPageControl")->setCurrentIndex(0);
        window.show();
        window.activateWindow();
    }

    // The address of the circle's selected host, "" for none.
    QString selected() const {
        const vastrel::cGraphHost* host = window.circleControl()->selectedHost();
        return host ? QString::fromStdString(vastrel::addressToText(host->host()->address()))
                    : QString();
    }
    std::string nameOf(const char* address) const {
        const vastrel::cHostsList& hosts = window.currentCapture()->hosts();
        for (std::size_t i = 0; i < hosts.count(); ++i)
            if (hosts.get(i)->address() == ip(address))
                return hosts.get(i)->name();
        return "(no host)";
    }
    void click(int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    }
    // Opens the editor on the item with two clicks, types the text and presses Enter.
    void rename(int row, const QString& text) {
        click(row);
        click(row);
        QTRY_VERIFY(editing());
        QLineEdit* const edit = editor();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Typed one key at a time; a letter beyond ASCII comes as a key with its text.
        for (const QChar letter : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(letter), {});
        enter();
    }
    // Enter in the editor: the name is kept once the editor has closed.
    void enter() {
        QTest::keyClick(editor(), Qt::Key_Return);
        QTRY_VERIFY(!editing());
    }
    void ctrlClick(int row, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualRect(list->model()->index(row, 0)).center());
    }
    // A key to the focused control, as the keyboard would send it.
    void key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key(key), modifiers);
    }
    // The views as a user sees them: list, tree, graph hosts with their angles, grid.
    QStringList views() const {
        QStringList seen = itemTexts(*list);
        seen << treeTexts(window);
        for (const vastrel::cGraphHost* graphHost : window.circleControl()->graphHosts().items())
            seen << QString::fromStdString(vastrel::addressToText(graphHost->address()) + " " +
                                           graphHost->host()->name() + " @" +
                                           std::to_string(double(graphHost->angle())));
        seen << QString::number(window.shownFrames().size());
        return seen;
    }
    // The menu items' texts, without their mnemonic's mark.
    QString undoText() const {
        return child<QAction>(window, "MenuAnnuler")->text().remove(QLatin1Char('&'));
    }
    QString redoText() const {
        return child<QAction>(window, "MenuRetablir")->text().remove(QLatin1Char('&'));
    }
    int selectedRow() const {
        const QModelIndexList rows = list->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // The name editor open over the list's item, none when no name is being edited.
    QLineEdit* editor() const {
        for (QLineEdit* const edit : list->findChildren<QLineEdit*>(QStringLiteral("EditHost")))
            if (edit->isVisible())
                return edit;
        return nullptr;
    }
    bool editing() const { return editor() != nullptr; }
    void pressInCircle(const char* address) {
        vastrel::TCircleDrawingControl* circle = window.circleControl();
        const vastrel::cGraphHost* host = circle->graphHosts().lookup(ip(address));
        QVERIFY(host != nullptr);
        QTest::mouseClick(circle, Qt::LeftButton, {}, QPoint(host->x(), host->y()));
    }
    // A press in a corner of the circle, away from every host, clears its selection.
    void pressInCircleAwayFromHosts() {
        vastrel::TCircleDrawingControl* circle = window.circleControl();
        QTest::mouseClick(circle, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(circle->selectedHost() == nullptr);
    }

    TFormMainWindows window;
    QListView* list = child<QListView>(window, "HostsListBox");
    // Checks the list's model through every load, filter, rename, deletion and undo.
    const QAbstractItemModelTester hostsTester{
        list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QScrollBar* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    QTableView* grid = child<QTableView>(window, "StrGridCircle");
};

// One pcap record as libpcap reads it.
struct cPcapRecord {
    pcap_pkthdr header;
    Bytes bytes;
};

std::vector<cPcapRecord> readRecords(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) {
        qWarning("%s", error);
        return {};
    }
    std::vector<cPcapRecord> records;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(handle, &header, &data) == 1)
        records.push_back({*header, Bytes(data, data + header->caplen)});
    pcap_close(handle);
    return records;
}

std::uint32_t addressAt(const Bytes& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// Whether loading keeps the packet: IPv4 over Ethernet II, no broadcast MAC, no address of
// 224.0.0.0 or above.
bool accepted(const Bytes& bytes) {
    if (bytes.size() < 34 || bytes[12] != 0x08 || bytes[13] != 0x00)
        return false;
    auto broadcast = [&bytes](std::size_t offset) {
        return std::all_of(bytes.begin() + offset, bytes.begin() + offset + 6,
                           [](std::uint8_t byte) { return byte == 0xFF; });
    };
    return !broadcast(0) && !broadcast(6) && addressAt(bytes, 26) < ip("224.0.0.0") &&
           addressAt(bytes, 30) < ip("224.0.0.0");
}

} // namespace

class TestHostList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clicksSelectThenEdit();
    void keyboardMovesSelect();
    void renames_data();
    void renames();
    void longNameIsCut();
    void editorFollowsClickedHostAfterCirclePress();
    void enterAndFocusOutEndOneEdit();
    void deleteInEditorEditsText();
    void escapeCancelsRename();
    void deleteRemovesHostEverywhere();
    void deleteKeyModifiers_data();
    void deleteKeyModifiers();
    void deleteWithFocusElsewhere_data();
    void deleteWithFocusElsewhere();
    void deleteKeepsUnrelatedLine();
    void nothingToDoWithoutCapture();
    void undoneDeletionIsAsNeverDeleted();
    void undoUndoRedoIsTheFirstDeletionAlone();
    void undoneRenameRestoresTheName();
    void groupIsDeletedAsOneStep();
    void filterAndCtrlASelectABlock();
    void listAndCircleShareAGroup();
    void filterTakesHiddenHostsOutOfTheGroup();
    void lineClickListsItsFramesAndNode();
    void undoAndRedoShowTheSelectedHostsFrames();
    void unsavedChangesAreAsked_data();
    void unsavedChangesAreAsked();
    void withoutDialogsNothingIsAsked();
    void filterKeepsMatchingHosts();

    void remnantFrameClickedShowsInGrid();
    void remnantsCountTheFramesNotListed_data();
    void remnantsCountTheFramesNotListed();
    void remnantsNameAPseudonymisedHostByItsOriginal();
    void aSharedEthernetAddressAloneIsShown();
    void cleanRealCapture_data();
    void cleanRealCapture();

private:
    std::unique_ptr<TempDir> temp;
};

void TestHostList::init() {
    temp = std::make_unique<TempDir>();
}

void TestHostList::cleanup() {
    temp.reset();
}

void TestHostList::clicksSelectThenEdit() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));

    shown.click(0);
    QCOMPARE(shown.selected(), QString(A));
    QCOMPARE(shown.selectedRow(), 0);
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{1, 2, 4}));
    QVERIFY(!shown.editing());

    // One click on another item selects it, and only selects it.
    shown.click(1);
    QCOMPARE(shown.selected(), QString(B));
    QCOMPARE(shown.window.shownFrames().size(), std::size_t{13});
    QTRY_VERIFY(shown.scroll->maximum() > 0);
    QVERIFY(!shown.editing());
    shown.scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    const int scrolled = shown.scroll->value();

    // A right click or a click below the items changes nothing.
    const QPoint onA = shown.list->visualRect(shown.list->model()->index(0, 0)).center();
    QTest::mouseClick(shown.list->viewport(), Qt::RightButton, {}, onA);
    QTest::mouseClick(shown.list->viewport(), Qt::LeftButton, {},
                      QPoint(5, shown.list->viewport()->height() - 3));
    QCOMPARE(shown.selectedRow(), 1);
    QCOMPARE(shown.selected(), QString(B));
    QVERIFY(!shown.editing());

    // The same item again: the editor over it, holding its name, with the focus.
    shown.click(1);
    QTRY_VERIFY(shown.editing());
    const QRect item = shown.list->visualRect(shown.list->model()->index(1, 0));
    QCOMPARE(shown.editor()->parentWidget(), shown.list->viewport());
    QVERIFY(item.contains(shown.editor()->geometry().center()));
    QCOMPARE(shown.editor()->text(), QString(B));
    QTRY_VERIFY(shown.editing() && QApplication::focusWidget() == shown.editor());
    QCOMPARE(shown.selected(), QString(B));
    QCOMPARE(shown.scroll->value(), scrolled);
}

void TestHostList::keyboardMovesSelect() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(0);
    QTRY_COMPARE(QApplication::focusWidget(), shown.list);

    QTest::keyClick(shown.list, Qt::Key_Down);
    QCOMPARE(shown.selected(), QString(B));
    QCOMPARE(shown.window.shownFrames().size(), std::size_t{13});
    QTest::keyClick(shown.list, Qt::Key_End);
    QCOMPARE(shown.selected(), QString(D));
    QVERIFY(!shown.editing());

    // A press in the circle marks the host's item, and edits nothing.
    shown.pressInCircle(C);
    QCOMPARE(shown.selectedRow(), 2);
    QVERIFY(!shown.editing());
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{3, 4}));
    // Away from every host: no highlight, no frames, and Delete has nothing to delete.
    shown.pressInCircleAwayFromHosts();
    // The circle drawn again without its red host.
    QTRY_VERIFY(shown.window.circleControl()->pictureIsCurrent());
    QCOMPARE(shown.selectedRow(), -1);
    QVERIFY(shown.list->selectionModel()->selectedRows().isEmpty());
    QVERIFY(shown.window.shownFrames().empty());
    QTest::keyClick(shown.list, Qt::Key_Delete);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
    shown.click(2);
    QCOMPARE(shown.selected(), QString(C));
    QVERIFY(!shown.editing());
}

void TestHostList::renames_data() {
    // Each rename is "row=text"; then the row clicked, the host it selects and the list.
    // Whatever the names, an item stands for its own host.
    QTest::addColumn<QStringList>("renames");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("emptied") << QStringList{"2="} << 2 << C << QStringList{A, B, "", D};
    QTest::newRow("two empty names")
        << QStringList{"3=", "1="} << 3 << D << QStringList{A, "", C, ""};
    QTest::newRow("same name") << QStringList{"0=srv", "2=srv"} << 2 << C
                               << QStringList{"srv", B, "srv", D};
    QTest::newRow("another host's address")
        << QStringList{"0=10.0.0.4"} << 0 << A << QStringList{D, B, C, D};
    QTest::newRow("an address, then that host renamed away")
        << QStringList{"1=10.0.0.3", "2=10.9.9.9"} << 2 << C << QStringList{A, C, "10.9.9.9", D};
    QTest::newRow("accented, cut before a split letter")
        << QStringList{"1=abcdefghijklmnopqr\u00e9\u00e9"} << 1 << B
        << QStringList{A, "abcdefghijklmnopqr\u00e9", C, D};
    QTest::newRow("address of no host")
        << QStringList{"1=10.0.0.99"} << 1 << B << QStringList{A, "10.0.0.99", C, D};
}

void TestHostList::renames() {
    QFETCH(QStringList, renames);
    QFETCH(int, clicked);
    QFETCH(QString, found);
    QFETCH(QStringList, items);

    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    for (const QString& rename : renames) {
        const int row = rename.section(QLatin1Char('='), 0, 0).toInt();
        shown.rename(row, rename.section(QLatin1Char('='), 1));
        QVERIFY(!shown.editing());
        // The renamed host stays selected, and marked.
        QCOMPARE(shown.selectedRow(), row);
    }
    QCOMPARE(itemTexts(*shown.list), items);
    // Addresses never change: the tree still shows all four.
    const QAbstractItemModel& tree = *child<QTreeView>(shown.window, "TreeCapture")->model();
    QCOMPARE(tree.data(tree.index(0, 0)).toString(),
             QStringLiteral("connexion  : 10.0.0.1-->10.0.0.2"));

    shown.pressInCircleAwayFromHosts();
    shown.click(clicked);
    QCOMPARE(shown.selected(), found);
    QCOMPARE(shown.selectedRow(), clicked);
    QVERIFY(!shown.window.shownFrames().empty());
    QVERIFY(!shown.editing());

    // Delete removes that very host, whatever the others are called.
    QTest::keyClick(shown.list, Qt::Key_Delete);
    QVERIFY(shown.window.currentCapture()->hosts().lookup(ip(found.toLatin1().constData())) ==
            nullptr);
    QCOMPARE(shown.window.currentCapture()->hosts().count(), std::size_t{3});
    items.removeAt(clicked);
    QCOMPARE(itemTexts(*shown.list), items);
}

void TestHostList::longNameIsCut() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.rename(1, QStringLiteral("abcdefghijklmnopqrstuvwxy"));

    QCOMPARE(shown.nameOf(B), std::string("abcdefghijklmnopqrst"));
    QCOMPARE(shown.list->model()->index(1, 0).data().toString(),
             QStringLiteral("abcdefghijklmnopqrst"));
    // Every item is as wide as the longest name, which is not the last one: none is cut.
    const QFontMetrics metrics(shown.list->font());
    for (int row = 0; row < shown.list->model()->rowCount(); ++row)
        QVERIFY2(shown.list->visualRect(shown.list->model()->index(row, 0)).width() >=
                     metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrst")),
                 qPrintable(QString::number(row)));
    QCOMPARE(shown.selectedRow(), 1);
    QVERIFY(!shown.editing());
    // The circle keeps the host selected, its label renamed.
    QCOMPARE(shown.selected(), QString(B));

    // Still selected, it is edited again by the next click that closes no editor, from the
    // name as cut.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    shown.click(1);
    QTRY_VERIFY(shown.editing());
    QCOMPARE(shown.editor()->text(), QStringLiteral("abcdefghijklmnopqrst"));
}

void TestHostList::editorFollowsClickedHostAfterCirclePress() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(0);
    shown.pressInCircle(C);
    QCOMPARE(shown.selected(), QString(C));
    QCOMPARE(shown.selectedRow(), 2);

    // A is no longer the selected host: its item selects it again rather than edit.
    shown.click(0);
    QVERIFY(!shown.editing());
    QCOMPARE(shown.selected(), QString(A));
    shown.click(0);
    QTRY_VERIFY(shown.editing());
    QCOMPARE(shown.editor()->text(), QString(A));
    shown.editor()->selectAll();
    QTest::keyClicks(shown.editor(), QStringLiteral("gateway"));
    shown.enter();
    QCOMPARE(shown.nameOf(A), std::string("gateway"));
    QCOMPARE(shown.nameOf(C), std::string(C));
    QCOMPARE(shown.selected(), QString(A));

    // F2 opens the editor on the selected host, here one pressed in the circle, its old name
    // selected: what is typed replaces it.
    shown.pressInCircle(D);
    shown.list->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), shown.list);
    QTest::keyClick(shown.list, Qt::Key_F2);
    QTRY_VERIFY(shown.editing());
    QCOMPARE(shown.editor()->text(), QString(D));
    QCOMPARE(shown.editor()->selectedText(), QString(D));
    QTest::keyClicks(shown.editor(), QStringLiteral("x"));
    shown.enter();
    QCOMPARE(shown.nameOf(D), std::string("x"));
}

void TestHostList::enterAndFocusOutEndOneEdit() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));

    // Enter, then the focus leaving: one rename, the same state after both.
    shown.rename(1, QStringLiteral("web"));
    const QStringList afterEnter = itemTexts(*shown.list);
    QCOMPARE(afterEnter, (QStringList{A, "web", C, D}));
    shown.grid->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), shown.grid);
    QCOMPARE(itemTexts(*shown.list), afterEnter);
    QVERIFY(!shown.editing());
    QCOMPARE(shown.selectedRow(), 1);
    QCOMPARE(shown.selected(), QString(B));

    // The focus leaving alone ends the edit too, with the text typed so far.
    shown.click(2);
    shown.click(2);
    QTRY_VERIFY(shown.editing() && QApplication::focusWidget() == shown.editor());
    shown.editor()->selectAll();
    QTest::keyClicks(shown.editor(), QStringLiteral("dns"));
    shown.grid->setFocus();
    QVERIFY(!shown.editing());
    QCOMPARE(shown.nameOf(C), std::string("dns"));
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, "web", "dns", D}));

    // A click on another item while editing: the edit ends, then the click selects.
    shown.click(3);
    shown.click(3);
    QTRY_VERIFY(shown.editing());
    QTest::keyClicks(shown.editor(), QStringLiteral("x"));
    shown.click(0);
    QVERIFY(!shown.editing());
    QCOMPARE(shown.nameOf(D), std::string("x"));
    QCOMPARE(shown.selected(), QString(A));
    QCOMPARE(shown.selectedRow(), 0);
}

void TestHostList::deleteInEditorEditsText() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    auto* filter = child<QLineEdit>(shown.window, "FilterHosts");
    shown.click(1);
    shown.click(1);
    QTRY_VERIFY(shown.editing() && QApplication::focusWidget() == shown.editor());

    // Home, then Delete: one letter less, the host still there.
    TraceCapture trace;
    QTest::keyClick(shown.editor(), Qt::Key_Home);
    QTest::keyClick(shown.editor(), Qt::Key_Delete);
    QCOMPARE(shown.editor()->text(), QStringLiteral("0.0.0.2"));
    QTRY_VERIFY(shown.editing());
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
    QVERIFY(trace.lines().empty());
    shown.enter();
    QCOMPARE(shown.nameOf(B), std::string("0.0.0.2"));
    QCOMPARE(shown.selected(), QString(B));

    // The filter box is a text box too.
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("10"));
    QTest::keyClick(filter, Qt::Key_Home);
    QTest::keyClick(filter, Qt::Key_Delete);
    QCOMPARE(filter->text(), QStringLiteral("0"));
    QCOMPARE(shown.window.currentCapture()->hosts().count(), std::size_t{4});
    QVERIFY(trace.lines().empty());
}

void TestHostList::escapeCancelsRename() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(2);
    shown.click(2);
    QTRY_VERIFY(shown.editing() && QApplication::focusWidget() == shown.editor());
    shown.editor()->selectAll();
    QTest::keyClicks(shown.editor(), QStringLiteral("dns"));
    QTest::keyClick(shown.editor(), Qt::Key_Escape);
    QVERIFY(!shown.editing());
    QCOMPARE(shown.nameOf(C), std::string(C));
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
    QVERIFY(!shown.window.document().isModified());
    // The focus went back to the list, which ends no edit of its own.
    QTRY_COMPARE(QApplication::focusWidget(), shown.list);
    QCOMPARE(shown.nameOf(C), std::string(C));
    QCOMPARE(shown.selected(), QString(C));
}

void TestHostList::deleteRemovesHostEverywhere() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    vastrel::TCircleDrawingControl* circle = shown.window.circleControl();
    const cCapture& capture = *shown.window.currentCapture();

    // The line A-B selected first, away from every host: a click at its middle.
    const vastrel::cGraphHost* a = circle->graphHosts().lookup(ip(A));
    const vastrel::cGraphHost* b = circle->graphHosts().lookup(ip(B));
    QTest::mouseClick(circle, Qt::LeftButton, {},
                      QPoint((a->x() + b->x()) / 2, (a->y() + b->y()) / 2));
    QVERIFY(circle->selectedConnexion() != nullptr);
    QCOMPARE(circle->selectedConnexion()->addressB, ip(B));

    shown.click(1);
    QTRY_VERIFY(shown.scroll->maximum() > 0);
    shown.scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(shown.scroll->value(), shown.scroll->maximum());
    QVERIFY(hasRed(*circle));
    QTRY_COMPARE(QApplication::focusWidget(), shown.list);

    // Focus on the list: the window's preview deletes, the list's own rule finds nothing.
    TraceCapture trace;
    QTest::keyClick(shown.list, Qt::Key_Delete);
    std::vector<std::string> expected = {
        "delete host 10.0.0.2 from hostslist",
        "delete host 10.0.0.2 from hostslist",
        "delete host 10.0.0.2 from connexions",
        "destroy sessions from connexion 10.0.0.1, 10.0.0.2",
        "destroy session from sessionsList",
        "destroy sessions from connexion 10.0.0.2, 10.0.0.4",
        "destroy session from sessionsList",
    };
    for (const int number : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        expected.push_back("delete " + std::to_string(number) + "  frame " +
                           std::to_string(number));
    QCOMPARE(trace.lines(), expected);

    QCOMPARE(itemTexts(*shown.list), (QStringList{A, C, D}));
    QVERIFY(circle->selectedHost() == nullptr);
    QVERIFY(circle->selectedConnexion() == nullptr);
    QVERIFY(circle->graphHosts().lookup(ip(B)) == nullptr);
    QCOMPARE(circle->graphHosts().count(), std::size_t{3});
    QCOMPARE(capture.connexions().count(), std::size_t{2});
    for (std::size_t i = 0; i < capture.connexions().count(); ++i) {
        QVERIFY(capture.connexions().get(i)->addressA != ip(B));
        QVERIFY(capture.connexions().get(i)->addressB != ip(B));
    }
    QCOMPARE(capture.frames().count(), std::size_t{2});
    const QAbstractItemModel& tree = *child<QTreeView>(shown.window, "TreeCapture")->model();
    QCOMPARE(tree.rowCount(), 2);
    QCOMPARE(tree.data(tree.index(0, 0)).toString(),
             QStringLiteral("connexion  : 10.0.0.3-->10.0.0.4"));
    QCOMPARE(tree.data(tree.index(1, 0)).toString(),
             QStringLiteral("connexion  : 10.0.0.1-->10.0.0.3"));
    QVERIFY(!hasRed(*circle));
    QVERIFY(shown.window.shownFrames().empty());
    QCOMPARE(shown.grid->model()->rowCount(), 0);
    QTRY_COMPARE(shown.scroll->maximum(), 0);
    QCOMPARE(shown.scroll->value(), 0);
    QCOMPARE(shown.scroll->minimum(), 0);

    // Nothing selected any more: a second Delete writes nothing and changes nothing.
    const std::size_t written = trace.lines().size();
    QTest::keyClick(shown.list, Qt::Key_Delete);
    QCOMPARE(trace.lines().size(), written);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, C, D}));
}

void TestHostList::deleteKeyModifiers_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("deletes");

    QTest::newRow("none") << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad") << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("alt") << Qt::KeyboardModifiers(Qt::AltModifier) << false;
}

void TestHostList::deleteKeyModifiers() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, deletes);

    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(2);
    QTest::keyClick(shown.list, Qt::Key_Delete, modifiers);
    const QStringList remaining = deletes ? QStringList{A, B, D} : QStringList{A, B, C, D};
    QCOMPARE(itemTexts(*shown.list), remaining);
    QCOMPARE(shown.selected(), deletes ? QString() : QString(C));
}

void TestHostList::deleteWithFocusElsewhere_data() {
    QTest::addColumn<bool>("fromCircle");
    QTest::addColumn<QString>("focused");

    QTest::newRow("list click, tree focused") << false << "TreeCapture";
    QTest::newRow("list click, grid focused") << false << "StrGridCircle";
    QTest::newRow("circle press, list focused") << true << "HostsListBox";
    QTest::newRow("circle press, tree focused") << true << "TreeCapture";
}

void TestHostList::deleteWithFocusElsewhere() {
    QFETCH(bool, fromCircle);
    QFETCH(QString, focused);

    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    if (fromCircle) {
        shown.click(0);
        shown.pressInCircle(D);
    } else {
        shown.click(3);
    }
    QCOMPARE(shown.selected(), QString(D));
    if (focused == QLatin1String("TreeCapture"))
        child<QTabWidget>(shown.window, "MainPageControl")->setCurrentIndex(1);
    auto* target = shown.window.findChild<QWidget*>(focused);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key_Delete);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C}));
    QVERIFY(shown.window.circleControl()->graphHosts().lookup(ip(D)) == nullptr);
    QVERIFY(shown.window.shownFrames().empty());
}

void TestHostList::deleteKeepsUnrelatedLine() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    vastrel::TCircleDrawingControl* circle = shown.window.circleControl();
    const vastrel::cGraphHost* c = circle->graphHosts().lookup(ip(C));
    const vastrel::cGraphHost* d = circle->graphHosts().lookup(ip(D));
    QTest::mouseClick(circle, Qt::LeftButton, {},
                      QPoint((c->x() + d->x()) / 2, (c->y() + d->y()) / 2));
    const vastrel::cConnexion* line = circle->selectedConnexion();
    QVERIFY(line != nullptr);

    shown.click(1);
    QTest::keyClick(shown.list, Qt::Key_Delete);
    QCOMPARE(circle->selectedConnexion(), line);
    QVERIFY(hasRed(*circle));
}

// The filter box keeps the hosts whose address or name holds the text, or that fall in a
// block; the circle keeps every host, dimming the others.
void TestHostList::filterKeepsMatchingHosts() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    auto* filter = child<QLineEdit>(shown.window, "FilterHosts");
    shown.rename(2, QStringLiteral("Web"));
    shown.click(1);
    QCOMPARE(shown.selected(), QString(B));

    const struct {
        const char* text;
        QStringList kept;
    } cases[] = {
        {"0.2", {B}},
        {"web", {"Web"}},               // the name, whatever the case
        {"10.0.0.3", {"Web"}},          // the address behind the name
        {"10.0.0.0/30", {A, B, "Web"}}, // 10.0.0.0 to 10.0.0.3
        {"10.0.0.4/32", {D}},
        {"192.168.0.0/16", {}},
        {"nothing", {}},
        {"", {A, B, "Web", D}},
    };
    for (const auto& filtering : cases) {
        filter->setText(QString::fromUtf8(filtering.text));
        QCOMPARE(itemTexts(*shown.list), filtering.kept);
        // The circle's selection stays, marked in the list when the list shows it.
        QCOMPARE(shown.selected(), QString(B));
        QCOMPARE(shown.selectedRow(), int(filtering.kept.indexOf(QString(B))));
        QCOMPARE(shown.window.circleControl()->graphHosts().count(), std::size_t{4});
    }
    // A click in a filtered list selects the host it shows.
    filter->setText(QStringLiteral("10.0.0.4"));
    shown.click(0);
    QCOMPARE(shown.selected(), QString(D));
}

void TestHostList::nothingToDoWithoutCapture() {
    TFormMainWindows window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = child<QListView>(window, "HostsListBox");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    window.HostsListBoxClick();
    window.deleteHost();
    QCOMPARE(list->model()->rowCount(), 0);
    QTest::keyClick(list, Qt::Key_F2);
    QVERIFY(list->findChild<QLineEdit*>() == nullptr);
    QVERIFY(window.currentCapture() == nullptr);
}

// Delete, then Ctrl+Z: every view, the caption's mark and the saved file as if the host had
// never been deleted.
void TestHostList::undoneDeletionIsAsNeverDeleted() {
    const std::string source = temp->file("four.pcap");
    cShown shown(fourHosts(source));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    const std::string untouched = temp->file("untouched.pcap");
    QVERIFY(shown.window.saveCapture(QString::fromStdString(untouched)));
    shown.click(1);
    const QStringList before = shown.views();
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler"));

    shown.key(Qt::Key_Delete);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, C, D}));
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler la suppression de 10.0.0.2"));
    QVERIFY(caption(shown.window).endsWith(QStringLiteral("untouched.pcap*")));

    TraceCapture trace;
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(trace.lines(), std::vector<std::string>{"restore host 10.0.0.2"});
    QVERIFY(caption(shown.window).endsWith(QStringLiteral("untouched.pcap")));
    QCOMPARE(shown.redoText(), QStringLiteral("Rétablir la suppression de 10.0.0.2"));
    // The grid was emptied with the deletion; the host's item fills it again.
    shown.click(1);
    QCOMPARE(shown.views(), before);
    const std::string saved = temp->file("saved.pcap");
    QVERIFY(shown.window.saveCapture(QString::fromStdString(saved)));
    QCOMPARE(fileBytes(saved), fileBytes(untouched));

    // Redo deletes again, with the deletion's own lines.
    QCOMPARE(shown.selected(), QString(B));
    TraceCapture again;
    shown.key(Qt::Key_Delete);
    const std::vector<std::string> deletion = again.lines();
    QVERIFY(!deletion.empty());
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    TraceCapture redone;
    shown.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(redone.lines(), deletion);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, C, D}));
}

void TestHostList::undoUndoRedoIsTheFirstDeletionAlone() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(0);
    shown.key(Qt::Key_Delete);
    const QStringList withoutA = shown.views();
    const std::string first = temp->file("first.pcap");
    QVERIFY(shown.window.saveCapture(QString::fromStdString(first)));

    shown.click(0); // B, first in the list now
    shown.key(Qt::Key_Delete);
    QCOMPARE(itemTexts(*shown.list), (QStringList{C, D}));
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
    shown.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(shown.views(), withoutA);
    const std::string second = temp->file("second.pcap");
    QVERIFY(shown.window.saveCapture(QString::fromStdString(second)));
    QCOMPARE(fileBytes(second), fileBytes(first));
}

void TestHostList::undoneRenameRestoresTheName() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    const QStringList tree = treeTexts(shown.window);
    shown.rename(1, QStringLiteral("web"));
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler le renommage de 10.0.0.2"));
    QCOMPARE(shown.window.circleControl()->graphHosts().lookup(ip(B))->host()->name(),
             std::string("web"));

    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
    QCOMPARE(shown.nameOf(B), std::string(B));
    QCOMPARE(shown.window.circleControl()->graphHosts().lookup(ip(B))->host()->name(),
             std::string(B));
    QCOMPARE(treeTexts(shown.window), tree);
    QVERIFY(!shown.window.document().isModified());

    shown.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, "web", C, D}));
}

// Ctrl+click and Shift+click make a group; Delete takes it out as removeHosts does, in one
// step that one Ctrl+Z brings back.
void TestHostList::groupIsDeletedAsOneStep() {
    const std::string source = temp->file("four.pcap");
    cShown shown(fourHosts(source));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    const QStringList before = shown.views();
    shown.click(0);
    shown.ctrlClick(1, Qt::ShiftModifier);
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 2);
    shown.ctrlClick(2);
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 3);
    // The item clicked last stands for the group everywhere else.
    QCOMPARE(shown.selected(), QString(C));
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{3, 4}));
    // Taken out of the group and back in: never the editor.
    shown.ctrlClick(2);
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 2);
    shown.ctrlClick(2);
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 3);
    QVERIFY(!shown.editing());

    // The lines removeHosts writes for A, B and C in the list's order.
    std::vector<std::string> expected;
    {
        auto alone = fourHosts(temp->file("alone.pcap"));
        const std::vector<vastrel::ipv4> group = {ip(A), ip(B), ip(C)};
        TraceCapture lines;
        const auto removal = alone->removeHosts(group);
        expected = lines.lines();
    }
    // The circle's lines come first for each host.
    std::vector<std::string> withCircle;
    for (const std::string& line : expected) {
        if (line.ends_with(" from hostslist"))
            withCircle.push_back(line);
        withCircle.push_back(line);
    }
    TraceCapture trace;
    shown.key(Qt::Key_Delete);
    QCOMPARE(trace.lines(), withCircle);
    QCOMPARE(itemTexts(*shown.list), (QStringList{D}));
    QCOMPARE(shown.window.circleControl()->graphHosts().count(), std::size_t{1});
    QCOMPARE(shown.window.currentCapture()->frames().count(), std::size_t{0});
    QVERIFY(treeTexts(shown.window).isEmpty());
    QVERIFY(shown.window.shownFrames().empty());
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler la suppression de 3 hôtes"));

    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.views(), before);
    QVERIFY(!shown.window.document().isModified());
}

void TestHostList::filterAndCtrlASelectABlock() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    child<QLineEdit>(shown.window, "FilterHosts")->setText(QStringLiteral("10.0.0.2/31"));
    QCOMPARE(itemTexts(*shown.list), (QStringList{B, C}));
    shown.click(0);
    shown.key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 2);
    shown.key(Qt::Key_Delete);
    QVERIFY(shown.list->selectionModel()->selectedRows().isEmpty());
    child<QLineEdit>(shown.window, "FilterHosts")->clear();
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, D}));
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B, C, D}));
}

// Every host selected in the list is marked in the circle, Ctrl+press there adds or takes one
// away in the list, the status bar counts them and the frames Delete would take, and Delete
// with the circle's focus takes them.
void TestHostList::listAndCircleShareAGroup() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    vastrel::TCircleDrawingControl* const circle = shown.window.circleControl();
    const QLabel* const count = child<QLabel>(shown.window, "SelectionCount");
    QVERIFY(count != nullptr);
    const auto centre = [circle](const char* address) {
        const vastrel::cGraphHost* host = circle->graphHosts().lookup(ip(address));
        return QPoint(host->x(), host->y());
    };
    const auto redAt = [circle, &centre](const char* address) {
        const QImage image = circle->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return image.pixel(centre(address) + QPoint(1, 1)) == qRgb(255, 0, 0);
    };
    shown.click(0);
    shown.ctrlClick(2);
    QVERIFY(redAt(A));
    QVERIFY(redAt(C));
    QVERIFY(!redAt(B));
    // A: frames 1, 2 and 4; C: 3 and 4.
    QCOMPARE(count->text(), QStringLiteral("2 hôtes sélectionnés, 4 trames à supprimer"));

    QTest::mouseClick(circle, Qt::LeftButton, Qt::ControlModifier, centre(D));
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 3);
    QCOMPARE(shown.selected(), QString(D));
    QTest::mouseClick(circle, Qt::LeftButton, Qt::ControlModifier, centre(A));
    QCOMPARE(shown.list->selectionModel()->selectedRows().size(), 2);
    QVERIFY(!redAt(A));
    QCOMPARE(count->text(), QStringLiteral("2 hôtes sélectionnés, 13 trames à supprimer"));

    // Tab reaches the circle; Delete there takes the group.
    circle->setFocus(Qt::TabFocusReason);
    QVERIFY(circle->hasFocus());
    shown.key(Qt::Key_Delete);
    QCOMPARE(itemTexts(*shown.list), (QStringList{A, B}));
    QVERIFY(count->text().isEmpty());
    shown.click(0);
    QCOMPARE(count->text(), QStringLiteral("1 hôte sélectionné, 2 trames à supprimer"));
}

// A filter that hides hosts of a group takes them out of it: Delete takes what the list shows
// selected, also when the host clicked last is out of sight.
void TestHostList::filterTakesHiddenHostsOutOfTheGroup() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    vastrel::TCircleDrawingControl* const circle = shown.window.circleControl();
    const QLabel* const count = child<QLabel>(shown.window, "SelectionCount");
    const auto ctrlClickInCircle = [circle](const char* address) {
        const vastrel::cGraphHost* const host = circle->graphHosts().lookup(ip(address));
        QTest::mouseClick(circle, Qt::LeftButton, Qt::ControlModifier,
                          QPoint(host->x(), host->y()));
    };
    shown.click(0);
    ctrlClickInCircle(B);
    ctrlClickInCircle(C);
    QCOMPARE(shown.selected(), QString(C));
    QCOMPARE(count->text(), QStringLiteral("3 hôtes sélectionnés, 15 trames à supprimer"));

    // B and C hidden: A alone stays selected, C stays the circle's selected host.
    auto* const filter = child<QLineEdit>(shown.window, "FilterHosts");
    QTest::keyClicks(filter, QStringLiteral("10.0.0.1"));
    QCOMPARE(count->text(), QStringLiteral("1 hôte sélectionné, 3 trames à supprimer"));
    QCOMPARE(circle->markedHosts(), std::vector<vastrel::ipv4>{ip(A)});
    shown.list->setFocus();
    shown.key(Qt::Key_Delete);
    filter->clear();
    QCOMPARE(itemTexts(*shown.list), (QStringList{B, C, D}));
    QCOMPARE(shown.selected(), QString(C));
    QCOMPARE(count->text(), QStringLiteral("1 hôte sélectionné, 1 trame à supprimer"));
}

// A click on a line lists that pair's frames in the grid and selects its connexion in the
// tree, as a click on the connexion's node there does.
void TestHostList::lineClickListsItsFramesAndNode() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    vastrel::TCircleDrawingControl* const circle = shown.window.circleControl();
    const vastrel::cGraphHost* const a = circle->graphHosts().lookup(ip(A));
    const vastrel::cGraphHost* const b = circle->graphHosts().lookup(ip(B));
    QTest::mouseClick(circle, Qt::LeftButton, {},
                      QPoint((a->x() + b->x()) / 2, (a->y() + b->y()) / 2));
    QVERIFY(circle->selectedConnexion() != nullptr);
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{1, 2}));
    const QTreeView* const tree = child<QTreeView>(shown.window, "TreeCapture");
    const QModelIndex node = tree->currentIndex();
    QVERIFY(node.isValid());
    QVERIFY(!node.parent().isValid());
    QVERIFY(tree->selectionModel()->isSelected(node));
    QVERIFY(node.data().toString().contains(QLatin1String(A)));
    QVERIFY(node.data().toString().contains(QLatin1String(B)));
}

// Undo and redo leave the grid with the frames of the host still selected, from the first, as
// a click on it would; the list, the circle and the counts in the status bar with it.
void TestHostList::undoAndRedoShowTheSelectedHostsFrames() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    auto* const filter = child<QLineEdit>(shown.window, "FilterHosts");
    const auto* const counts = child<QLabel>(shown.window, "CaptureCounts");

    // Every frame of A goes with B and C; the undo brings them back under A's selection.
    filter->setText(QStringLiteral("10.0.0.2/31"));
    shown.click(0);
    shown.key(Qt::Key_A, Qt::ControlModifier);
    shown.key(Qt::Key_Delete);
    filter->clear();
    shown.click(0);
    QCOMPARE(shown.selected(), QString(A));
    QVERIFY(gridNumbers(*shown.grid).isEmpty());
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.selected(), QString(A));
    QCOMPARE(shown.selectedRow(), 0);
    QCOMPARE(gridNumbers(*shown.grid), (QStringList{"1", "2", "4"}));
    QVERIFY(counts->text().startsWith(QStringLiteral("15 trames")));
    shown.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(shown.selected(), QString(A));
    QVERIFY(gridNumbers(*shown.grid).isEmpty());
    QVERIFY(counts->text().startsWith(QStringLiteral("0 trame")));
    shown.key(Qt::Key_Z, Qt::ControlModifier);

    // B, scrolled down, is shown again from its first frame.
    shown.click(2);
    shown.key(Qt::Key_Delete);
    shown.click(1);
    QCOMPARE(shown.selected(), QString(B));
    QTRY_VERIFY(shown.scroll->maximum() >= 2);
    shown.scroll->setValue(2);
    QCOMPARE(topNumber(*shown.grid), QStringLiteral("5"));
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.scroll->value(), 0);
    QTRY_VERIFY(shown.scroll->maximum() > 0);
    QCOMPARE(topNumber(*shown.grid), QStringLiteral("1"));

    // A keeps one of its frames after the redo.
    shown.click(0);
    shown.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(gridNumbers(*shown.grid), (QStringList{"1", "2"}));
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(gridNumbers(*shown.grid), (QStringList{"1", "2", "4"}));

    // A rename and its undo leave the frames shown as they are.
    shown.key(Qt::Key_F2);
    QTRY_VERIFY(shown.editing());
    QTest::keyClicks(shown.editor(), QStringLiteral("client"));
    shown.enter();
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler le renommage de 10.0.0.1"));
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.selected(), QString(A));
    QCOMPARE(gridNumbers(*shown.grid), (QStringList{"1", "2", "4"}));
    shown.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(gridNumbers(*shown.grid), (QStringList{"1", "2", "4"}));
}

void TestHostList::unsavedChangesAreAsked_data() {
    QTest::addColumn<QString>("how");    // quit, close, load
    QTest::addColumn<QString>("answer"); // save, discard, cancel, save-cancelled
    QTest::addColumn<bool>("left");      // the capture went (or the window closed)

    for (const char* how : {"quit", "close", "load"}) {
        QTest::newRow(QByteArray(how) + ", save") << how << "save" << true;
        QTest::newRow(QByteArray(how) + ", discard") << how << "discard" << true;
        QTest::newRow(QByteArray(how) + ", cancel") << how << "cancel" << false;
    }
    QTest::newRow("quit, save dialog cancelled") << "quit"
                                                 << "save-cancelled" << false;
}

void TestHostList::unsavedChangesAreAsked() {
    QFETCH(QString, how);
    QFETCH(QString, answer);
    QFETCH(bool, left);

    const std::string source = temp->file("four.pcap");
    cShown shown(fourHosts(source));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QStringList questions, errors;
    shown.window.dialogs.error = [&errors](const QString& text) { errors << text; };
    shown.window.dialogs.warning = [&errors](const QString& text) { errors << text; };
    shown.window.dialogs.unsaved = [&](const QString& text) {
        questions << text;
        if (answer.startsWith(QLatin1String("save")))
            return vastrel::TUnsavedAnswer::save;
        return answer == QLatin1String("discard") ? vastrel::TUnsavedAnswer::discard
                                                  : vastrel::TUnsavedAnswer::cancel;
    };
    const std::string target = temp->file("kept.pcap");
    shown.window.dialogs.saveFile = [&](const QString&, const QString&, const QString&) {
        return answer == QLatin1String("save") ? QString::fromStdString(target) : QString();
    };
    shown.window.dialogs.openFile = [&](const QString&, const QString&, const QString&) {
        return QString::fromStdString(source);
    };
    const auto leave = [&] {
        if (how == QLatin1String("quit"))
            shown.key(Qt::Key_Q, Qt::ControlModifier);
        else if (how == QLatin1String("close"))
            shown.window.close();
        else
            child<QAction>(shown.window, "MenuCharger")->trigger();
    };
    const auto hasLeft = [&] {
        if (how == QLatin1String("load")) {
            const bool started = shown.window.isLoading();
            shown.window.cancelLoad();
            return started;
        }
        return !shown.window.isVisible();
    };

    // Nothing changed, or changes undone: no question.
    shown.click(1);
    shown.key(Qt::Key_Delete);
    shown.key(Qt::Key_Z, Qt::ControlModifier);
    leave();
    QVERIFY(questions.isEmpty());
    QVERIFY(hasLeft());
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));

    if (how == QLatin1String("load")) {
        // A load lets the capture shown go at once; the stopped one leaves none.
        QVERIFY(QTest::qWaitFor([&] { return !shown.window.isLoading(); }, 10000));
        shown.window.showCapture(fourHosts(source));
    }
    shown.click(1);
    shown.key(Qt::Key_Delete);
    leave();
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first(),
             QStringLiteral("Les suppressions faites dans four.pcap ne sont pas enregistrées.\n"
                            "Voulez-vous les enregistrer ?"));
    QCOMPARE(hasLeft(), left);
    if (answer == QLatin1String("save")) {
        QVERIFY(QFileInfo::exists(QString::fromStdString(target)));
        QVERIFY(!shown.window.document().isModified());
    }
    if (!left) {
        QCOMPARE(itemTexts(*shown.list), (QStringList{A, C, D}));
        QVERIFY(shown.window.document().isModified());
    }
}

// --no-dialogs: the changes go without a question.
void TestHostList::withoutDialogsNothingIsAsked() {
    cShown shown(fourHosts(temp->file("four.pcap")));
    shown.window.dialogs = vastrel::TDialogs::unattended();
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.click(1);
    shown.key(Qt::Key_Delete);
    QVERIFY(shown.window.document().isModified());
    QVERIFY(shown.window.close());
}

void TestHostList::remnantFrameClickedShowsInGrid() {
    // C is deleted, but B's answers to A still name it in their data.
    const auto answer = [](int port) {
        Bytes transport = {
            0, 53, 0x9C, std::uint8_t(port), 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0xFF, 0xFF, 0,
            0, 0,  0};
        for (const char c : std::string("C is at 10.0.0.3"))
            transport.push_back(std::uint8_t(c));
        return ipv4Packet(ip(B), ip(A), 6, transport);
    };
    const std::string path = temp->file("remnant.pcap");
    QVERIFY(writePcap(path, {{tcpPacket(ip(A), 1025, ip(B), 80, 1)},
                             {tcpPacket(ip(C), 1025, ip(D), 80, 1)},
                             {answer(1)},
                             {tcpPacket(ip(A), 1026, ip(B), 80, 1)},
                             {answer(2)}}));
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    for (std::size_t i = 0; i < capture->frames().count(); ++i)
        capture->setSummary(i, "frame " + std::to_string(i + 1), 0);
    capture->indexFrames();
    cShown shown(std::move(capture));
    QStringList errors;
    shown.window.dialogs.error = [&errors](const QString& text) { errors << text; };
    const QString target = QString::fromStdString(temp->file("saved.pcap"));
    shown.window.dialogs.saveFile = [&target](const QString&, const QString&, const QString&) {
        return target;
    };
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));

    TraceCapture trace;
    shown.click(2);
    QCOMPARE(shown.selected(), QString(C));
    QTest::keyClick(shown.list, Qt::Key_Delete);
    // D's frames went with C: the grid shows nothing until a frame is chosen.
    shown.click(0);
    QCOMPARE(shown.selected(), QString(A));
    child<QAction>(shown.window, "MenuSauver")->trigger();
    QVERIFY(errors.isEmpty());

    auto* const dialog = shown.window.findChild<vastrel::TRemnantsDialog*>("RemnantsDialog");
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* const tree = child<QTreeWidget>(*dialog, "RemnantsTree");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* const entry = tree->topLevelItem(0);
    QVERIFY2(entry->text(0).startsWith(QStringLiteral("10.0.0.3 : 2 trame(s)")),
             qPrintable(entry->text(0)));
    QCOMPARE(entry->childCount(), 2);
    QCOMPARE(entry->child(1)->text(0), QStringLiteral("trame 5"));

    // A click on the address itself shows nothing new; a click on a frame shows that frame.
    const QString before = shown.grid->model()->index(0, 0).data().toString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(entry).center());
    QCOMPARE(shown.grid->model()->index(0, 0).data().toString(), before);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(entry->child(1)).center());
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{5}));
    QCOMPARE(shown.grid->model()->index(0, 0).data().toString(), QStringLiteral("5"));
    QCOMPARE(shown.grid->model()->index(0, 1).data().toString(), QString(B));
    QCOMPARE(shown.grid->model()->index(0, 2).data().toString(), QString(A));
    QCOMPARE(shown.grid->model()->rowCount(), 1);
    dialog->close();
}

void TestHostList::remnantsCountTheFramesNotListed_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("last"); // the entry's last line

    QTest::newRow("all listed") << 5 << "trame 50";
    QTest::newRow("one more") << 6 << "… et 1 autre";
    QTest::newRow("many more") << 1234 << "… et 1229 autres";
}

void TestHostList::remnantsCountTheFramesNotListed() {
    QFETCH(int, records);
    QFETCH(QString, last);
    vastrel::cRemnant remnant;
    remnant.address = ip(C);
    remnant.records = std::size_t(records);
    remnant.frames = {10, 20, 30, 40, 50};
    remnant.inPayload = true;
    remnant.asText = true;
    vastrel::TRemnantsDialog dialog({{remnant}}, QStringLiteral("saved.pcap"));
    QSignalSpy chosen(&dialog, &vastrel::TRemnantsDialog::frameChosen);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Its numbers are the loaded capture's, as the grid shows them, not places in the file.
    const auto* const heading = dialog.findChild<QLabel*>();
    QVERIFY2(heading->text().endsWith(QStringLiteral("dans saved.pcap (trames numérotées comme "
                                                     "dans la capture chargée) :")),
             qPrintable(heading->text()));
    auto* const tree = child<QTreeWidget>(dialog, "RemnantsTree");
    QTreeWidgetItem* const entry = tree->topLevelItem(0);
    QVERIFY2(entry->text(0).startsWith(QStringLiteral("10.0.0.3 : %1 trame(s)").arg(records)),
             qPrintable(entry->text(0)));
    QCOMPARE(entry->childCount(), records > 5 ? 6 : 5);
    QCOMPARE(entry->child(4)->text(0), QStringLiteral("trame 50"));
    QTreeWidgetItem* const end = entry->child(entry->childCount() - 1);
    QCOMPARE(end->text(0), last);
    // The count opens nothing in the grid.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(end).center());
    QCOMPARE(chosen.size(), records > 5 ? 0 : 1);
}

void TestHostList::remnantsNameAPseudonymisedHostByItsOriginal() {
    vastrel::cRemnant removed;
    removed.address = ip(D);
    vastrel::cRemnant pseudonymised;
    pseudonymised.address = ip(C);
    pseudonymised.pseudonymised = true;
    pseudonymised.records = 1;
    pseudonymised.frames = {7};
    pseudonymised.inPayload = true;
    pseudonymised.asReverseName = true;
    vastrel::TRemnantsDialog dialog({{removed, pseudonymised}}, QStringLiteral("saved.pcap"));
    const auto* const heading = dialog.findChild<QLabel*>();
    QVERIFY2(heading->text().startsWith(
                 QStringLiteral("Des hôtes supprimés ou pseudonymisés apparaissent encore dans ")),
             qPrintable(heading->text()));
    auto* const tree = child<QTreeWidget>(dialog, "RemnantsTree");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0),
             QStringLiteral("10.0.0.3 (pseudonymisé) : 1 trame(s) enregistrée(s), dans données "
                            "(nom de recherche inverse)"));
}

// D's Ethernet address is that of A's frames to B as well: the check does not look for it, and
// the dialog says so though it has nothing else to tell.
void TestHostList::aSharedEthernetAddressAloneIsShown() {
    const std::string path = temp->file("shared.pcap");
    QVERIFY(writePcap(
        path, {{tcpPacket(ip(A), 1025, ip(B), 80, 1)}, {tcpPacket(ip(D), 1025, ip(B), 80, 1)}}));
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    for (std::size_t i = 0; i < capture->frames().count(); ++i)
        capture->setSummary(i, "frame " + std::to_string(i + 1), 0);
    capture->indexFrames();
    cShown shown(std::move(capture));
    const QString target = QString::fromStdString(temp->file("saved.pcap"));
    shown.window.dialogs.saveFile = [&target](const QString&, const QString&, const QString&) {
        return target;
    };
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));

    TraceCapture trace;
    shown.click(2);
    QCOMPARE(shown.selected(), QString(D));
    QTest::keyClick(shown.list, Qt::Key_Delete);
    child<QAction>(shown.window, "MenuSauver")->trigger();

    auto* const dialog = shown.window.findChild<vastrel::TRemnantsDialog*>("RemnantsDialog");
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const auto* const heading = dialog->findChild<QLabel*>();
    QVERIFY2(heading->text().startsWith(QStringLiteral("Aucun hôte supprimé n'apparaît dans ")),
             qPrintable(heading->text()));
    auto* const tree = child<QTreeWidget>(*dialog, "RemnantsTree");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* const entry = tree->topLevelItem(0);
    QCOMPARE(entry->text(0),
             QStringLiteral("10.0.0.4 : dans aucune trame enregistrée ; son adresse Ethernet "
                            "00:66:77:88:99:aa est aussi celle d'un hôte conservé, non "
                            "recherchée"));
    QCOMPARE(entry->childCount(), 0);
    dialog->close();
}

void TestHostList::cleanRealCapture_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("host");

    QTest::newRow("sample.pcap") << QString::fromStdString(sampleCapture()) << "192.168.1.10";
    // An extra check where the real captures are at hand.
    QTest::newRow("http.cap") << QString::fromStdString(realCapture("http.cap"))
                              << "65.208.228.223";
}

void TestHostList::cleanRealCapture() {
    QFETCH(QString, source);
    QFETCH(QString, host);
    if (source.isEmpty())
        VASTREL_QNEED_REAL_CAPTURES();
    if (!QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("tshark is not installed");
    TFormMainWindows window;
    QStringList errors;
    window.dialogs.error = [&errors](const QString& text) { errors << text; };
    window.loadCapture(source);
    QVERIFY(QTest::qWaitFor([&window] { return !window.isLoading(); }, 60000));
    QVERIFY(errors.isEmpty());
    const cCapture* capture = window.currentCapture();
    QVERIFY(capture != nullptr);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // What the removal is to write: the host's connexions in list order, then its frames.
    const std::uint32_t removed = ip(host.toLatin1().constData());
    std::vector<std::string> expected = {"delete host " + host.toStdString() + " from hostslist",
                                         "delete host " + host.toStdString() + " from hostslist",
                                         "delete host " + host.toStdString() + " from connexions"};
    for (std::size_t i = 0; i < capture->connexions().count(); ++i) {
        const vastrel::cConnexion& connexion = *capture->connexions().get(i);
        if (connexion.addressA == removed || connexion.addressB == removed) {
            expected.push_back("destroy sessions from connexion " +
                               vastrel::addressToText(connexion.addressA) + ", " +
                               vastrel::addressToText(connexion.addressB));
            expected.push_back("destroy session from sessionsList");
        }
    }
    for (std::size_t i = 0; i < capture->frames().count(); ++i) {
        const vastrel::cFrame& frame = *capture->frames().get(i);
        if (frame.srcAddress() == removed || frame.dstAddress() == removed) {
            QVERIFY(!frame.summary().empty());
            expected.push_back("delete " + std::to_string(frame.number) + "  " +
                               std::string(frame.summary()));
        }
    }
    const std::string target = temp->file("cleaned.pcap");
    expected.push_back("Sauvegarde : " + target);

    // As a user: the host's item clicked, Delete, then the save.
    auto* list = child<QListView>(window, "HostsListBox");
    const QModelIndexList items = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                       host, -1, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    list->scrollTo(items.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(items.first()).center());
    QVERIFY(window.circleControl()->selectedHost() != nullptr);
    QCOMPARE(window.circleControl()->selectedHost()->host()->address(), removed);
    QVERIFY(!window.shownFrames().empty());
    TraceCapture trace;
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(list->model()
                ->match(list->model()->index(0, 0), Qt::DisplayRole, host, -1, Qt::MatchExactly)
                .isEmpty());
    window.saveCapture(QString::fromStdString(target));
    QVERIFY(errors.isEmpty());
    QCOMPARE(trace.lines(), expected);

    // The saved file holds every accepted frame without the host, each as it stood.
    std::vector<cPcapRecord> kept;
    for (cPcapRecord& record : readRecords(source.toStdString()))
        if (accepted(record.bytes) && addressAt(record.bytes, 26) != removed &&
            addressAt(record.bytes, 30) != removed)
            kept.push_back(std::move(record));
    const std::vector<cPcapRecord> saved = readRecords(target);
    QVERIFY(!kept.empty());
    QCOMPARE(saved.size(), kept.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const pcap_pkthdr& got = saved[i].header;
        const pcap_pkthdr& want = kept[i].header;
        QCOMPARE(got.ts.tv_sec, want.ts.tv_sec);
        QCOMPARE(got.ts.tv_usec, want.ts.tv_usec);
        QCOMPARE(got.caplen, want.caplen);
        QCOMPARE(got.len, want.len);
        const Bytes& bytes = kept[i].bytes;
        const std::size_t datagramEnd = 14 + (std::size_t{bytes[16]} << 8 | bytes[17]);
        const std::size_t same = std::min(bytes.size(), std::max<std::size_t>(54, datagramEnd));
        QVERIFY2(std::equal(bytes.begin(), bytes.begin() + same, saved[i].bytes.begin()),
                 qPrintable(QStringLiteral("record %1").arg(i)));
        QVERIFY(std::all_of(saved[i].bytes.begin() + same, saved[i].bytes.end(),
                            [](std::uint8_t byte) { return byte == 0; }));
    }
}

QTEST_MAIN(TestHostList)
#include "test_hostList.moc"
