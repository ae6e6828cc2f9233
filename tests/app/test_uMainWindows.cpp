/*
 * Drives the main window through its actions, dialogs, keys, drops and resizes, and checks the
 * views, captions, messages and files that result. answerDialogs replaces the window's dialogs
 * with scripted answers and records each question in a cAsked. Shell scripts named tshark take the
 * dissector's place, so that a test can make it fail, stay silent or stall. A load goes on while
 * the event loop turns, so tests wait with loadEnds or the QTRY macros before they read its
 * results. Stalling scripts note their process ids, which shows whether stopping a load really
 * ended them.
 */
#include "app/uLoadStatus.h"
#include "app/uMainWindows.h"
#include "app/uTranslations.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/Processes.h"
#include "support/RealCaptures.h"
#include "support/TraceCapture.h"
#include "support/WidgetChildren.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

using vastrel::TFormMainWindows;
using vastrel::TLoadStage;
using vastrel::TLoadStatus;
using namespace vastrel::test;

namespace {

// What the window asked the user, and the answers it got.
struct cAsked {
    // Taken from the front, one for each dialog, so the answers must stand in the order in which
    // the test triggers its commands.
    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList openTitles;
    // Goes up for cancelled dialogs too, which tells a dialog that was cancelled from one that
    // never opened.
    int saveDialogs = 0;
    QStringList openFolders;
    QStringList saveFolders;
    QStringList saveTitles;
    QStringList saveFilters;
    int informations = 0;
    QStringList errors;
    QStringList warnings;
};

// The capture is shown and its summaries still arrive, as the status bar tells.
bool summariesArriving(const TFormMainWindows& window) {
    // isLoading alone is not enough: it also holds while the capture is read and indexed, and
    // those stages show other texts.
    return window.isLoading() &&
           window.loadStatus().text().startsWith(QStringLiteral("Résumés du dissecteur"));
}

// Answers the window's dialogs from the lists in `asked`; a list that runs out cancels.
void answerDialogs(vastrel::TDialogs& dialogs, cAsked& asked) {
    // The functions keep a reference to `asked`, so answers added after this call still reach the
    // next dialog.
    dialogs.openFile = [&asked](const QString& title, const QString& folder, const QString&) {
        asked.openFolders << folder;
        asked.openTitles << title;
        return asked.openAnswers.isEmpty() ? QString() : asked.openAnswers.takeFirst();
    };
    dialogs.saveFile = [&asked](const QString& title, const QString& folder,
                                const QString& filter) {
        ++asked.saveDialogs;
        asked.saveTitles << title;
        asked.saveFolders << folder;
        asked.saveFilters << filter;
        return asked.saveAnswers.isEmpty() ? QString() : asked.saveAnswers.takeFirst();
    };
    dialogs.information = [&asked](const QString& caption, const QString& text) {
        // A failed comparison leaves the lambda at once, so a wrong caption or text is not counted
        // as an information shown.
        QCOMPARE(caption, QStringLiteral("Wireshark introuvable"));
        QCOMPARE(text, QStringLiteral(
                           "Veuillez sélectionner un fichier exécutable du répertoire Wireshark"));
        ++asked.informations;
    };
    dialogs.error = [&asked](const QString& text) { asked.errors << text; };
    dialogs.warning = [&asked](const QString& text) { asked.warnings << text; };
}

// A stand-in dissector: the shell script's body.
void writeScript(const std::string& directory, const char* body) {
    // The file must be called tshark, the name looked for in the dissector's folder.
    QFile script(QString::fromStdString(directory + "/tshark"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.write(body);
    // Closed before anyone runs it: this writes out the buffered text, and Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
}

// A stand-in dissector that prints the text.
void writeDissector(const std::string& directory, const char* output) {
    // The text goes between single quotes in the script, so it must not contain one itself.
    writeScript(directory, (std::string("echo '") + output + "'\n").c_str());
}

// Waits until the window's load is over.
bool loadEnds(const TFormMainWindows& window) {
    // qWaitFor turns the event loop while it polls, which lets the load go forward. After 60
    // seconds it gives up and returns false, so callers wrap this in QVERIFY.
    return QTest::qWaitFor([&window] { return !window.isLoading(); }, 60000);
}

// What a window's title bar shows.
QString caption(const QWidget& window) {
    // windowTitle() returns the text with Qt's [*] placeholder still in it. It becomes a star for
    // a modified window and nothing otherwise, so "name[*]" reads "name*" or "name".
    QString title = window.windowTitle();
    return title.replace(QStringLiteral("[*]"),
                         window.isWindowModified() ? QStringLiteral("*") : QString());
}

// The name editor open over the host list's item, none when no name is being edited.
QLineEdit* hostEditor(const QWidget& list) {
    // Hidden editors are passed over, because Qt deletes a closed item editor later, from the
    // event loop, and until then it is still a child of the list.
    for (QLineEdit* const edit : list.findChildren<QLineEdit*>(QStringLiteral("EditHost")))
        if (edit->isVisible())
            return edit;
    return nullptr;
}

// Shows the window and makes it the active one, which its shortcuts need.
bool activated(QWidget& window) {
    // activateWindow merely asks the window system, so the answer has to be waited for; the result
    // is false if the window does not become active in time.
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

// QtTest runs the private slots as tests in the order declared, with init before and cleanup after
// each one and each of its data rows. A slot ending in _data supplies the rows for the test of the
// same name.
class TestMainWindows : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formComponents_data();
    void formComponents();
    void defaultGeometry();
    void formSettings();
    void gridColumns_data();
    void gridColumns();
    void circleControlAfterCreate();
    void resizeKeepsMarginsAndTheGridsHeight();

    void loadReplacesEarlierCapture();
    void cancelledDialogsChangeNothing();
    void saveWithoutCaptureDoesNothing();
    void exportWritesTheCircle();
    void exportDialogIsTitledForTheImage();
    void saveSetsCaption_data();
    void saveSetsCaption();
    void failingDissectorKeepsTheCapture_data();
    void failingDissectorKeepsTheCapture();
    void damagedCaptureShowsWhatWasReadWithAWarning_data();
    void damagedCaptureShowsWhatWasReadWithAWarning();
    void mixedPcapngInterfacesAreNotCalledDamaged();
    void unusableCaptureIsToldInAMessageBox_data();
    void unusableCaptureIsToldInAMessageBox();
    void saveReportIsShownInTheStatusBar();

    void locateDissector_data();
    void locateDissector();
    void cancelledStartEndsWithExitCode1();
    void versionNeedsNoDisplay();

    void commandsAreEnabledWhenTheyCanAct();

    void viewsAnswerWhileSummariesArrive_data();
    void viewsAnswerWhileSummariesArrive();
    void deleteUndoAndRedoWhileSummariesArrive();
    void closingWhileLoadingEndsTheDissector();
    void stoppedLoadIsToldUntilTheNextLoad();

    void toolkitDialogsSpeakFrench_data();
    void toolkitDialogsSpeakFrench();
    void dialogsStartInTheCapturesFolder();
    void savedNameGetsThePcapExtension_data();
    void savedNameGetsThePcapExtension();
    void droppedFileOpens_data();
    void droppedFileOpens();
    void statusBarCountsTheCapture();
    void loadProgressWritesFrenchNumbers_data();
    void loadProgressWritesFrenchNumbers();

private:
    // A stand-in dissector in its own folder, handed to the window: it writes the line for
    // frame 1, then waits for a child that it notes, with itself, in `pids`.
    void useStallingDissector(TFormMainWindows& window);
    // Reads the file again at each call, so the list grows as scripts start. The scripts append,
    // so several loads in one test add up here.
    std::vector<int> dissectorPids() const { return readPids(temp->file("pids")); }

    std::unique_ptr<TempDir> temp;
    // Path of the capture that init writes for each test. Some tests write other packets to the
    // same path before they load it.
    QString smallCapture;
};

void TestMainWindows::init() {
    // A new folder for each test and data row, so files saved, scripts and noted process ids from
    // one cannot be found by the next.
    temp = std::make_unique<TempDir>();
    // One TCP packet between two hosts: enough frames for the dissector to be read.
    smallCapture = QString::fromStdString(temp->file("small.pcap"));
    QVERIFY(writePcap(smallCapture.toStdString(),
                      {{tcpPacket(ip("10.0.0.1"), 1234, ip("10.0.0.2"), 80, 10)}}));
}

void TestMainWindows::cleanup() {
    temp.reset();
}

void TestMainWindows::formComponents_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    QTest::newRow("page control") << "MainPageControl"
                                  << "QTabWidget"
                                  << "WindowSplitter";
    QTest::newRow("filter box") << "FilterHosts"
                                << "QLineEdit"
                                << "HostsPanel";
    QTest::newRow("host list") << "HostsListBox"
                               << "vastrel::THostListView"
                               << "HostsPanel";
    QTest::newRow("tree") << "TreeCapture"
                          << "QTreeView"
                          << "Treeview";
    QTest::newRow("grid") << "StrGridCircle"
                          << "vastrel::TFrameGridView"
                          << "WindowSplitter";
}

void TestMainWindows::formComponents() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    // The window is not shown: its constructor alone must have created the components.
    const TFormMainWindows window;
    const auto* widget = window.findChild<QWidget*>(name);
    // QVERIFY leaves the test on a missing component, before the pointer is used below.
    QVERIFY(widget != nullptr);
    // The meta-object gives the name with its namespace. A subclass without Q_OBJECT would report
    // its base class's name here.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
}

// The layouts place the pages, the grid, the host list and the circle where the form has them,
// in the window's client area.
void TestMainWindows::defaultGeometry() {
    TFormMainWindows window;
    window.show();
    // The layouts have given the widgets their places once the window is exposed; positions read
    // earlier could be provisional.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QWidget* client = window.centralWidget();
    QCOMPARE(client->width(), 798);
    auto placed = [client](const char* name) {
        const auto* widget = client->findChild<QWidget*>(QLatin1String(name));
        // A widget's own position is relative to its parent. mapTo converts it to the client area,
        // which the expected rectangles are measured in.
        return QRect(widget->mapTo(client, QPoint(0, 0)), widget->size());
    };
    // The grid begins 150 pixels above the bottom and is 145 high, which leaves 5 below it. The
    // pages end at 158 above the bottom, 8 above the grid. The width of 779 is 798 less 8 on the
    // left and 11 on the right.
    QCOMPARE(placed("StrGridCircle"), QRect(8, client->height() - 150, 779, 145));
    QCOMPARE(placed("MainPageControl"), QRect(8, 0, 779, client->height() - 158));
    const QWidget* tab = child<QWidget>(window, "TabSheetCircle");
    const auto* list = child<QWidget>(window, "HostsListBox");
    QCOMPARE(list->mapTo(tab, QPoint(0, 0)).x(), 4);
    QCOMPARE(list->width(), 100);
    // The list ends at 4 + 100 = 104, so 6 pixels separate it from the circle.
    QCOMPARE(window.circleControl()->mapTo(tab, QPoint(0, 0)).x(), 110);
}

void TestMainWindows::formSettings() {
    const TFormMainWindows window;
    QCOMPARE(caption(window), QStringLiteral("Vastrel"));
    QVERIFY(window.minimumWidth() > 0 && window.minimumHeight() > 0);
    // The status bar comes below the form's client area.
    QCOMPARE(window.geometry(), QRect(388, 95, 798, 602 + window.statusBar()->height()));

    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("MainMenu1"));
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    const auto* file = child<QMenu>(window, "MenuFichier");
    QCOMPARE(menus.first()->menu(), file);
    QCOMPARE(file->title(), QStringLiteral("&Fichier"));
    const QList<QAction*> items = file->actions();
    QCOMPARE(items.size(), 5);
    // The three arrays run in parallel with the menu's items, so a new item needs an entry at the
    // same index in each. An empty key sequence states that the item has no shortcut at all.
    const char* const names[] = {"MenuCharger", "MenuSauver", "MenuExporter",
                                 "MenuExporterSuppressions", "MenuQuitter"};
    const char* const captions[] = {"&Charger", "&Sauvegarder", "&Exporter l'image...",
                                    "Exporter les su&ppressions...", "&Quitter"};
    const QKeySequence shortcuts[] = {QKeySequence(QStringLiteral("Ctrl+O")),
                                      QKeySequence(QStringLiteral("Ctrl+S")),
                                      QKeySequence(QStringLiteral("Ctrl+E")), QKeySequence(),
                                      QKeySequence(QStringLiteral("Ctrl+Q"))};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(items[i]->objectName(), QLatin1String(names[i]));
        QCOMPARE(items[i]->text(), QString::fromUtf8(captions[i]));
        // Looks for the expected shortcut among all those of the item, as an action may answer to
        // several.
        QVERIFY(shortcuts[i].isEmpty() ? items[i]->shortcuts().isEmpty()
                                       : items[i]->shortcuts().contains(shortcuts[i]));
    }
    // Nothing to undo or redo yet.
    const auto* edition = child<QMenu>(window, "MenuEdition");
    QCOMPARE(menus.last()->menu(), edition);
    QCOMPARE(edition->title(), QStringLiteral("&Edition"));
    const QList<QAction*> steps = edition->actions();
    QCOMPARE(steps.size(), 5);
    QCOMPARE(steps[0]->objectName(), QStringLiteral("MenuAnnuler"));
    QCOMPARE(steps[0]->text(), QStringLiteral("&Annuler"));
    // Redo is checked for two key sequences below, while undo needs Ctrl+Z.
    QVERIFY(steps[0]->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Z"))));
    QVERIFY(!steps[0]->isEnabled());
    QCOMPARE(steps[1]->objectName(), QStringLiteral("MenuRetablir"));
    QCOMPARE(steps[1]->text(), QStringLiteral("&Rétablir"));
    QVERIFY(steps[1]->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Shift+Z"))));
    QVERIFY(steps[1]->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Y"))));
    QVERIFY(!steps[1]->isEnabled());
    // Then, apart, pseudonymising; nothing to pseudonymise without a capture.
    QVERIFY(steps[2]->isSeparator());
    QCOMPARE(steps[3]->objectName(), QStringLiteral("MenuPseudonymiser"));
    QCOMPARE(steps[3]->text(), QStringLiteral("&Pseudonymiser..."));
    QCOMPARE(steps[4]->objectName(), QStringLiteral("MenuPseudonymiserTous"));
    QCOMPARE(steps[4]->text(), QStringLiteral("Pseudonymiser &tous les hôtes..."));
    QVERIFY(!steps[3]->isEnabled() && !steps[4]->isEnabled());

    const auto* pages = child<QTabWidget>(window, "MainPageControl");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(pages->widget(0), child<QWidget>(window, "TabSheetCircle"));
    QCOMPARE(pages->tabText(0), QStringLiteral("Cercle"));
    QCOMPARE(pages->widget(1), child<QWidget>(window, "Treeview"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Treeview"));

    // Whole rows are selected, none is edited; the grid scrolls with its own bar.
    const auto* grid = child<QTableView>(window, "StrGridCircle");
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(grid->verticalHeader()->isHidden());
    // The bar found by name must be the very one the grid uses, not a separate scroll bar placed
    // beside it.
    QCOMPARE(grid->verticalScrollBar(), child<QScrollBar>(window, "ScrollStrCircle"));
}

void TestMainWindows::gridColumns_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    // The widest text a cell of the column shows.
    QTest::addColumn<QString>("widest");

    // In the rows below, an empty widest text measures 0 pixels, so for the two time columns the
    // title alone sets the width.
    QTest::newRow("0") << 0 << "Trame"
                       << "1234567";
    QTest::newRow("1") << 1 << "Source"
                       << "255.255.255.255";
    QTest::newRow("2") << 2 << "Destination"
                       << "255.255.255.255";
    QTest::newRow("3") << 3 << "Taille"
                       << "-65535";
    QTest::newRow("4") << 4 << "Envoyé (temps)"
                       << "";
    QTest::newRow("5") << 5 << "Reçu (temps)"
                       << "";
}

void TestMainWindows::gridColumns() {
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(QString, widest);

    const TFormMainWindows window;
    const auto* grid = child<QTableView>(window, "StrGridCircle");
    QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), title);
    // Wide enough for its title and its widest cell with their margins, and no wider.
    const int needed =
        std::max(QFontMetrics(grid->font()).horizontalAdvance(widest),
                 QFontMetrics(grid->horizontalHeader()->font()).horizontalAdvance(title));
    // The allowance for margins is 8 to 16 pixels: a text 50 pixels wide calls for a column of 58
    // to 66. A range is used since the margins depend on the style.
    QVERIFY(grid->columnWidth(column) >= needed + 8);
    QVERIFY(grid->columnWidth(column) <= needed + 16);
    // The last column has no width of its own to check, as it takes what the others leave of the
    // grid.
    QCOMPARE(grid->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Décodage"));
}

void TestMainWindows::circleControlAfterCreate() {
    const TFormMainWindows window;
    const vastrel::TCircleDrawingControl* circle = window.circleControl();
    QVERIFY(circle != nullptr);
    QVERIFY(child<QWidget>(window, "TabSheetCircle")->isAncestorOf(circle));
    QVERIFY(circle->capture() == nullptr);
    // The handler is set from the start, before there is a capture to choose a host in.
    QVERIFY(circle->onHostSelected);
    QVERIFY(window.currentCapture() == nullptr);
    QVERIFY(window.shownFrames().empty());
}

void TestMainWindows::resizeKeepsMarginsAndTheGridsHeight() {
    TFormMainWindows window;
    // Reading, indexing and showing by hand avoids both the background load and the dissector, so
    // there is nothing to wait for. The frames must be read before they are indexed, and the
    // window takes over the capture.
    auto loaded = std::make_unique<vastrel::cCapture>(smallCapture.toStdString());
    loaded->loadFrames();
    loaded->indexFrames();
    window.showCapture(std::move(loaded));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto* pages = child<QTabWidget>(window, "MainPageControl");
    const auto* grid = child<QTableView>(window, "StrGridCircle");
    const auto* list = child<QWidget>(window, "HostsListBox");
    const vastrel::TCircleDrawingControl* circle = window.circleControl();
    const QWidget* client = window.centralWidget();
    auto placed = [client](const QWidget* widget) {
        return QRect(widget->mapTo(client, QPoint(0, 0)), widget->size());
    };

    // Growing, then shrinking: the pages take the height, the grid keeps its own; both keep
    // the margins to the client area's edges; the hosts stay on the circle's ellipse; the host
    // list is wider than at the default size only.
    for (const QSize size : {QSize(1000, 700), QSize(1400, 900), QSize(798, 602)}) {
        // A window system may apply a resize later, so the size and the positions that follow from
        // it are polled.
        window.resize(size);
        QTRY_COMPARE(window.size(), size);
        // The margins of 8 and 11 pixels take 19 from the width: in a client area 1000 wide the
        // grid is 981.
        QTRY_COMPARE(placed(grid), QRect(8, client->height() - 150, client->width() - 19, 145));
        QCOMPARE(placed(pages), QRect(8, 0, client->width() - 19, client->height() - 158));
        if (size == QSize(798, 602))
            QCOMPARE(list->width(), 100);
        else
            QVERIFY(list->width() > 100);
        // The seven columns together fill the viewport exactly, which leaves neither a gap at the
        // right nor a need to scroll sideways.
        int columns = 0;
        for (int column = 0; column <= 6; ++column)
            columns += grid->columnWidth(column);
        QCOMPARE(columns, grid->viewport()->width());
        // The hosts' centres must have followed the new size; those kept from a larger window
        // would fall outside after shrinking.
        for (const vastrel::cGraphHost* host : circle->graphHosts().items()) {
            QVERIFY(host->x() > 0 && host->x() < circle->width());
            QVERIFY(host->y() > 0 && host->y() < circle->height());
        }
    }
    // Never smaller than its minimum.
    window.resize(100, 100);
    // Two minimums apply, the one set on the window and the one its layout asks for. expandedTo
    // takes the larger in each direction.
    QTRY_COMPARE(window.size(), window.minimumSize().expandedTo(window.minimumSizeHint()));
}

void TestMainWindows::loadReplacesEarlierCapture() {
    // This test leaves the dissector's folder at its default and checks a real summary, so it
    // needs an installed tshark.
    if (!QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("tshark is not installed");
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    const QString first = QString::fromStdString(sampleCapture());
    const QString second = smallCapture;
    // One answer for each of the two loads below, so the second must replace what the first
    // showed.
    asked.openAnswers = {first, second};

    child<QAction>(window, "MenuCharger")->trigger();
    QVERIFY(loadEnds(window));
    QVERIFY(window.currentCapture() != nullptr);
    QCOMPARE(window.currentCapture()->fileName(), first.toStdString());
    QCOMPARE(window.currentCapture()->hosts().count(), std::size_t{14});
    QVERIFY(!window.currentCapture()->frames().get(0)->summary().empty());
    QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + first);

    child<QAction>(window, "MenuCharger")->trigger();
    QVERIFY(loadEnds(window));
    const vastrel::cCapture* replaced = window.currentCapture();
    QVERIFY(replaced != nullptr);
    QCOMPARE(replaced->fileName(), second.toStdString());
    QCOMPARE(replaced->hosts().count(), std::size_t{2});
    // The circle keeps a pointer to the capture it draws, so it has to be moved on to the new one
    // together with the window.
    QCOMPARE(window.circleControl()->capture(), replaced);
    // Frames are shown for a chosen host, and a choice made in the old capture must not carry
    // over.
    QVERIFY(window.shownFrames().empty());
    QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + second);
    QVERIFY(asked.errors.isEmpty());
}

void TestMainWindows::cancelledDialogsChangeNothing() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.loadCapture(smallCapture);
    QVERIFY(loadEnds(window));
    const vastrel::cCapture* loaded = window.currentCapture();
    QVERIFY(loaded != nullptr);
    const QString before = caption(window);

    // Both answer lists are empty, so the two dialogs that open are cancelled.
    child<QAction>(window, "MenuCharger")->trigger();
    child<QAction>(window, "MenuSauver")->trigger();
    QCOMPARE(asked.openTitles.size(), 1);
    QCOMPARE(asked.saveDialogs, 1);
    // The same pointer as before shows that the capture was left in place and not loaded anew.
    QCOMPARE(window.currentCapture(), loaded);
    QCOMPARE(window.circleControl()->capture(), loaded);
    QCOMPARE(loaded->fileName(), smallCapture.toStdString());
    QCOMPARE(caption(window), before);
}

void TestMainWindows::saveWithoutCaptureDoesNothing() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    // An answer is ready on purpose: if the dialog did open, a file could be written and the
    // checks below would catch it.
    asked.saveAnswers = {QString::fromStdString(temp->file("out.pcap"))};

    child<QAction>(window, "MenuSauver")->trigger();
    // Called directly as well, because the menu item is disabled without a capture and triggering
    // a disabled action does nothing.
    window.saveCapture(QString::fromStdString(temp->file("out.pcap")));
    QCOMPARE(asked.saveDialogs, 0);
    QCOMPARE(caption(window), QStringLiteral("Vastrel"));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(temp->file("out.pcap"))));
    QVERIFY(asked.errors.isEmpty());
}

// "Exporter l'image..." writes the circle as shown, PNG unless the name asks for SVG, and
// says why when it cannot.
void TestMainWindows::exportWritesTheCircle() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    auto loaded = std::make_unique<vastrel::cCapture>(smallCapture.toStdString());
    loaded->loadFrames();
    loaded->indexFrames();
    window.showCapture(std::move(loaded));
    const QString png = QString::fromStdString(temp->file("circle"));
    const QString svg = QString::fromStdString(temp->file("circle.svg"));
    const QString nowhere = QString::fromStdString(temp->file("missing/circle.png"));
    // A name without an extension, one that asks for SVG, and one in a folder that does not exist,
    // in the order of the three exports.
    asked.saveAnswers = {png, svg, nowhere};
    child<QAction>(window, "MenuExporter")->trigger();
    // Read after the first export, before a later one can replace the message. It names the file
    // with the extension added.
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Image écrite dans ") + png + QStringLiteral(".png"));
    for (int i = 0; i < 2; ++i)
        child<QAction>(window, "MenuExporter")->trigger();
    QCOMPARE(asked.saveTitles, QStringList(3, QStringLiteral("Exporter l'image")));

    const QImage image(png + QStringLiteral(".png"));
    // The image has as many pixels as the control has in size, so positions on the control can be
    // used for the pixels below.
    QCOMPARE(image.size(), window.circleControl()->size());
    // The host at the left end of the ellipse: a white circle with a black outline.
    const vastrel::cGraphHost* left = window.circleControl()->graphHosts().get(0);
    // The left edge of the host's box lies on its outline, while a point two pixels off the centre
    // lies in its fill.
    QCOMPARE(image.pixelColor(left->box().left, left->y() + 1), QColor(Qt::black));
    QCOMPARE(image.pixelColor(left->x() + 2, left->y() + 2), QColor(Qt::white));
    QFile written(svg);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("<svg"));
    // Exactly one error for three exports, and it names the path in the missing folder, so the
    // first two went through.
    QCOMPARE(asked.errors.size(), 1);
    QVERIFY2(asked.errors.first().contains(nowhere), qPrintable(asked.errors.first()));
    // Nothing without a capture but an empty ring; cancelling writes nothing.
    asked.errors.clear();
    // The three answers are used up, so this dialog is cancelled, which must not be reported as an
    // error.
    child<QAction>(window, "MenuExporter")->trigger();
    QVERIFY(asked.errors.isEmpty());
}

// The toolkit's dialog of the export is its own, not the capture's save dialog.
void TestMainWindows::exportDialogIsTitledForTheImage() {
    TFormMainWindows window;
    auto loaded = std::make_unique<vastrel::cCapture>(smallCapture.toStdString());
    loaded->loadFrames();
    loaded->indexFrames();
    window.showCapture(std::move(loaded));
    QStringList titles;
    // The window's own dialogs are left in place here. Each blocks in trigger() with an event loop
    // of its own, so a timer running inside that loop has to answer it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&titles] {
        // The timer may fire before a dialog is up. The cast then gives null and the next tick, 20
        // milliseconds later, tries again.
        if (auto* const dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            titles << dialog->windowTitle();
            // Rejecting cancels the dialog, which lets trigger() return and the loop below go on
            // to the next command.
            dialog->reject();
        }
    });
    answer.start(20);
    for (const char* const command : {"MenuExporter", "MenuSauver"})
        child<QAction>(window, command)->trigger();
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Exporter l'image"), QStringLiteral("Sauvegarder")}));
}

void TestMainWindows::saveSetsCaption_data() {
    QTest::addColumn<bool>("capture");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("written") << true << true << QString();
    QTest::newRow("cannot be created") << true << false << "No such file or directory";
    QTest::newRow("the loaded file is no capture") << false << true << "unknown file format";
}

void TestMainWindows::saveSetsCaption() {
    QFETCH(bool, capture);
    QFETCH(bool, writable);
    QFETCH(QString, reason);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    QString loaded = smallCapture;
    if (!capture) {
        loaded = QString::fromStdString(temp->file("notes.txt"));
        QFile notes(loaded);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a capture\n");
        notes.close();
        // A load keeps the capture shown; one made by hand is shown all the same.
        auto unreadable = std::make_unique<vastrel::cCapture>(loaded.toStdString());
        unreadable->loadFrames();
        unreadable->indexFrames();
        window.showCapture(std::move(unreadable));
    } else {
        window.loadCapture(loaded);
        QVERIFY(loadEnds(window));
    }
    const QString loadedCaption = caption(window);
    // Drops what the load may have reported, such as a missing dissector, so that the count below
    // covers the save alone.
    asked.errors.clear();
    // The unwritable target lies in a folder that does not exist. This fails for the superuser as
    // well, which a file without write permission would not.
    const QString target = writable ? QString::fromStdString(temp->file("saved.pcap"))
                                    : QString::fromStdString(temp->file("missing/saved.pcap"));
    asked.saveAnswers = {target};

    child<QAction>(window, "MenuSauver")->trigger();
    if (reason.isEmpty()) {
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + target);
        // After a save, the capture goes by the name of the file written, as the caption does.
        QCOMPARE(window.currentCapture()->fileName(), target.toStdString());
        QVERIFY(asked.errors.isEmpty());
    } else {
        // A failed save says where and why, and the window still names the loaded file.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(caption(window), loadedCaption);
        QCOMPARE(window.currentCapture()->fileName(), loaded.toStdString());
        QCOMPARE(asked.errors.size(), 1);
        QVERIFY2(asked.errors.first().contains(target), qPrintable(asked.errors.first()));
        QVERIFY2(asked.errors.first().contains(reason), qPrintable(asked.errors.first()));
    }
}

void TestMainWindows::failingDissectorKeepsTheCapture_data() {
    QTest::addColumn<QString>("dissector"); // the stand-in's script; empty for none at all
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("paired");
    // A proper line for the one frame. The scripts that start with it give a summary before they
    // fail, so `paired` is true for them; the first row prints its bad line ahead of it.
    const QString first = QStringLiteral("echo '    1   0.500000 10.0.0.1 -> 10.0.0.2  TCP'\n");
    QTest::newRow("line without a number")
        << QString("echo 'no frame here'\n" + first) << "No frame number" << false;
    QTest::newRow("missing program") << QString() << "Cannot run " << false;
    QTest::newRow("exits 1") << QString(first + "exit 1\n") << "exited with status 1" << true;
    // In the shell, $$ is the script's own process id, so it ends itself with a segmentation
    // fault, which is signal 11.
    QTest::newRow("crashes") << QString(first + "kill -SEGV $$\n") << "was ended by signal 11"
                             << true;
}

void TestMainWindows::failingDissectorKeepsTheCapture() {
    QFETCH(QString, dissector);
    QFETCH(QString, message);
    QFETCH(bool, paired);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    const std::string directory = temp->file("dissector");
    std::filesystem::create_directory(directory);
    // With no script the folder stays empty, and starting the dissector fails.
    if (!dissector.isEmpty())
        writeScript(directory, dissector.toUtf8().constData());
    window.dissectorDirectory = directory + "/";

    window.loadCapture(smallCapture);
    QVERIFY(loadEnds(window));
    QCOMPARE(asked.errors.size(), 1);
    QVERIFY2(asked.errors.first().contains(message), qPrintable(asked.errors.first()));
    // The capture stays, with what the dissector gave before it failed.
    const vastrel::cCapture* capture = window.currentCapture();
    QVERIFY(capture != nullptr);
    QCOMPARE(capture->frames().count(), std::size_t{1});
    // The two sides agree in both cases: a paired frame has a summary, and an unpaired one has
    // none.
    QCOMPARE(capture->frames().get(0)->summary().empty(), !paired);
    QCOMPARE(window.circleControl()->capture(), capture);
    QCOMPARE(child<QListView>(window, "HostsListBox")->model()->rowCount(), 2);
    QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + smallCapture);
    QVERIFY(window.loadStatus().isHidden());
}

// A stand-in dissector that prints nothing and exits with the status, for loads whose
// summaries do not matter. tshark exits with 2 over a damaged capture.
std::string silentDissector(const TempDir& temp, int status = 0) {
    const std::string directory = temp.file("silent" + std::to_string(status));
    std::filesystem::create_directory(directory);
    QFile script(QString::fromStdString(directory + "/tshark"));
    // QVERIFY cannot be used in a function that returns a value, so failure shows as an empty
    // path.
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(status).toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    return directory + "/";
}

void TestMainWindows::damagedCaptureShowsWhatWasReadWithAWarning_data() {
    QTest::addColumn<int>("damage");
    QTest::newRow("cut record header") << int(Damage::cutRecordHeader);
    QTest::newRow("cut data") << int(Damage::cutData);
    QTest::newRow("caplen 70,000") << int(Damage::caplen70000);
    QTest::newRow("bad pcapng block") << int(Damage::badPcapngBlock);
}

void TestMainWindows::damagedCaptureShowsWhatWasReadWithAWarning() {
    QFETCH(int, damage);
    std::vector<Bytes> packets;
    for (int i = 0; i < 1000; ++i)
        packets.push_back(
            tcpPacket(ip("10.0.0.1"), 1000, ip("10.0.1.0") + std::uint32_t(i % 20), 80, 10));
    const QString path = QString::fromStdString(temp->file("damaged"));
    // The returned count says how many frames the window must still show from this damaged file.
    const std::size_t readable =
        writeDamagedCapture(path.toStdString(), static_cast<Damage>(damage), packets);
    QVERIFY(readable > 0);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    // Exits with 2, as tshark does for such a file, so that the test covers a dissector that fails
    // along with the reading.
    window.dissectorDirectory = silentDissector(*temp, 2);

    window.loadCapture(path);
    QVERIFY(loadEnds(window));
    // The dissector's own complaint about the same damage is no second message.
    QVERIFY2(asked.errors.isEmpty(), qPrintable(asked.errors.join('\n')));
    QCOMPARE(asked.warnings.size(), 1);
    const QString warning = asked.warnings.first();
    QVERIFY2(warning.contains(path), qPrintable(warning));
    // The count is written the French way, as the message does, since a count of 1000 or more has
    // a separator between its groups.
    QVERIFY2(warning.contains(QStringLiteral("endommagée après %1 paquets")
                                  .arg(QLocale(QLocale::French).toString(readable))),
             qPrintable(warning));
    QVERIFY2(warning.contains(QString::fromStdString(window.currentCapture()->readError())),
             qPrintable(warning));
    // What was read is there to look at, clean and save.
    QCOMPARE(window.currentCapture()->frames().count(), readable);
    // One source and as many destinations as the frames reached: 5 readable frames make 6 hosts,
    // and 20 or more make 21.
    QCOMPARE(child<QListView>(window, "HostsListBox")->model()->rowCount(),
             1 + std::min<int>(int(readable), 20));
    QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + path);
}

void TestMainWindows::mixedPcapngInterfacesAreNotCalledDamaged() {
    const Bytes packet = tcpPacket(ip("10.0.0.1"), 1000, ip("10.0.0.2"), 80, 10);
    const QString path = QString::fromStdString(temp->file("merged.pcapng"));
    // The second packet belongs to an interface with another link type. Reading stops before it,
    // which leaves one frame and a warning that speaks of mixed interfaces.
    QVERIFY(writePcapng(path.toStdString(), {{}, {.link = LinkType::raw}},
                        {{0, 1, packet}, {1, 2, relinked(packet, LinkType::raw)}}));
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = silentDissector(*temp);

    window.loadCapture(path);
    QVERIFY(loadEnds(window));
    QCOMPARE(asked.warnings.size(), 1);
    const QString warning = asked.warnings.first();
    QVERIFY2(warning.contains(QStringLiteral("mêle, après 1 paquet, des interfaces de types de "
                                             "lien ou de longueurs de capture différents")),
             qPrintable(warning));
    QVERIFY2(!warning.contains(QStringLiteral("endommagée")), qPrintable(warning));
    QCOMPARE(window.currentCapture()->frames().count(), std::size_t{1});
}

void TestMainWindows::unusableCaptureIsToldInAMessageBox_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unsupported link type") << "wifi"
                                           << "the link type 105 (IEEE802_11) is not supported";
    QTest::newRow("a pipe") << "pipe"
                            << "it is a pipe; a capture must be a regular file, as it is read "
                               "more than once";
    QTest::newRow("not a capture") << "text"
                                   << "unknown file format";
}

void TestMainWindows::unusableCaptureIsToldInAMessageBox() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const std::string path = temp->file(kind.toStdString());
    // Nothing ever writes to the pipe. Opening one for reading normally waits for a writer, so a
    // load that tried it would hang and loadEnds would run out of time.
    if (kind == QStringLiteral("wifi"))
        QVERIFY(writePcap(path, {{tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 3)}}, false,
                          262144, static_cast<LinkType>(105)));
    else if (kind == QStringLiteral("pipe"))
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    else
        std::ofstream(path) << "not a capture\n";
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);

    window.loadCapture(QString::fromStdString(path));
    QVERIFY(loadEnds(window));
    QCOMPARE(asked.errors.size(), 1);
    QVERIFY2(asked.errors.first().contains(QString::fromStdString(path)),
             qPrintable(asked.errors.first()));
    QVERIFY2(asked.errors.first().contains(reason), qPrintable(asked.errors.first()));
    QVERIFY(asked.warnings.isEmpty());
    // There was no earlier capture to keep, so the window has none and its title stays bare.
    QVERIFY(window.currentCapture() == nullptr);
    QCOMPARE(child<QListView>(window, "HostsListBox")->model()->rowCount(), 0);
    QCOMPARE(caption(window), QStringLiteral("Vastrel"));
}

void TestMainWindows::saveReportIsShownInTheStatusBar() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    // The summaries do not matter for this report, so a silent dissector makes the outcome
    // independent of an installed one.
    window.dissectorDirectory = silentDissector(*temp);
    window.loadCapture(QString::fromStdString(sampleCapture()));
    QVERIFY(loadEnds(window));
    asked.saveAnswers = {QString::fromStdString(temp->file("saved.pcap"))};

    child<QAction>(window, "MenuSauver")->trigger();
    QVERIFY(asked.errors.isEmpty());
    // The total of 4 left out is the sum of its kinds, 2 ARP and 2 broadcast or multicast, beside
    // the 76 frames saved.
    QVERIFY(child<QLabel>(window, "CaptureCounts")
                ->text()
                .endsWith(QStringLiteral(
                    "76 trames enregistrées ; 4 enregistrements non analysés laissés de côté "
                    "(ARP 2, IPv6 0, VLAN 0, diffusion/multidiffusion 2, autres 0)")));
}

void TestMainWindows::locateDissector_data() {
    // Folders: "with" holds a dissector, "without" does not; "-" cancels the open dialog.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("asks");
    QTest::addColumn<QString>("directory");

    QTest::newRow("present: no dialog") << "with" << QStringList() << true << 0 << "with/";
    // What counts is the folder of the chosen file: readme.txt is neither the program nor even a
    // file that exists, yet its folder is taken.
    QTest::newRow("chosen in another folder")
        << "without" << QStringList{"with/readme.txt"} << true << 1 << "with/";
    QTest::newRow("asked again until found")
        << "without" << QStringList{"without/notes.txt", "with/tshark"} << true << 2 << "with/";
    QTest::newRow("cancelled") << "without" << QStringList{"-"} << false << 1 << "without/";
    // The folder of /tshark is already a slash, and adding a separator makes it two. No program is
    // found there, so the user is asked again. Cancelling then leaves the last folder tried, not
    // the one at the start.
    QTest::newRow("root folder: one separator more")
        << "without" << QStringList{"/tshark", "-"} << false << 2 << "//";
}

void TestMainWindows::locateDissector() {
    QFETCH(QString, start);
    QFETCH(QStringList, answers);
    QFETCH(bool, located);
    QFETCH(int, asks);
    QFETCH(QString, directory);

    const QString root = QString::fromStdString(temp->path()) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(root + QStringLiteral("with")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("without")));
    // A folder named like the program is not the program.
    QVERIFY(QDir().mkpath(root + QStringLiteral("without/tshark")));
    // Written into "with" alone. In "without", the name tshark belongs to a folder, so a check for
    // mere existence would wrongly accept it.
    writeDissector(temp->file("with"), "1 0.000000 10.0.0.1 -> 10.0.0.2 TCP");

    cAsked asked;
    vastrel::TDialogs dialogs;
    answerDialogs(dialogs, asked);
    // A dash becomes an empty answer, which cancels. A path from the root is used as it stands,
    // and any other is placed in the test's folder.
    for (const QString& answer : answers)
        asked.openAnswers << (answer == QLatin1String("-")          ? QString()
                              : answer.startsWith(QLatin1Char('/')) ? answer
                                                                    : root + answer);
    // Handed over by reference and changed by the search. It ends with a separator because the
    // program's name is put straight after it.
    std::string dissectorDirectory = (root + start + QLatin1Char('/')).toStdString();

    QCOMPARE(vastrel::locateDissector(dialogs, dissectorDirectory), located);
    // Each round first shows the information and then the file dialog, so both counts must equal
    // the number of rounds.
    QCOMPARE(asked.informations, asks);
    QCOMPARE(asked.openTitles.size(), asks);
    for (const QString& title : asked.openTitles)
        QCOMPARE(title, QStringLiteral("Sélectionnez l'exécutable"));
    const QString expected = directory.startsWith(QLatin1Char('/')) ? directory : root + directory;
    QCOMPARE(QString::fromStdString(dissectorDirectory), expected);
}

void TestMainWindows::cancelledStartEndsWithExitCode1() {
    // The dissector is looked for on the search path and in the default folder after the one
    // given: only a machine without it asks.
    if (QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("the default folder holds a dissector");
    // The exit code can be seen from outside alone, so the built program is run as a process.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start on a machine without a display. PATH is
    // pointed at the test's folder, which holds no dissector, so the search path cannot supply
    // one.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(temp->path()));
    program.setProcessEnvironment(environment);
    // With --no-dialogs nobody has to answer a message box; what it would say is looked for on the
    // standard error output.
    program.start(QStringLiteral(VASTREL_BINARY),
                  {QStringLiteral("--tshark-dir"), QString::fromStdString(temp->path()),
                   QStringLiteral("--no-dialogs"), smallCapture});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.readAllStandardError().contains("Wireshark introuvable"));
}

void TestMainWindows::versionNeedsNoDisplay() {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables a Qt program has no display to connect to and would fail as it
    // creates its application object. The version must therefore be printed before that.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VASTREL_BINARY), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("vastrel " VASTREL_VERSION_TEXT "\n"));
}

// Commands that cannot act are disabled; Delete and Escape act from any control of the window.
void TestMainWindows::commandsAreEnabledWhenTheyCanAct() {
    TFormMainWindows window;
    auto* const save = child<QAction>(window, "MenuSauver");
    auto* const remove = child<QAction>(window, "DeleteHosts");
    auto* const stop = child<QAction>(window, "StopLoad");
    QCOMPARE(remove->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(stop->shortcut(), QKeySequence(Qt::Key_Escape));
    // Both actions must be among the window's own actions, as a shortcut works only for an action
    // that has been added to some widget.
    for (QAction* const action : {remove, stop}) {
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        QVERIFY(window.actions().contains(action));
    }
    QVERIFY(!save->isEnabled());
    QVERIFY(!remove->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY(child<QAction>(window, "MenuCharger")->isEnabled());

    useStallingDissector(window);
    window.loadCapture(smallCapture);
    // Checked before the event loop turns, so stopping must be possible from the moment
    // loadCapture returns.
    QVERIFY(stop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(summariesArriving(window), 60000);
    QVERIFY(save->isEnabled());
    // Delete needs a host selected, in the list or in the circle.
    QVERIFY(!remove->isEnabled());
    const vastrel::cHost* const host = window.currentCapture()->hosts().get(0);
    // The two calls do the work of a click in the circle: the first marks the host there, and the
    // second brings the rest of the window into line.
    window.circleControl()->selectHost(host);
    window.updateFromCircle(host);
    QVERIFY(remove->isEnabled());
    stop->trigger();
    // No waiting here: when trigger() returns, the load must already be over.
    QVERIFY(!window.isLoading());
    QVERIFY(!stop->isEnabled());
    QVERIFY(save->isEnabled());
}

void TestMainWindows::useStallingDissector(TFormMainWindows& window) {
    const std::string directory = temp->file("stalling");
    std::filesystem::create_directory(directory);
    const std::string pids = temp->file("pids");
    // The shell notes its own id, prints one summary, starts a child, notes that id too and waits.
    // The child inherits the output pipe, so ending the shell alone would leave a process behind
    // and the pipe open.
    writeScript(directory, ("echo $$ >> '" + pids + "'\n" +
                            "echo '    1   0.500000 10.0.0.1 -> 10.0.0.2  TCP 60 first'\n" +
                            "sleep 1000 &\necho $! >> '" + pids + "'\nwait\n")
                               .c_str());
    window.dissectorDirectory = directory + "/";
}

void TestMainWindows::viewsAnswerWhileSummariesArrive_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Escape") << false;
    QTest::newRow("the cancel button") << true;
}

// The views show as soon as the frames are indexed, and the summaries as they arrive.
void TestMainWindows::viewsAnswerWhileSummariesArrive() {
    QFETCH(bool, byButton);
    // Replaces the capture from init with two frames between the same hosts. The stalling script
    // has a line for the first, so the second stays without a summary.
    QVERIFY(writePcap(smallCapture.toStdString(),
                      {{tcpPacket(ip("10.0.0.1"), 1234, ip("10.0.0.2"), 80, 10)},
                       {tcpPacket(ip("10.0.0.2"), 80, ip("10.0.0.1"), 1234, 0)}}));
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    useStallingDissector(window);
    QVERIFY(activated(window));
    auto* list = child<QListView>(window, "HostsListBox");
    const auto* grid = child<QTableView>(window, "StrGridCircle");

    // Set up before the load, so that it holds the deletion lines checked at the end.
    TraceCapture trace;
    window.loadCapture(smallCapture);
    // Two rows in the host list show that the capture is on view, which comes before the first
    // summary.
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 2, 60000);
    QCOMPARE(caption(window), QStringLiteral("Vastrel : ") + smallCapture);
    QTRY_VERIFY_WITH_TIMEOUT(!window.currentCapture()->frames().get(0)->summary().empty(), 60000);
    QVERIFY(summariesArriving(window));
    QVERIFY(window.loadStatus().isVisible());
    QVERIFY2(window.loadStatus().text().startsWith(QStringLiteral("Résumés du dissecteur : ")),
             qPrintable(window.loadStatus().text()));

    // Choosing a host shows the summary that came, and none yet for the other frame.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    // Both frames touch the chosen host, one as its source and the other as its destination.
    QCOMPARE(window.shownFrames().size(), std::size_t{2});
    // The column shows the end of the dissector's line: number, time and addresses have columns of
    // their own or are left out.
    QCOMPARE(grid->model()->index(0, 6).data().toString(), QStringLiteral("TCP 60 first"));
    QVERIFY(grid->model()->index(1, 6).data().toString().isEmpty());

    // Renaming and saving do not wait: the file holds every frame, summarised or not.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    // The host is already selected, so this second click opens the name editor. Item views wait to
    // rule out a double click first, which is why the editor is polled for.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QTRY_VERIFY(hostEditor(*list) != nullptr);
    QLineEdit* const edit = hostEditor(*list);
    QTest::keyClicks(edit, QStringLiteral("client"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(hostEditor(*list) == nullptr);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("client"));
    const std::string saved = temp->file("while-arriving.pcap");
    asked.saveAnswers = {QString::fromStdString(saved)};
    child<QAction>(window, "MenuSauver")->trigger();
    // The save took both frames while one had no summary, and the check after it shows that the
    // load went on.
    QCOMPARE(readPcap(saved).size(), std::size_t{2});
    QVERIFY(summariesArriving(window));
    list->setFocus();

    // Both ids must be noted before the load is stopped. With the shell's id alone, allGone would
    // say nothing about the child.
    QTRY_COMPARE(dissectorPids().size(), std::size_t{2});
    if (byButton)
        QTest::mouseClick(window.loadStatus().cancelButton(), Qt::LeftButton);
    else
        QTest::keyClick(list, Qt::Key_Escape);
    // Escape and the button must take effect before they return, as nothing is waited for here.
    QVERIFY(!window.isLoading());
    QVERIFY(window.loadStatus().isHidden());
    QVERIFY(allGone(dissectorPids()));

    // The frame without summary is deleted with an empty one.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->model()->rowCount(), 1);
    const std::vector<std::string> lines = trace.lines();
    QVERIFY(std::find(lines.begin(), lines.end(),
                      "delete 1      1   0.500000 10.0.0.1 -> 10.0.0.2  TCP 60 first") !=
            lines.end());
    // A deletion line is the frame's number, two spaces and its summary, so an empty summary
    // leaves the two spaces at the end. The first frame's line keeps the dissector's own leading
    // spaces as well.
    QVERIFY(std::find(lines.begin(), lines.end(), "delete 2  ") != lines.end());
    QVERIFY(asked.errors.isEmpty());
}

// Each summary finds its frame by number while deletions, undos and redos move the frames: the
// grid shows every frame's own summary, a deleted frame's included once an undo brings it back,
// and each deletion writes the summaries its frames had then.
void TestMainWindows::deleteUndoAndRedoWhileSummariesArrive() {
    const QString A = QStringLiteral("10.0.0.1");
    const QString B = QStringLiteral("10.0.0.2");
    const QString C = QStringLiteral("10.0.0.3");
    // The last argument is the time in tenths of a second: 3 becomes 300,000 microseconds.
    const auto packet = [](const QString& from, const QString& to, std::uint32_t tenths) {
        return Record{
            tcpPacket(ip(from.toStdString().c_str()), 1000, ip(to.toStdString().c_str()), 80, 0), 0,
            1700000000, tenths * 100000};
    };
    QVERIFY(writePcap(smallCapture.toStdString(),
                      {packet(A, B, 0), packet(B, C, 1), packet(A, C, 2), packet(C, B, 3)}));
    const auto line = [](int number, const QString& from, const QString& to, const char* word) {
        return "    " + std::to_string(number) + "   0." + std::to_string(number - 1) + "00000 " +
               from.toStdString() + " -> " + to.toStdString() + "  TCP 60 " + word;
    };
    const std::vector<std::string> lines = {line(1, A, B, "first"), line(2, B, C, "second"),
                                            line(3, A, C, "third"), line(4, C, B, "fourth")};
    // The first line, then the rest once the file `go` stands, then nothing until stopped.
    const std::string directory = temp->file("stepping");
    std::filesystem::create_directory(directory);
    // The test creates this file when it wants the remaining lines, so their arrival is tied to a
    // step of the test and not to a delay.
    const std::string go = temp->file("go");
    const std::string pids = temp->file("pids");
    writeScript(directory,
                ("echo $$ >> '" + pids + "'\necho '" + lines[0] + "'\nwhile [ ! -e '" + go +
                 "' ]; do sleep 0.05; done\necho '" + lines[1] + "'\necho '" + lines[2] +
                 "'\necho '" + lines[3] + "'\nsleep 1000 &\necho $! >> '" + pids + "'\nwait\n")
                    .c_str());
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = directory + "/";
    const auto* grid = child<QTableView>(window, "StrGridCircle");
    auto* const remove = child<QAction>(window, "DeleteHosts");
    const auto select = [&window](const QString& address) {
        // Looked up anew each time, since a deletion or an undo changes which hosts the capture
        // holds.
        const vastrel::cHost* const host =
            window.currentCapture()->hosts().lookup(ip(address.toStdString().c_str()));
        // On failure this leaves the lambda alone, but the test is marked as failed and the null
        // pointer is not used.
        QVERIFY(host != nullptr);
        window.circleControl()->selectHost(host);
        window.updateFromCircle(host);
    };
    // The grid's frames, each as its number and the summary it shows.
    const auto shown = [grid] {
        QStringList rows;
        // Rows without a frame number are passed over, so that blank rows of the grid do not count
        // as frames.
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (!grid->model()->index(row, 0).data().toString().isEmpty())
                rows << grid->model()->index(row, 0).data().toString() + QLatin1Char(' ') +
                            grid->model()->index(row, 6).data().toString();
        return rows;
    };
    // The frames' deletion lines and the restorations.
    TraceCapture trace;
    const auto told = [&trace] {
        std::vector<std::string> kept;
        // Keeps a line whose character after "delete ", at index 7, is a digit, and so drops other
        // deletion lines. Index 7 is valid even if nothing follows, as a string then gives a null
        // character.
        for (const std::string& text : trace.lines())
            if ((text.starts_with("delete ") &&
                 std::isdigit(static_cast<unsigned char>(text[7]))) ||
                text.starts_with("restore host "))
                kept.push_back(text);
        return kept;
    };

    window.loadCapture(smallCapture);
    // The capture is null until its frames are on view, so that test has to come first in the
    // condition.
    QTRY_VERIFY_WITH_TIMEOUT(window.currentCapture() != nullptr &&
                                 !window.currentCapture()->frames().get(0)->summary().empty(),
                             60000);
    QVERIFY(summariesArriving(window));
    select(A);
    remove->trigger();
    QCOMPARE(window.currentCapture()->hosts().count(), std::size_t{2});
    QCOMPARE(told(), (std::vector<std::string>{"delete 1  " + lines[0], "delete 3  "}));

    std::ofstream(go).put('\n');
    // Frames 2 and 4 remain, so index 1 is frame 4. Its line is the last one printed, and once it
    // has arrived the summaries of frames 2 and 3 have too.
    QTRY_VERIFY_WITH_TIMEOUT(!window.currentCapture()->frames().get(1)->summary().empty(), 60000);
    QVERIFY(summariesArriving(window));
    select(B);
    // Finding frames by position would go wrong here: frame 2 is now at index 0 and would not get
    // the second line.
    QCOMPARE(shown(), (QStringList{"2 TCP 60 second", "4 TCP 60 fourth"}));

    child<QAction>(window, "MenuAnnuler")->trigger();
    select(A);
    // The summary of frame 3 came in while the frame was deleted, and must be there when undo
    // brings it back.
    QCOMPARE(shown(), (QStringList{"1 TCP 60 first", "3 TCP 60 third"}));
    child<QAction>(window, "MenuRetablir")->trigger();
    QCOMPARE(window.currentCapture()->hosts().count(), std::size_t{2});
    select(C);
    QCOMPARE(shown(), (QStringList{"2 TCP 60 second", "4 TCP 60 fourth"}));
    // The redo writes frame 3 with its summary, which the first deletion of the same frame could
    // not yet do.
    QCOMPARE(told(), (std::vector<std::string>{"delete 1  " + lines[0], "delete 3  ",
                                               "restore host 10.0.0.1", "delete 1  " + lines[0],
                                               "delete 3  " + lines[2]}));
    QVERIFY(summariesArriving(window));
    QVERIFY(asked.errors.isEmpty());
}

void TestMainWindows::closingWhileLoadingEndsTheDissector() {
    {
        // The inner block destroys the window while its load is running, so its destructor has to
        // end the dissector.
        TFormMainWindows window;
        useStallingDissector(window);
        window.loadCapture(smallCapture);
        // Waits for both ids, so that the check after the block covers the shell and its child.
        QTRY_COMPARE_WITH_TIMEOUT(dissectorPids().size(), std::size_t{2}, 60000);
        QVERIFY(window.isLoading());
    }
    QVERIFY(allGone(dissectorPids()));
}

// "Chargement arrêté." stays until another load starts, whether Escape or that load stopped
// the one running.
void TestMainWindows::stoppedLoadIsToldUntilTheNextLoad() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    useStallingDissector(window);
    QVERIFY(activated(window));
    auto* const list = child<QListView>(window, "HostsListBox");
    const QString stopped =
        QStringLiteral("Chargement arrêté : les résumés du dissecteur ont été interrompus.");

    window.loadCapture(smallCapture);
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 2, 60000);
    // Escape is sent to the list to show that the shortcut works from a control inside the window.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    QCOMPARE(window.statusBar()->currentMessage(), stopped);
    // Seen whole at the window's first size: the counts give it their room.
    const auto* const counts = child<QLabel>(window, "CaptureCounts");
    // The label with the counts gives way while the message is up; the width of the whole status
    // bar is then compared with that of the message.
    QTRY_VERIFY(!counts->isVisible());
    QVERIFY(window.statusBar()->width() >
            window.statusBar()->fontMetrics().horizontalAdvance(stopped));

    window.loadCapture(smallCapture);
    // Read straight after loadCapture, so the old message must go as the load starts and not when
    // it ends.
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 2, 60000);
    // This one runs to its end, stopping the stalled one on its way in.
    window.dissectorDirectory = silentDissector(*temp);
    window.loadCapture(smallCapture);
    QVERIFY(loadEnds(window));
    QVERIFY(window.currentCapture() != nullptr);
    // Stopping the second load must not leave its message behind, because another load took its
    // place.
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    QVERIFY(asked.errors.isEmpty());
}

void TestMainWindows::toolkitDialogsSpeakFrench_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("French system") << QLocale(QLocale::French, QLocale::France);
    // No toolkit texts exist for this language, so the French ones are expected instead of the
    // toolkit's built-in English.
    QTest::newRow("a language the toolkit has no texts for")
        << QLocale(QLocale::Swahili, QLocale::Kenya);
}

void TestMainWindows::toolkitDialogsSpeakFrench() {
    QFETCH(QLocale, locale);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The texts come with the Qt installation, so a machine that lacks the file skips the test.
    if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_fr.qm")))
        QSKIP(qPrintable(QStringLiteral("no toolkit translation in %1 (Debian package "
                                        "qt6-translations-l10n)")
                             .arg(folder)));
    const std::unique_ptr<QTranslator> translator = vastrel::toolkitTranslator(locale);
    QVERIFY(translator);
    QVERIFY(QCoreApplication::installTranslator(translator.get()));
    // The buttons take their texts when they are made, so the translator has to be installed
    // first.
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("Ouvrir"));
    QCoreApplication::removeTranslator(translator.get());

    // Neither the language's nor the French texts: nothing to install.
    QVERIFY(!vastrel::toolkitTranslator(locale, QString::fromStdString(temp->path())));
}

void TestMainWindows::dialogsStartInTheCapturesFolder() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = silentDissector(*temp);

    // With no capture loaded the dialog starts in the current folder. No answer is ready, so it is
    // cancelled and nothing loads.
    child<QAction>(window, "MenuCharger")->trigger();
    QCOMPARE(asked.openFolders, QStringList{QDir::currentPath()});

    window.loadCapture(smallCapture);
    QVERIFY(loadEnds(window));
    child<QAction>(window, "MenuCharger")->trigger();
    child<QAction>(window, "MenuSauver")->trigger();
    const QString folder = QFileInfo(smallCapture).absolutePath();
    // The last entry belongs to the dialog opened after the load; the first was recorded before
    // it.
    QCOMPARE(asked.openFolders.last(), folder);
    QCOMPARE(asked.saveFolders, QStringList{folder});
    // Only what is written is offered.
    QCOMPARE(asked.saveFilters, QStringList{vastrel::captureSaveFilter()});
}

void TestMainWindows::savedNameGetsThePcapExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "out"
                                  << "out.pcap";
    // The dot already typed is used, so the result has one dot and not two.
    QTest::newRow("a dot and nothing after") << "out."
                                             << "out.pcap";
    QTest::newRow(".cap kept") << "out.cap"
                               << "out.cap";
    QTest::newRow("another extension kept") << "out.bin"
                                            << "out.bin";
}

void TestMainWindows::savedNameGetsThePcapExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = silentDissector(*temp);
    window.loadCapture(smallCapture);
    QVERIFY(loadEnds(window));
    const QString folder = QString::fromStdString(temp->path()) + QLatin1Char('/');
    asked.saveAnswers = {folder + typed};

    child<QAction>(window, "MenuSauver")->trigger();
    QVERIFY2(asked.errors.isEmpty(), qPrintable(asked.errors.join('\n')));
    QVERIFY(QFileInfo(folder + written).isFile());
    // Lists all names that begin with "out", so a second file left under the name as typed would
    // show up.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("out*")}), QStringList{written});
}

void TestMainWindows::droppedFileOpens_data() {
    // Paths in the test's folder; "small.pcap" is a capture, "folder" a folder.
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("warning");
    QTest::newRow("one capture") << QStringList{"small.pcap"} << QString();
    // The same path twice is still refused: what counts is the number of items dropped, not that
    // of distinct files.
    QTest::newRow("two files") << QStringList{"small.pcap", "small.pcap"}
                               << "Déposez un seul fichier de capture à la fois.";
    QTest::newRow("a folder") << QStringList{"folder"}
                              << "folder est un dossier : déposez un fichier de capture.";
}

void TestMainWindows::droppedFileOpens() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, warning);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = silentDissector(*temp);
    QVERIFY(QDir(QString::fromStdString(temp->path())).mkdir(QStringLiteral("folder")));
    QList<QUrl> urls;
    for (const QString& name : dropped)
        urls << QUrl::fromLocalFile(QString::fromStdString(temp->file(name.toStdString())));
    QMimeData data;
    data.setUrls(urls);

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // Entering is accepted even for two files or a folder. Otherwise a real drag would never
    // deliver the drop, and the user would not be told what is wrong.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(drop.isAccepted());

    if (warning.isEmpty()) {
        // The load and the warning may come after sendEvent has returned, so both branches wait
        // for them.
        QVERIFY(QTest::qWaitFor([&window] { return window.currentCapture() != nullptr; }));
        QVERIFY(loadEnds(window));
        QCOMPARE(window.currentCapture()->frames().count(), std::size_t{1});
        QVERIFY(asked.warnings.isEmpty());
    } else {
        QVERIFY(QTest::qWaitFor([&asked] { return !asked.warnings.isEmpty(); }));
        // The message names the full path, which differs from run to run. Taking the test's folder
        // away leaves the name "folder" and the fixed text.
        QCOMPARE(asked.warnings.first().remove(QString::fromStdString(temp->path() + "/")),
                 warning);
        QVERIFY(!window.isLoading());
        QVERIFY(window.currentCapture() == nullptr);
    }
}

void TestMainWindows::statusBarCountsTheCapture() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.dissectorDirectory = silentDissector(*temp);
    const QLabel* const counts = child<QLabel>(window, "CaptureCounts");
    QVERIFY(counts->text().isEmpty());

    window.loadCapture(QString::fromStdString(sampleCapture()));
    QVERIFY(loadEnds(window));
    // Refers to the window's own capture. It stays valid through the deletion below, which changes
    // this capture without replacing it.
    const vastrel::cCapture& capture = *window.currentCapture();
    // Records not analysed are told before a save leaves them out, by kind in the tooltip as
    // the save's report does.
    const QString leftOut = QStringLiteral(" · 4 non analysés");
    // Reads the counts at each call, so it gives the right text after the deletion too. The
    // records left out stay at 4, as deleting a host does not touch them.
    const auto expected = [&capture, &leftOut] {
        return QStringLiteral("%1 trames · %2 hôtes · %3 paires d'hôtes")
                   .arg(capture.frames().count())
                   .arg(capture.hosts().count())
                   .arg(capture.connexions().count()) +
               leftOut;
    };
    // Compared with fixed numbers first, since a text built from the capture's own counts would
    // hide a capture that was counted wrongly.
    QCOMPARE(counts->text(), QStringLiteral("76 trames · 14 hôtes · 15 paires d'hôtes") + leftOut);
    QCOMPARE(counts->toolTip(),
             QStringLiteral("76 trames · 14 hôtes · 15 paires d'hôtes · 4 enregistrements non "
                            "analysés, qui ne seront pas enregistrés (ARP 2, IPv6 0, VLAN 0, "
                            "diffusion/multidiffusion 2, autres 0)"));

    // Whole at the window's first size.
    QVERIFY(activated(window));
    // The text must fit inside the label's margins, or its end would be cut off.
    QVERIFY(counts->fontMetrics().horizontalAdvance(counts->text()) <=
            counts->contentsRect().width());

    // A host deleted through the list and the Delete key.
    QListView* const list = child<QListView>(window, "HostsListBox");
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(capture.hosts().count() < 14);
    QCOMPARE(counts->text(), expected());
}

void TestMainWindows::loadProgressWritesFrenchNumbers_data() {
    QTest::addColumn<TLoadStage>("stage");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    // Sizes are shown in millions of bytes with one decimal, so 12,345,678 reads 12,3 and
    // 77,827,212 reads 77,8. Frames are written in full.
    QTest::addColumn<QString>("text");
    // Grouped with narrow no-break spaces, a decimal comma: as the counts beside it.
    QTest::newRow("reading") << TLoadStage::reading << qint64{12'345'678} << qint64{77'827'212}
                             << QStringLiteral("Lecture de la capture : 12,3 Mo sur 77,8 Mo");
    QTest::newRow("indexing") << TLoadStage::indexing << qint64{65'018} << qint64{1'000'000}
                              << QStringLiteral(
                                     "Indexation : 65\u202f018 trames sur 1\u202f000\u202f000");
    QTest::newRow("summarising") << TLoadStage::summarising << qint64{999} << qint64{1'000}
                                 << QStringLiteral(
                                        "Résumés du dissecteur : 999 trames sur 1\u202f000");
}

void TestMainWindows::loadProgressWritesFrenchNumbers() {
    QFETCH(TLoadStage, stage);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    // The system's locale has no say: the texts around the numbers are French.
    const QLocale before;
    // American English would give 12.3 and 65,018, so a number formatted with the default locale
    // would make the comparison fail.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TLoadStatus status;
    status.showStage(stage, total);
    status.showProgress(done, total);
    // The default locale belongs to the whole process and is put back for later tests. This comes
    // before the comparison, because a failed QCOMPARE returns at once.
    QLocale::setDefault(before);
    QCOMPARE(status.text(), text);
}

// Supplies main(), which creates the application object and runs the slots. The include after it
// brings in the meta-object code, needed here because the Q_OBJECT class is declared in a source
// file.
QTEST_MAIN(TestMainWindows)
#include "test_uMainWindows.moc"
