#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <string>

using vastrel::TFormMainWindows;
using namespace vastrel::test;

namespace {

template <typename T> T* child(const QObject& parent, const char* name) {
    return parent.findChild<T*>(QLatin1String(name));
}

// What the window asked the user, and the answers it got.
struct cAsked {
    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList openTitles;
    int saveDialogs = 0;
    int informations = 0;
    QStringList errors;
    QStringList warnings;
};

// Answers the window's dialogs from the lists in `asked`; a list that runs out cancels.
void answerDialogs(vastrel::TDialogs& dialogs, cAsked& asked) {
    dialogs.openFile = [&asked](const QString& title, const QString&) {
        asked.openTitles << title;
        return asked.openAnswers.isEmpty() ? QString() : asked.openAnswers.takeFirst();
    };
    dialogs.saveFile = [&asked](const QString&) {
        ++asked.saveDialogs;
        return asked.saveAnswers.isEmpty() ? QString() : asked.saveAnswers.takeFirst();
    };
    dialogs.information = [&asked](const QString& caption, const QString& text) {
        QCOMPARE(caption, QStringLiteral("Wireshark introuvable"));
        QCOMPARE(text, QStringLiteral(
                           "Veuillez sélectionner un fichier exécutable du répertoire Wireshark"));
        ++asked.informations;
    };
    dialogs.error = [&asked](const QString& text) { asked.errors << text; };
    dialogs.warning = [&asked](const QString& text) { asked.warnings << text; };
}

// A stand-in dissector: a shell script that prints the text.
void writeDissector(const std::string& directory, const char* output) {
    QFile script(QString::fromStdString(directory + "/tshark"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho '");
    script.write(output);
    script.write("'\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
}

// Counts the keys the window previews.
class TCountingWindow : public TFormMainWindows {
public:
    int previewed = 0;
    int lastKey = 0;
    void FormKeyDown(int key, Qt::KeyboardModifiers) override {
        ++previewed;
        lastKey = key;
    }
};

} // namespace

class TestMainWindows : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formComponents_data();
    void formComponents();
    void formSettings();
    void gridColumns_data();
    void gridColumns();
    void circleControlAfterCreate();
    void resizeKeepsEdgesAndPlacesGrid();

    void loadReplacesEarlierCapture();
    void cancelledDialogsChangeNothing();
    void saveWithoutCaptureDoesNothing();
    void exportWritesTheCircle();
    void saveSetsCaption_data();
    void saveSetsCaption();
    void failingDissectorLeavesNoCapture_data();
    void failingDissectorLeavesNoCapture();

    void locateDissector_data();
    void locateDissector();
    void cancelledStartEndsWithExitCode1();
    void versionNeedsNoDisplay();

    void keysArePreviewedOnceAndPassedOn();

private:
    std::unique_ptr<TempDir> temp;
    QString smallCapture;
};

void TestMainWindows::init() {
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
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("page control") << "MainPageControl"
                                  << "QTabWidget"
                                  << "centralwidget" << QRect(8, 0, 779, 424);
    QTest::newRow("filter box") << "FilterHosts"
                                << "QLineEdit"
                                << "TabSheetCircle" << QRect(4, 8, 100, 22);
    QTest::newRow("host list") << "HostsListBox"
                               << "QListWidget"
                               << "TabSheetCircle" << QRect(4, 34, 100, 334);
    QTest::newRow("edit box") << "EditHost"
                              << "QLineEdit"
                              << "TabSheetCircle" << QRect(12, 336, 80, 16);
    QTest::newRow("tree") << "TreeCapture"
                          << "QTreeView"
                          << "Treeview" << QRect(4, 2, 472, 392);
    QTest::newRow("grid") << "StrGridCircle"
                          << "QTableWidget"
                          << "centralwidget" << QRect(8, 432, 779, 145);
    QTest::newRow("scroll bar") << "ScrollStrCircle"
                                << "QScrollBar"
                                << "centralwidget" << QRect(592, 432, 17, 136);
}

void TestMainWindows::formComponents() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    const TFormMainWindows window;
    const auto* widget = window.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);
}

void TestMainWindows::formSettings() {
    const TFormMainWindows window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel"));
    QCOMPARE(window.geometry(), QRect(388, 95, 798, 602));

    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("MainMenu1"));
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    const auto* file = child<QMenu>(window, "MenuFichier");
    QCOMPARE(menus.first()->menu(), file);
    QCOMPARE(file->title(), QStringLiteral("Fichier"));
    const QList<QAction*> items = file->actions();
    QCOMPARE(items.size(), 4);
    const char* const names[] = {"MenuCharger", "MenuSauver", "MenuExporter", "MenuQuitter"};
    const char* const captions[] = {"Charger", "Sauvegarder", "Exporter l'image...", "Quitter"};
    const QKeySequence shortcuts[] = {
        QKeySequence(QStringLiteral("Ctrl+O")), QKeySequence(QStringLiteral("Ctrl+S")),
        QKeySequence(QStringLiteral("Ctrl+E")), QKeySequence(QStringLiteral("Ctrl+Q"))};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(items[i]->objectName(), QLatin1String(names[i]));
        QCOMPARE(items[i]->text(), QString::fromUtf8(captions[i]));
        QCOMPARE(items[i]->shortcut(), shortcuts[i]);
    }

    const auto* pages = child<QTabWidget>(window, "MainPageControl");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(pages->widget(0), child<QWidget>(window, "TabSheetCircle"));
    QCOMPARE(pages->tabText(0), QStringLiteral("Cercle"));
    QCOMPARE(pages->widget(1), child<QWidget>(window, "Treeview"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Treeview"));

    const auto* edit = child<QLineEdit>(window, "EditHost");
    QVERIFY(edit->isHidden());
    QCOMPARE(edit->text(), QStringLiteral("EditHost"));

    // A fixed title row over 8 data rows of 15 pixels.
    const auto* grid = child<QTableWidget>(window, "StrGridCircle");
    QCOMPARE(grid->columnCount(), 7);
    QCOMPARE(grid->rowCount(), 8);
    QVERIFY(grid->verticalHeader()->isHidden());
    for (int row = 0; row < grid->rowCount(); ++row)
        QCOMPARE(grid->rowHeight(row), 15);
    QCOMPARE(grid->font().family(), QStringLiteral("Arial"));
    QCOMPARE(grid->font().pixelSize(), 12);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

    const auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    QCOMPARE(scroll->orientation(), Qt::Vertical);
    QVERIFY(!scroll->isEnabled());
    QCOMPARE(scroll->pageStep(), 0);
}

void TestMainWindows::gridColumns_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    // The widest text a cell of the column shows.
    QTest::addColumn<QString>("widest");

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
    const auto* grid = child<QTableWidget>(window, "StrGridCircle");
    QCOMPARE(grid->horizontalHeaderItem(column)->text(), title);
    // Wide enough for its title and its widest cell with their margins, and no wider.
    const int needed =
        std::max(QFontMetrics(grid->font()).horizontalAdvance(widest),
                 QFontMetrics(grid->horizontalHeader()->font()).horizontalAdvance(title));
    QVERIFY(grid->columnWidth(column) >= needed + 8);
    QVERIFY(grid->columnWidth(column) <= needed + 16);
    QCOMPARE(grid->horizontalHeaderItem(6)->text(), QStringLiteral("Décodage"));
}

void TestMainWindows::circleControlAfterCreate() {
    const TFormMainWindows window;
    const vastrel::TCircleDrawingControl* circle = window.circleControl();
    QVERIFY(circle != nullptr);
    QCOMPARE(circle->parentWidget(), child<QWidget>(window, "TabSheetCircle"));
    QCOMPARE(circle->geometry(), QRect(110, 10, 788, 582));
    QVERIFY(circle->capture() == nullptr);
    QVERIFY(circle->onHostSelected);
    QVERIFY(window.currentCapture() == nullptr);
    QVERIFY(window.shownFrames().empty());
}

void TestMainWindows::resizeKeepsEdgesAndPlacesGrid() {
    TFormMainWindows window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto* pages = child<QTabWidget>(window, "MainPageControl");
    const auto* grid = child<QTableWidget>(window, "StrGridCircle");
    const auto* scroll = child<QScrollBar>(window, "ScrollStrCircle");
    const QWidget* circle = window.circleControl();
    const QWidget* client = window.centralWidget();

    const auto* tree = child<QWidget>(window, "TreeCapture");
    const auto* list = child<QWidget>(window, "HostsListBox");

    // Growing, then shrinking: every step keeps the page control's distances to the four edges
    // of the client area as the form has them (8, 0, 11 and 158).
    for (const QSize size : {QSize(1000, 700), QSize(1400, 900), QSize(798, 602)}) {
        window.resize(size);
        QTRY_COMPARE(window.size(), size);
        QCOMPARE(client->size().width(), size.width());

        QCOMPARE(pages->geometry(), QRect(8, 0, client->width() - 8 - 11, client->height() - 158));
        QCOMPARE(circle->geometry(), QRect(110, 10, pages->width() - 110, pages->height() - 20));
        // The grid ends just left of the scroll bar, in the same resize.
        QCOMPARE(grid->geometry(), QRect(8, pages->height() + 5, scroll->x() - 8 - 4, 145));
        QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(scroll->geometry(), QRect(size.width() - 17 - 2, grid->y(), 17, grid->height()));
        int fixedColumns = 0;
        for (int column = 0; column <= 5; ++column)
            fixedColumns += grid->columnWidth(column);
        QCOMPARE(grid->columnWidth(6), grid->width() - fixedColumns - 5);
        // The tree fills its tab; the host list reaches down to the bottom of its own.
        QCOMPARE(tree->geometry(), tree->parentWidget()->rect().adjusted(4, 2, -4, -2));
        QCOMPARE(list->geometry().bottom(), list->parentWidget()->height() - 9);
    }
}

void TestMainWindows::loadReplacesEarlierCapture() {
    if (!QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("tshark is not installed");
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    const QString first = QString::fromStdString(sampleCapture());
    const QString second = smallCapture;
    asked.openAnswers = {first, second};

    child<QAction>(window, "MenuCharger")->trigger();
    QVERIFY(window.currentCapture() != nullptr);
    QCOMPARE(window.currentCapture()->fileName(), first.toStdString());
    QCOMPARE(window.currentCapture()->hosts().count(), std::size_t{14});
    QVERIFY(!window.currentCapture()->frames().get(0)->summary.empty());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel : ") + first);

    child<QAction>(window, "MenuCharger")->trigger();
    const vastrel::cCapture* replaced = window.currentCapture();
    QVERIFY(replaced != nullptr);
    QCOMPARE(replaced->fileName(), second.toStdString());
    QCOMPARE(replaced->hosts().count(), std::size_t{2});
    QCOMPARE(window.circleControl()->capture(), replaced);
    QVERIFY(window.shownFrames().empty());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel : ") + second);
    QVERIFY(asked.errors.isEmpty());
}

void TestMainWindows::cancelledDialogsChangeNothing() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.loadCapture(smallCapture);
    const vastrel::cCapture* loaded = window.currentCapture();
    QVERIFY(loaded != nullptr);
    const QString caption = window.windowTitle();

    child<QAction>(window, "MenuCharger")->trigger();
    child<QAction>(window, "MenuSauver")->trigger();
    QCOMPARE(asked.openTitles.size(), 1);
    QCOMPARE(asked.saveDialogs, 1);
    QCOMPARE(window.currentCapture(), loaded);
    QCOMPARE(window.circleControl()->capture(), loaded);
    QCOMPARE(loaded->fileName(), smallCapture.toStdString());
    QCOMPARE(window.windowTitle(), caption);
}

void TestMainWindows::saveWithoutCaptureDoesNothing() {
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    asked.saveAnswers = {QString::fromStdString(temp->file("out.pcap"))};

    child<QAction>(window, "MenuSauver")->trigger();
    window.saveCapture(QString::fromStdString(temp->file("out.pcap")));
    QCOMPARE(asked.saveDialogs, 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel"));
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
    asked.saveAnswers = {png, svg, nowhere};
    for (int i = 0; i < 3; ++i)
        child<QAction>(window, "MenuExporter")->trigger();

    const QImage image(png + QStringLiteral(".png"));
    QCOMPARE(image.size(), window.circleControl()->size());
    // The host at the left end of the ellipse: a white circle with a black outline.
    const vastrel::cGraphHost* left = window.circleControl()->graphHosts().get(0);
    QCOMPARE(image.pixelColor(left->box().left, left->y() + 1), QColor(Qt::black));
    QCOMPARE(image.pixelColor(left->x() + 2, left->y() + 2), QColor(Qt::white));
    QFile written(svg);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("<svg"));
    QCOMPARE(asked.errors.size(), 1);
    QVERIFY2(asked.errors.first().contains(nowhere), qPrintable(asked.errors.first()));
    // Nothing without a capture but an empty ring; cancelling writes nothing.
    asked.errors.clear();
    child<QAction>(window, "MenuExporter")->trigger();
    QVERIFY(asked.errors.isEmpty());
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
    }
    window.loadCapture(loaded);
    const QString loadedCaption = window.windowTitle();
    asked.errors.clear();
    const QString target = writable ? QString::fromStdString(temp->file("saved.pcap"))
                                    : QString::fromStdString(temp->file("missing/saved.pcap"));
    asked.saveAnswers = {target};

    child<QAction>(window, "MenuSauver")->trigger();
    if (reason.isEmpty()) {
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel : ") + target);
        QCOMPARE(window.currentCapture()->fileName(), target.toStdString());
        QVERIFY(asked.errors.isEmpty());
    } else {
        // A failed save says where and why, and the window still names the loaded file.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(window.windowTitle(), loadedCaption);
        QCOMPARE(window.currentCapture()->fileName(), loaded.toStdString());
        QCOMPARE(asked.errors.size(), 1);
        QVERIFY2(asked.errors.first().contains(target), qPrintable(asked.errors.first()));
        QVERIFY2(asked.errors.first().contains(reason), qPrintable(asked.errors.first()));
    }
}

void TestMainWindows::failingDissectorLeavesNoCapture_data() {
    QTest::addColumn<QString>("dissectorOutput");
    QTest::newRow("line without a number") << "no frame here";
    QTest::newRow("missing program") << QString();
}

void TestMainWindows::failingDissectorLeavesNoCapture() {
    QFETCH(QString, dissectorOutput);
    TFormMainWindows window;
    cAsked asked;
    answerDialogs(window.dialogs, asked);
    window.loadCapture(smallCapture);
    QVERIFY(window.currentCapture() != nullptr);
    QVERIFY(asked.errors.isEmpty());

    const std::string directory = temp->file("dissector");
    std::filesystem::create_directory(directory);
    if (!dissectorOutput.isEmpty())
        writeDissector(directory, dissectorOutput.toUtf8().constData());
    window.dissectorDirectory = directory + "/";

    window.loadCapture(smallCapture);
    QCOMPARE(asked.errors.size(), 1);
    QVERIFY(!asked.errors.first().isEmpty());
    QVERIFY(window.currentCapture() == nullptr);
    QVERIFY(window.circleControl()->capture() == nullptr);
    QVERIFY(window.shownFrames().empty());
    QCOMPARE(child<QListWidget>(window, "HostsListBox")->count(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vastrel"));
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // Saving now has no capture to write.
    asked.saveAnswers = {QString::fromStdString(temp->file("out.pcap"))};
    child<QAction>(window, "MenuSauver")->trigger();
    QCOMPARE(asked.saveDialogs, 0);
}

void TestMainWindows::locateDissector_data() {
    // Folders: "with" holds a dissector, "without" does not; "-" cancels the open dialog.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("asks");
    QTest::addColumn<QString>("directory");

    QTest::newRow("present: no dialog") << "with" << QStringList() << true << 0 << "with/";
    QTest::newRow("chosen in another folder")
        << "without" << QStringList{"with/readme.txt"} << true << 1 << "with/";
    QTest::newRow("asked again until found")
        << "without" << QStringList{"without/notes.txt", "with/tshark"} << true << 2 << "with/";
    QTest::newRow("cancelled") << "without" << QStringList{"-"} << false << 1 << "without/";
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
    writeDissector(temp->file("with"), "1 0.000000 10.0.0.1 -> 10.0.0.2 TCP");

    cAsked asked;
    vastrel::TDialogs dialogs;
    answerDialogs(dialogs, asked);
    for (const QString& answer : answers)
        asked.openAnswers << (answer == QLatin1String("-")          ? QString()
                              : answer.startsWith(QLatin1Char('/')) ? answer
                                                                    : root + answer);
    std::string dissectorDirectory = (root + start + QLatin1Char('/')).toStdString();

    QCOMPARE(vastrel::locateDissector(dialogs, dissectorDirectory), located);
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
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(temp->path()));
    program.setProcessEnvironment(environment);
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
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VASTREL_BINARY), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("vastrel " VASTREL_VERSION_TEXT "\n"));
}

void TestMainWindows::keysArePreviewedOnceAndPassedOn() {
    TCountingWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A key the focused list does not take travels up to the window: still one preview.
    auto* list = child<QListWidget>(window, "HostsListBox");
    list->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_F5);
    QCOMPARE(window.previewed, 1);
    QCOMPARE(window.lastKey, int(Qt::Key_F5));

    // The previewed key still reaches the focused control.
    auto* edit = child<QLineEdit>(window, "EditHost");
    edit->show();
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(window.previewed, 4);
    QCOMPARE(window.lastKey, int(Qt::Key_Delete));
    QCOMPARE(edit->text(), QStringLiteral("ditHost"));
}

QTEST_MAIN(TestMainWindows)
#include "test_uMainWindows.moc"
