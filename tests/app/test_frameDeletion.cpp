// Deleting single frames in the window: those the check after a save still finds, and the grid's
// selected rows; one undoable step either way, saved as host deletions are.
#include "app/uCaptureDocument.h"
#include "app/uMainWindows.h"
#include "app/uRemnantsDialog.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"
#include "support/WidgetChildren.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

using vastrel::cCapture;
using vastrel::TFormMainWindows;
using namespace vastrel::test;

namespace {

// Each test writes the same eleven-packet capture to a temporary directory, loads it and drives
// the main window over it with real clicks and keys. The window's file, question and error prompts
// are replaced by stored answers, so no modal dialog blocks a run. Results are read back from the
// widgets, the document's modified state, the trace lines and, in the first test, the saved file.
// Frame numbers are positions in the first file, counted from 1, and stay with the frames when
// others are deleted.
const char* const A = "10.0.0.1";
const char* const B = "10.0.0.2";
const char* const C = "10.0.0.3";
const char* const D = "10.0.0.4";

// Qt keeps "[*]" in the title text as the place for the modified mark, so it is resolved here as
// the screen would show it. Comparing a caption thus checks the file name and the unsaved state at
// once.
QString caption(const QWidget& window) {
    QString title = window.windowTitle();
    return title.replace(QStringLiteral("[*]"),
                         window.isWindowModified() ? QStringLiteral("*") : QString());
}

// Each host's own Ethernet address ends with its last octet, so the check has nothing shared to
// tell of.
EthernetHeader between(const char* source, const char* destination) {
    EthernetHeader eth;
    eth.src[5] = std::uint8_t(ip(source));
    eth.dst[5] = std::uint8_t(ip(destination));
    return eth;
}

// A's and B's exchange, C's with D, then answers from B to A and one from D to A that name C
// in their data, each in a session of its own; the one to A is D's only frame with A.
std::vector<Record> naming() {
    Bytes text;
    for (const char c : std::string("C is at 10.0.0.3"))
        text.push_back(std::uint8_t(c));
    std::vector<Record> records = {{tcpPacket(ip(A), 1025, ip(B), 80, 1, between(A, B))},
                                   {tcpPacket(ip(C), 1025, ip(D), 80, 1, between(C, D))}};
    // Seven destination ports, 2000 to 2006, make seven sessions, frames 3 to 9. Frame 10 follows
    // without naming C, then frame 11 from D, so the frames to delete are not one unbroken run.
    for (std::uint16_t port = 2000; port < 2007; ++port)
        records.push_back({udpPacket(ip(B), 53, ip(A), port, text, between(B, A))});
    records.push_back({tcpPacket(ip(A), 1026, ip(B), 80, 1, between(A, B))});
    records.push_back({udpPacket(ip(D), 53, ip(A), 53, text, between(D, A))});
    return records;
}

std::unique_ptr<cCapture> loaded(const std::string& path) {
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    // The index counts from 0 and the summary from 1, so index 2 gets "frame 3", the same as its
    // frame number. A summary can then be matched to its frame after an undo.
    for (std::size_t i = 0; i < capture->frames().count(); ++i)
        capture->setSummary(i, "frame " + std::to_string(i + 1), 0);
    capture->indexFrames();
    return capture;
}

QStringList treeTexts(const TFormMainWindows& window) {
    const QAbstractItemModel& tree = *child<QTreeView>(window, "TreeCapture")->model();
    QStringList texts;
    for (int row = 0; row < tree.rowCount(); ++row) {
        const QModelIndex node = tree.index(row, 0);
        // The number in brackets is the count of direct children, the sessions shown. arg()
        // applies to the suffix alone, so a percent sign in the node's text would not be replaced.
        texts << node.data().toString() + QStringLiteral(" (%1)").arg(tree.rowCount(node));
    }
    return texts;
}

QList<int> numbersOf(const vastrel::cFrameRefs& frames) {
    QList<int> numbers;
    for (const vastrel::cFrame* frame : frames)
        numbers << frame->number;
    return numbers;
}

std::vector<std::string> linesFrom(const TraceCapture& trace, std::size_t first) {
    // Kept in a local so that both iterators below come from the same vector. The caller's start
    // must not exceed the number of lines.
    const std::vector<std::string> lines = trace.lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

// The window over a capture, shown and active, its dialogs answered here.
struct cShown {
    explicit cShown(std::unique_ptr<cCapture> capture) {
        window.dialogs.error = [this](const QString& text) { errors << text; };
        // Answers are used up in order, one per save. Once they run out, the window gets an empty
        // file name.
        window.dialogs.saveFile = [this](const QString&, const QString&, const QString&) {
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
        window.dialogs.confirm = [this](const QString& text, const QString&) {
            confirmed << text;
            return confirmAnswer;
        };
        window.showCapture(std::move(capture));
        // The host list and the grid are on this page; it must be in front for clicks at their
        // rows' places to reach them.
        child<QTabWidget>(window, "MainPageControl")->setCurrentIndex(0);
        window.show();
        window.activateWindow();
    }
    // The row must be in sight, since the click goes to the centre of its rectangle in the
    // viewport.
    void clickHost(int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                          grid->visualRect(grid->model()->index(row, 0)).center());
    }
    // Looked up afresh on each call, so null means the window has no such dialog now: none was
    // opened, or it has been destroyed.
    vastrel::TRemnantsDialog* remnants() const {
        return window.findChild<vastrel::TRemnantsDialog*>("RemnantsDialog");
    }
    QString counts() const { return child<QLabel>(window, "CaptureCounts")->text(); }
    QString undoText() const {
        // The ampersand marks the menu's shortcut letter and is no part of the wording.
        return child<QAction>(window, "MenuAnnuler")->text().remove(QLatin1Char('&'));
    }

    TFormMainWindows window;
    // These two pointers are looked up in the window, so they must stay declared after it: members
    // are initialised in order of declaration.
    QListView* const list = child<QListView>(window, "HostsListBox");
    QTableView* const grid = child<QTableView>(window, "StrGridCircle");
    QStringList errors;
    QStringList saveAnswers;
    QStringList confirmed;
    bool confirmAnswer = true;
};

} // namespace

class TestFrameDeletion : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so no files carry over from
    // one run to the next.
    void init() { temp = std::make_unique<TempDir>(); }
    void cleanup() { temp.reset(); }

    void framesTheCheckFindsAreDeletedAndTheNextSaveIsClean();
    void gridRowsAreDeleted_data();
    void gridRowsAreDeleted();

private:
    std::unique_ptr<TempDir> temp;
};

void TestFrameDeletion::framesTheCheckFindsAreDeletedAndTheNextSaveIsClean() {
    const std::vector<Record> records = naming();
    const std::string path = temp->file("naming.pcap");
    QVERIFY(writePcap(path, records));
    cShown shown(loaded(path));
    // Activation comes from the window system some time after the request, and key presses that
    // act through shortcuts need an active window.
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    const QString first = QString::fromStdString(temp->file("first.pcap"));
    const QString second = QString::fromStdString(temp->file("second.pcap"));
    shown.saveAnswers = {first, second};

    TraceCapture trace;
    // Row 2 is C, as the next check confirms. Deleting it removes frame 2, its only packet, and
    // leaves ten frames, eight of which still carry its address in their data.
    shown.clickHost(2);
    QCOMPARE(shown.window.circleControl()->selectedModelHost()->address(), ip(C));
    QTest::keyClick(shown.list, Qt::Key_Delete);
    child<QAction>(shown.window, "MenuSauver")->trigger();
    QVERIFY(shown.errors.isEmpty());
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : ") + first);
    QCOMPARE(shown.counts().left(9), QStringLiteral("10 trames"));

    // Eight frames name C, five of them listed: the button takes them all.
    vastrel::TRemnantsDialog* const dialog = shown.remnants();
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTreeWidgetItem* const entry = child<QTreeWidget>(*dialog, "RemnantsTree")->topLevelItem(0);
    // Five frames and one closing line for the rest: 8 - 5 = 3, the number in its text.
    QCOMPARE(entry->childCount(), 6);
    QCOMPARE(entry->child(5)->text(0), QStringLiteral("… et 3 autres"));
    auto* const button = child<QPushButton>(*dialog, "DeleteRemnantFrames");
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), QStringLiteral("Supprimer ces trames"));
    // Enter closes; deleting takes the click.
    QVERIFY(!button->isDefault() && !button->autoDefault());
    // The host's deletion and the save came earlier; counting the lines here leaves only those the
    // button causes.
    const std::size_t before = trace.lines().size();
    QTest::mouseClick(button, Qt::LeftButton);
    // The dialog may go only once events are processed, so this polls instead of checking once.
    QTRY_VERIFY(shown.remnants() == nullptr);
    const std::vector<std::string> deletions = {
        "delete frame 3", "delete frame 4", "delete frame 5", "delete frame 6",
        "delete frame 7", "delete frame 8", "delete frame 9", "delete frame 11"};
    QCOMPARE(linesFrom(trace, before), deletions);

    // Unsaved, counted, and the sessions and D's only connexion with A gone from the tree.
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : ") + first + QStringLiteral("*"));
    QCOMPARE(shown.undoText(), QStringLiteral("Annuler la suppression de 8 trames"));
    // D still counts as a host although both its frames are gone: frame 2 went with C, frame 11
    // with this step.
    QVERIFY2(shown.counts().startsWith(QStringLiteral("2 trames · 3 hôtes · 1 paire d'hôtes")),
             qPrintable(shown.counts()));
    QCOMPARE(treeTexts(shown.window),
             QStringList{QStringLiteral("connexion  : 10.0.0.1-->10.0.0.2 (2)")});
    shown.clickHost(0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{1, 10}));

    // Saved again: the two frames of A and B, and nothing for the check to tell.
    child<QAction>(shown.window, "MenuSauver")->trigger();
    QVERIFY(shown.errors.isEmpty());
    QVERIFY(shown.remnants() == nullptr);
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : ") + second);
    const std::vector<PcapRecord> saved = readPcap(second.toStdString());
    QCOMPARE(saved.size(), std::size_t{2});
    QVERIFY(saved[0].bytes == records[0].bytes);
    // Index 9 is frame 10, now second in the file with its bytes unchanged.
    QVERIFY(saved[1].bytes == records[9].bytes);

    // Undo brings them back with their summaries, unsaved; redo takes them again, as saved.
    child<QAction>(shown.window, "MenuAnnuler")->trigger();
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : ") + second + QStringLiteral("*"));
    QCOMPARE(numbersOf(shown.window.shownFrames()), (QList<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Row 1 is the second of A's frames, number 3, and column 6 holds the decoded summary.
    QCOMPARE(shown.grid->model()->index(10 - 9, 6).data().toString(), QStringLiteral("frame 3"));
    // A's connexions with B and with D. The one between C and D stays gone, because only the last
    // step was undone.
    QCOMPARE(treeTexts(shown.window).size(), 2);
    const std::size_t beforeRedo = trace.lines().size();
    child<QAction>(shown.window, "MenuRetablir")->trigger();
    QCOMPARE(linesFrom(trace, beforeRedo), deletions);
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : ") + second);
    QCOMPARE(shown.window.currentCapture()->frames().count(), std::size_t{2});
}

// Rows count from 0 in A's list, which lacks frame 2: row 1 is frame 3, and rows 7 to 9 are frames
// 9 to 11. The other columns give the reply to the question, how often it is asked, the frames
// left in the grid and the trace lines expected first.
void TestFrameDeletion::gridRowsAreDeleted_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QStringList>("lines");
    // A's frames: 1, 3 to 9, 10, 11.
    QTest::newRow("one row, not asked")
        << QList<int>{1} << true << 0 << QList<int>{1, 4, 5, 6, 7, 8, 9, 10, 11}
        << QStringList{"delete frame 3"};
    QTest::newRow("three rows, confirmed")
        << QList<int>{7, 8, 9} << true << 1 << QList<int>{1, 3, 4, 5, 6, 7, 8}
        << QStringList{"delete frame 9", "delete frame 10", "delete frame 11"};
    QTest::newRow("two rows, refused")
        << QList<int>{2, 3} << false << 1 << QList<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11}
        << QStringList{};
    // Without a row, Delete is the window's: the selected host goes.
    QTest::newRow("no row: the host") << QList<int>{} << true << 0 << QList<int>{}
                                      << QStringList{"delete host 10.0.0.1 from hostslist"};
}

void TestFrameDeletion::gridRowsAreDeleted() {
    QFETCH(QList<int>, rows);
    QFETCH(bool, answer);
    QFETCH(int, asked);
    QFETCH(QList<int>, left);
    QFETCH(QStringList, lines);
    const std::string path = temp->file("naming.pcap");
    QVERIFY(writePcap(path, naming()));
    cShown shown(loaded(path));
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.confirmAnswer = answer;
    shown.clickHost(0);
    QCOMPARE(shown.grid->model()->rowCount(), 10);

    // A click on the first row, Shift+click on the last: the grid selects a run of rows.
    if (!rows.isEmpty()) {
        shown.clickRow(rows.first());
        // With a single row this clicks the same row again, and the selection stays at one.
        shown.clickRow(rows.last(), Qt::ShiftModifier);
    }
    QCOMPARE(shown.grid->selectionModel()->selectedRows().size(), rows.size());
    // Created after the clicks, so the exact comparisons below concern the Delete key alone.
    TraceCapture trace;
    QTest::keyClick(shown.grid, Qt::Key_Delete);
    QCOMPARE(shown.confirmed.size(), asked);
    // Guarded because first() must not be called on an empty list.
    if (asked > 0)
        QCOMPARE(shown.confirmed.first(),
                 QStringLiteral("Supprimer les %1 trames sélectionnées de la capture ?")
                     .arg(rows.size()));
    QCOMPARE(numbersOf(shown.window.shownFrames()), left);
    QStringList written;
    for (const std::string& line : trace.lines())
        written << QString::fromStdString(line);
    // Only the leading lines are compared here, as deleting a host may write more than the one
    // given. With no lines expected this holds whatever was written, so the refused case is
    // checked again below.
    QCOMPARE(written.mid(0, lines.size()), lines);
    if (rows.isEmpty())
        return;
    if (lines.isEmpty()) {
        QCOMPARE(written, QStringList());
        QVERIFY(!shown.window.document().isModified());
        return;
    }
    QCOMPARE(written, lines);
    QVERIFY(shown.window.document().isModified());
    // One undo must restore the unmodified state and all eleven frames, even after three rows were
    // deleted: the selection is a single step.
    child<QAction>(shown.window, "MenuAnnuler")->trigger();
    QVERIFY(!shown.window.document().isModified());
    QCOMPARE(shown.window.currentCapture()->frames().count(), std::size_t{11});
}

// Supplies main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class is defined in this source and not in a header.
QTEST_MAIN(TestFrameDeletion)
#include "test_frameDeletion.moc"
