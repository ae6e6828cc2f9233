// The window as a user drives it: keys and clicks on its named widgets, over whole sequences of
// loads, edits and saves.
#include "app/uCaptureDocument.h"
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"
#include "support/TraceCapture.h"
#include "support/WidgetChildren.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using vastrel::TFormMainWindows;
using vastrel::TUnsavedAnswer;
using namespace vastrel::test;

namespace {

// What a window's title bar shows.
QString caption(const QWidget& window) {
    // Qt keeps the literal [*] placeholder in windowTitle() and swaps it for a star when it draws
    // the title, so the swap is repeated here: "Vastrel : x[*]" gives "Vastrel : x*" when modified
    // and "Vastrel : x" otherwise.
    QString title = window.windowTitle();
    return title.replace(QStringLiteral("[*]"),
                         window.isWindowModified() ? QStringLiteral("*") : QString());
}

// A window whose dialogs are answered from lists (a list that runs out cancels) and whose
// dissector writes nothing, shown and active, as its shortcuts need.
struct cShownWindow {
    // The dissector and the dialogs are set before the window is shown, so no later step can reach
    // a real dialog. The lambdas hold this, so the struct must stay at the address where it was
    // built.
    explicit cShownWindow(const TempDir& temp) {
        const std::string directory = temp.file("silent");
        std::filesystem::create_directory(directory);
        QFile script(QString::fromStdString(directory + "/tshark"));
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\nexit 0\n");
            script.close();
            // A file made by QFile has no execute permission, and without it the script could not
            // be run as a program.
            script.setPermissions(script.permissions() | QFile::ExeOwner);
        }
        window.dissectorDirectory = directory + "/";
        window.dialogs.openFile = [this](const QString&, const QString&, const QString&) {
            return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
        };
        window.dialogs.saveFile = [this](const QString&, const QString&, const QString&) {
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
        window.dialogs.error = [this](const QString& text) { errors << text; };
        window.dialogs.warning = [this](const QString& text) { warnings << text; };
        // The answer is discard, so a load goes on after the question. Tests read unsavedAsked to
        // learn whether the question was put at all.
        window.dialogs.unsaved = [this](const QString& text) {
            unsavedAsked << text;
            return TUnsavedAnswer::discard;
        };
        window.show();
        window.activateWindow();
        // A failed wait cannot end the test from inside a constructor, so the result is kept and
        // the tests check it first.
        active = QTest::qWaitForWindowActive(&window);
    }

    // Opens the file as the user does, with Ctrl+O, and waits for the load's end.
    bool open(const QString& path) {
        // The assignment replaces the whole list, so an answer left over from an earlier step
        // cannot be taken for this load.
        openAnswers = {path};
        QTest::keyClick(hosts(), Qt::Key_O, Qt::ControlModifier);
        // True means that loading ended within 60 seconds, not that it succeeded. The wait also
        // relies on the key click having started the load before it returns.
        return QTest::qWaitFor([this] { return !window.isLoading(); }, 60000);
    }

    QListView* hosts() const { return child<QListView>(window, "HostsListBox"); }
    // Counts the rows of the view's model, so hosts hidden by the filter box are left out.
    int hostRows() const { return hosts()->model()->rowCount(); }
    void clickHost(int row) const {
        // The click goes to the viewport because that is where an item view receives its mouse
        // events, at the centre of the row's rectangle. The row must therefore be scrolled into
        // view.
        QListView* const list = hosts();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    }

    TFormMainWindows window;
    bool active = false;
    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList errors;
    QStringList warnings;
    QStringList unsavedAsked;
};

} // namespace

class TestWindowInUse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedOrStoppedOpenKeepsTheCapture_data();
    void failedOrStoppedOpenKeepsTheCapture();
    void newCaptureStartsUnfiltered();
    void renamesAreNotUnsavedChanges();
    void exportedRemovalsCleanAnotherCapture();
    void keyboardReachesEverything();
    void frameChosenInTheTreeShowsInTheGrid();
    void firstWindowFitsTheScreen();
    void hostListWidensWithTheWindow();

private:
    std::unique_ptr<TempDir> temp;
    QString sample;
};

// Qt Test calls this before each test function and again before each data row, so every row works
// with its own TempDir.
void TestWindowInUse::init() {
    temp = std::make_unique<TempDir>();
    sample = QString::fromStdString(sampleCapture());
}

void TestWindowInUse::cleanup() {
    temp.reset();
}

// The kind names the file and also selects what is written to it; "missing" writes nothing. An
// empty reason marks the row where the load is stopped and no error is expected.
void TestWindowInUse::failedOrStoppedOpenKeepsTheCapture_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a capture") << "text"
                                   << "unknown file format";
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("stopped while read") << "large" << QString();
}

// The capture shown keeps its edits, its history and the caption naming it until another has
// been read far enough to be shown.
void TestWindowInUse::failedOrStoppedOpenKeepsTheCapture() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const std::string path = temp->file(kind.toStdString() + ".pcap");
    // The large file repeats one record 100000 times, so that reading it lasts long enough for
    // Escape to arrive during the load.
    if (kind == QStringLiteral("text"))
        std::ofstream(path) << "not a capture\n";
    else if (kind == QStringLiteral("large"))
        QVERIFY(writePcap(
            path, std::vector<Record>(
                      100000, Record{tcpPacket(ip("10.0.0.1"), 1000, ip("10.0.0.2"), 80, 0)})));
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    // The pointer is kept to check later that the very same capture object is still shown, not an
    // equal one read again.
    const vastrel::cCapture* const loaded = shown.window.currentCapture();
    QVERIFY(loaded != nullptr);
    shown.clickHost(0);
    QTest::keyClick(shown.hosts(), Qt::Key_Delete);
    // The sample lists 14 hosts, so one deletion leaves 13.
    QCOMPARE(shown.hostRows(), 13);
    const QString before = caption(shown.window);
    QCOMPARE(before, QStringLiteral("Vastrel : %1*").arg(sample));

    // The keys are sent by hand because open() would wait for the load's end, leaving no moment at
    // which to press Escape.
    shown.openAnswers = {QString::fromStdString(path)};
    QTest::keyClick(shown.hosts(), Qt::Key_O, Qt::ControlModifier);
    // The deletion is an unsaved change, so the question comes once. Its answer is discard, and
    // yet the edits must survive, since the new capture is never shown.
    QCOMPARE(shown.unsavedAsked.size(), 1);
    if (kind == QStringLiteral("large"))
        QTest::keyClick(shown.hosts(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&shown] { return !shown.window.isLoading(); }, 60000));

    // Stopping is the user's own choice, so it is told in the status bar and raises no error
    // dialog.
    if (reason.isEmpty()) {
        QVERIFY(shown.errors.isEmpty());
        QCOMPARE(shown.window.statusBar()->currentMessage(), QStringLiteral("Chargement arrêté."));
    } else {
        // One error, naming both the file and the cause: a load that fails must not report itself
        // twice.
        QCOMPARE(shown.errors.size(), 1);
        QVERIFY2(shown.errors.first().contains(QString::fromStdString(path)),
                 qPrintable(shown.errors.first()));
        QVERIFY2(shown.errors.first().contains(reason), qPrintable(shown.errors.first()));
    }
    QCOMPARE(shown.window.currentCapture(), loaded);
    // The circle holds its own pointer to the capture, so it is checked apart from the window's.
    QCOMPARE(shown.window.circleControl()->capture(), loaded);
    QCOMPARE(shown.hostRows(), 13);
    QCOMPARE(caption(shown.window), before);
    // The deletion is still there to undo.
    QTest::keyClick(shown.hosts(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.hostRows(), 14);
    // With the one deletion undone, nothing is left to save and the star goes.
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : %1").arg(sample));
}

void TestWindowInUse::newCaptureStartsUnfiltered() {
    const QString small = QString::fromStdString(temp->file("small.pcap"));
    // One packet between two addresses gives a capture of exactly two hosts.
    QVERIFY(writePcap(small.toStdString(),
                      {{tcpPacket(ip("10.9.0.1"), 1234, ip("10.9.0.2"), 80, 10)}}));
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    auto* const filter = child<QLineEdit>(shown.window, "FilterHosts");
    filter->setFocus();
    // The text typed is the first host's own, so at least that row must match, while a count under
    // 14 proves that the filter hides something.
    QTest::keyClicks(filter, shown.hosts()->model()->index(0, 0).data().toString());
    QVERIFY(shown.hostRows() > 0 && shown.hostRows() < 14);

    // Ctrl+O is sent to the host list, although the filter box was the last widget given focus.
    QVERIFY(shown.open(small));
    QVERIFY(filter->text().isEmpty());
    // Both hosts are listed, so the old filter is gone from the rows as well as from the box.
    QCOMPARE(shown.hostRows(), 2);
}

// A capture holds no names: a rename is neither marked nor asked about, a removal is.
void TestWindowInUse::renamesAreNotUnsavedChanges() {
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    shown.clickHost(0);
    shown.hosts()->setFocus();
    QTest::keyClick(shown.hosts(), Qt::Key_F2);
    // The view may delete its editor once editing ends. A QPointer turns null then, which lets the
    // later check accept an editor either deleted or hidden.
    QPointer<QLineEdit> editor;
    // The search is repeated inside the retried condition, because the editor may not exist yet
    // when F2 returns.
    QTRY_VERIFY((editor = shown.hosts()->findChild<QLineEdit*>(QStringLiteral("EditHost"))) &&
                editor->isVisible());
    QTest::keyClicks(editor, QStringLiteral("serveur"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!editor || !editor->isVisible());
    // By default match() looks for text beginning with the value and stops at the first hit, so 1
    // means that the name was found, not that it is unique.
    QCOMPARE(
        shown.hosts()
            ->model()
            ->match(shown.hosts()->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("serveur"))
            .size(),
        1);
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : %1").arg(sample));

    shown.clickHost(1);
    QTest::keyClick(shown.hosts(), Qt::Key_Delete);
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : %1*").arg(sample));
    // Undoing the removal leaves the rename alone in the history: nothing to save.
    QTest::keyClick(shown.hosts(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(caption(shown.window), QStringLiteral("Vastrel : %1").arg(sample));
    // The history still holds the rename at this point, and opening another capture must go ahead
    // without a question.
    QVERIFY(shown.open(sample));
    QVERIFY(shown.unsavedAsked.isEmpty());
}

// The list of deleted hosts cleans another capture from the command line as the window does.
void TestWindowInUse::exportedRemovalsCleanAnotherCapture() {
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    auto* const exporter = child<QAction>(shown.window, "MenuExporterSuppressions");
    // With no host deleted there is nothing to export, so the action starts disabled and is
    // checked again after the deletions.
    QVERIFY(!exporter->isEnabled());
    // Deleting row 0 brings the next host up into row 0, so clicking the same row twice removes
    // two different hosts.
    for (int i = 0; i < 2; ++i) {
        shown.clickHost(0);
        QTest::keyClick(shown.hosts(), Qt::Key_Delete);
    }
    QVERIFY(exporter->isEnabled());
    // The name is given without an extension, and the test then opens "removed.txt": the window
    // must add ".txt" itself.
    const QString list = QString::fromStdString(temp->file("removed"));
    shown.saveAnswers = {list};
    exporter->trigger();
    QFile written(list + QStringLiteral(".txt"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'));
    // The expected lines are a header naming the capture, then the addresses in the order of
    // removedHosts(). The empty string added last stands for what split() yields after the final
    // newline.
    QStringList expected{QStringLiteral("# Hôtes supprimés de ") + sample};
    for (const vastrel::cRemovedHost& host : shown.window.currentCapture()->removedHosts())
        expected << QString::fromStdString(vastrel::addressToText(host.address));
    expected << QString();
    QCOMPARE(lines, expected);
    QVERIFY2(shown.window.statusBar()->currentMessage().contains(written.fileName()),
             qPrintable(shown.window.statusBar()->currentMessage()));

    const QString byWindow = QString::fromStdString(temp->file("window.pcap"));
    shown.saveAnswers = {byWindow};
    QTest::keyClick(shown.hosts(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(shown.errors.isEmpty());
    const QString byCommand = QString::fromStdString(temp->file("command.pcap"));
    // The command line gets the exported list and the untouched sample, so equal bytes at the end
    // show that the list alone carries the whole cleaning.
    QProcess run;
    run.start(QStringLiteral(VASTREL_BINARY), {QStringLiteral("--remove-from"), written.fileName(),
                                               QStringLiteral("--output"), byCommand, sample});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QFile a(byWindow), b(byCommand);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

// Menus open from the keyboard, shortcuts work from any focus, Tab walks the controls.
void TestWindowInUse::keyboardReachesEverything() {
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    QMenuBar* const bar = shown.window.menuBar();
    auto* const file = child<QMenu>(shown.window, "MenuFichier");

    // F10 opens the first menu; so do Alt alone and Alt with its letter; Escape closes them.
    for (const auto& open : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers()},
                             std::pair{Qt::Key_Alt, Qt::KeyboardModifiers()},
                             std::pair{Qt::Key_F, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
        // An opened menu can take the focus away, so each round starts again from the host list.
        shown.hosts()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), open.first, open.second);
        // Alt alone may only highlight an entry of the menu bar without opening its menu, so an
        // active entry counts as well as a visible menu. On failure the message names the key.
        QTRY_VERIFY2(file->isVisible() || bar->activeAction() != nullptr,
                     qPrintable(QKeySequence(open.first | open.second).toString()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : bar,
                        Qt::Key_Escape);
        // The first Escape may leave a popup open, so a second one goes to whatever popup remains.
        // The next round must start with the menu closed.
        if (QApplication::activePopupWidget() != nullptr)
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!file->isVisible());
    }

    // Ctrl+E exports the circle even from the filter box, which has its own use for it.
    auto* const filter = child<QLineEdit>(shown.window, "FilterHosts");
    filter->setFocus();
    QTRY_VERIFY(filter->hasFocus());
    const QString picture = QString::fromStdString(temp->file("circle.png"));
    shown.saveAnswers = {picture};
    QTest::keyClick(filter, Qt::Key_E, Qt::ControlModifier);
    // The file is looked for at once, without waiting, so the export has to be finished when the
    // key click returns.
    QVERIFY(QFileInfo::exists(picture));
    QVERIFY2(shown.window.statusBar()->currentMessage().contains(picture),
             qPrintable(shown.window.statusBar()->currentMessage()));

    // Tab: the filter box, the list, the circle, the tabs, the grid as one stop, and round.
    QWidget* const grid = child<QWidget>(shown.window, "StrGridCircle");
    // A host is chosen first, so that Tab is tried with that host's frames in the grid.
    shown.clickHost(0);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Tab);
    QVERIFY2(!grid->hasFocus(), "Tab stays in the grid");
    QList<QWidget*> stops;
    // The walk starts at the widget after the grid and ends at the first one met twice. The limit
    // of 8 stops it if focus never comes round.
    for (int i = 0; i < 8 && !stops.contains(QApplication::focusWidget()); ++i) {
        stops << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QVERIFY(stops.contains(shown.window.circleControl()));
    // If the limit ends the walk just as focus reaches the grid, the grid is not yet in the list,
    // hence the second condition.
    QVERIFY(stops.contains(grid) || QApplication::focusWidget() == grid);
}

void TestWindowInUse::frameChosenInTheTreeShowsInTheGrid() {
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(sample));
    child<QTabWidget>(shown.window, "MainPageControl")->setCurrentIndex(1);
    auto* const tree = child<QTreeView>(shown.window, "TreeCapture");
    // The inner index is the first top node, and the session is that node's first child.
    const QModelIndex session = tree->model()->index(0, 0, tree->model()->index(0, 0));
    // Both levels are opened beforehand, because Right on a closed node would open it instead of
    // moving into it.
    tree->expand(session.parent());
    tree->expand(session);
    const QModelIndex frame = tree->model()->index(1, 0, session);
    QVERIFY(frame.isValid());
    tree->setFocus();
    tree->setCurrentIndex(session);
    // The session shows several frames, so the single frame expected below is a real change.
    QVERIFY(shown.window.shownFrames().size() > 1);
    // Into the expanded session, then to its second frame.
    QTest::keyClick(tree, Qt::Key_Right);
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentIndex(), frame);
    QCOMPARE(shown.window.shownFrames().size(), std::size_t{1});
    // The same path through the data as through the tree: first connexion, first session, second
    // frame. Comparing pointers proves that the grid shows that frame and not a similar one.
    const vastrel::cFrame* const second =
        shown.window.currentCapture()->connexions().get(0)->sessions.get(0)->get(1);
    QCOMPARE(shown.window.shownFrames().front(), second);
}

// The form's geometry where it fits; a screen too small for it gets a window inside it.
void TestWindowInUse::firstWindowFitsTheScreen() {
    TFormMainWindows window;
    const QRect room = window.screen()->availableGeometry();
    const QRect form = window.geometry();
    window.fitToScreen();
    // The window may keep its minimum size even on a screen smaller than that, so this size is
    // accepted as an alternative to lying inside the screen.
    if (room.contains(form))
        QCOMPARE(window.geometry(), form);
    else
        QVERIFY2(room.contains(window.geometry()) || window.size() == window.minimumSize(),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                .arg(window.width())
                                .arg(window.height())
                                .arg(room.width())
                                .arg(room.height())));
    // A window moved off the screen comes back into it.
    window.move(room.right() - 10, room.bottom() - 10);
    window.fitToScreen();
    QVERIFY(room.contains(window.geometry()));
}

// The default window keeps its 100-pixel list; a larger one gives the list room for whole
// addresses, and the circle the rest.
void TestWindowInUse::hostListWidensWithTheWindow() {
    const std::string path = temp->file("long.pcap");
    QVERIFY(
        writePcap(path, {{tcpPacket(ip("145.254.160.23"), 3372, ip("65.208.228.223"), 80, 1)}}));
    cShownWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(QString::fromStdString(path)));
    QListView* const list = shown.hosts();
    auto* const panel = child<QWidget>(shown.window, "HostsPanel");
    const QSize standard = shown.window.size();
    // right() is the last pixel inside the rectangle, and a viewport of width 90 covers pixels 0
    // to 89. A row ending at 89 therefore fits and one ending at 90 does not.
    const auto fits = [list] {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->visualRect(list->model()->index(row, 0)).right() >= list->viewport()->width())
                return false;
        return true;
    };
    QCOMPARE(panel->width(), 100);
    // The long addresses must be cut at the default width, or the widening checked next would
    // prove nothing.
    QVERIFY(!fits());

    shown.window.resize(1600, 1000);
    // The window system may apply a resize later, so the sizes are retried instead of being read
    // once.
    QTRY_COMPARE(shown.window.size(), QSize(1600, 1000));
    QTRY_VERIFY(fits());
    // The circle keeps by far the most of the room.
    QVERIFY2(panel->width() < 250, qPrintable(QString::number(panel->width())));
    QVERIFY(shown.window.circleControl()->width() > 1200);

    // Going back to the first size must bring back the 100 pixels, so the width follows the window
    // in both directions.
    shown.window.resize(standard);
    QTRY_COMPARE(panel->width(), 100);
}

QTEST_MAIN(TestWindowInUse)
#include "test_windowInUse.moc"
