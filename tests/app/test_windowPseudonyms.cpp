// Pseudonymising in the window as a user does it: the Edition menu's commands and the key's
// dialogs, what the host list, the circle, the tree and the grid show, undo and redo, and the
// saved capture against the command line's.
#include "app/uMainWindows.h"
#include "app/uRemnantsDialog.h"
#include "app/uShownAddresses.h"
#include "capture/uCapture.h"
#include "capture/uPseudonymFiles.h"
#include "capture/uPseudonyms.h"
#include "circle/UCircleDrawing.h"
#include "circle/uGraphHost.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"
#include "support/WidgetChildren.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QListView>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <variant>

using namespace vastrel;
using namespace vastrel::test;

namespace {

// Named addresses shared by the records and the checks. The resolver appears only as the sender of
// the DNS response, so that response is the one frame it has.
const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 resolver = ip("10.0.0.53");

QString text(ipv4 address) {
    return QString::fromStdString(addressToText(address));
}

// The length comes from the view, not from a terminating zero, so bytes of value zero would be
// kept.
Bytes bytesOf(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

// A DNS response naming A and B in its answers.
Bytes dnsAnswer() {
    Bytes m;
    // DNS writes its 16-bit fields high byte first: 0x8180 is pushed as 0x81, then 0x80.
    const auto put16 = [&m](std::uint16_t value) {
        m.push_back(static_cast<std::uint8_t>(value >> 8));
        m.push_back(static_cast<std::uint8_t>(value));
    };
    // The 12-byte header: an identifier, the flags of a response, then the counts, with one
    // question, two answers and nothing in the last two sections.
    for (const std::uint16_t field : {0x1234, 0x8180, 1, 2, 0, 0})
        put16(field);
    // The name is a run of length-prefixed labels closed by a zero byte: 1 + 3 + 1 + 7 + 1 = 13.
    // The length is given because the view would otherwise stop before that zero. The literal is
    // split because the "e" of "example" is a hexadecimal digit and would be read into the escape
    // \x07.
    const std::string_view name("\x03www\x07"
                                "example\x00",
                                13);
    m.insert(m.end(), name.begin(), name.end());
    put16(1);
    put16(1);
    for (const ipv4 address : {A, B}) {
        // A compression pointer in place of the name: it refers to offset 12, where the question's
        // name starts just after the header.
        m.insert(m.end(), {0xC0, 12});
        // Type A, class IN, a lifetime of 60 seconds written as two halves, and a data length of 4
        // bytes.
        for (const std::uint16_t field : {1, 1, 0, 60, 4})
            put16(field);
        put16(static_cast<std::uint16_t>(address >> 16));
        put16(static_cast<std::uint16_t>(address));
    }
    return m;
}

// A talks to B and C; C's original address also travels as text, which no rewriting reaches.
std::vector<Record> records() {
    // The first record runs from A to B, which the grid checks rely on when they read row 0. The
    // last one carries C's address inside an HTTP header, the remnant that the dialog after saving
    // must report.
    std::vector<Record> records = {
        {tcpPacket(A, 40000, B, 80, 100)},
        {tcpPacket(B, 80, A, 40000, 300)},
        {udpPacket(resolver, 53, C, 33333, dnsAnswer())},
        {tcpPacket(A, 40001, C, 443, 50)},
        {tcpPacket(C, 40002, B, 80, bytesOf("GET / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.3\r\n"))},
    };
    // Each record is moved on by its index, 0 to 4 seconds, so the times rise in the order of the
    // list.
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].seconds += static_cast<std::uint32_t>(i);
    return records;
}

// A window whose dialogs are answered from lists (a list that runs out cancels), shown and
// active, with a dissector that writes nothing unless the real one is asked for.
struct cPseudonymWindow {
    // Passing true leaves dissectorDirectory as the window sets it, for the test that needs real
    // summaries. Otherwise an empty script stands in, and the grid does not depend on an installed
    // tshark.
    cPseudonymWindow(const TempDir& temp, bool realDissector = false) {
        if (!realDissector) {
            const std::string directory = temp.file("silent");
            std::filesystem::create_directory(directory);
            // The temporary stream is closed at the end of this statement, so the script is
            // complete before it is made executable.
            std::ofstream(directory + "/tshark") << "#!/bin/sh\nexit 0\n";
            std::filesystem::permissions(directory + "/tshark", std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
            window.dissectorDirectory = directory + "/";
        }
        // The list is taken by reference, so that each answer is used up when given.
        const auto next = [](QStringList& answers) {
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        window.dialogs.openFile = [this, next](const QString&, const QString&, const QString&) {
            return next(openAnswers);
        };
        window.dialogs.saveFile = [this, next](const QString&, const QString&, const QString&) {
            return next(saveAnswers);
        };
        window.dialogs.folder = [this, next](const QString&, const QString&) {
            return next(folderAnswers);
        };
        // The question is counted even when it is answered with cancel. Tests use the count to
        // tell a remembered key from one asked for again.
        window.dialogs.keySource = [this](const QString&) {
            ++keyAsked;
            return keyAnswers.isEmpty() ? TKeyAnswer::cancel : keyAnswers.takeFirst();
        };
        window.dialogs.information = [this](const QString&, const QString& text) {
            informations << text;
        };
        window.dialogs.error = [this](const QString& text) { errors << text; };
        window.dialogs.warning = [this](const QString& text) { warnings << text; };
        window.dialogs.unsaved = [this](const QString& text) {
            unsavedAsked << text;
            return TUnsavedAnswer::discard;
        };
        window.show();
        window.activateWindow();
        active = QTest::qWaitForWindowActive(&window);
    }

    // Loads directly, without the open dialog, so openAnswers is left for the questions about key
    // files.
    bool open(const std::string& path) {
        window.loadCapture(QString::fromStdString(path));
        return QTest::qWaitFor([this] { return !window.isLoading(); }, 60000) &&
               window.currentCapture() != nullptr;
    }

    QListView* hosts() const { return child<QListView>(window, "HostsListBox"); }
    // A pseudonymised host shows its pseudonym and keeps its address in the tooltip. Looking at
    // both finds a host by its original address before and after the change, and by its pseudonym
    // too. With no match the index is invalid, and the texts read from it are empty.
    QModelIndex rowOf(ipv4 address) const {
        const QAbstractItemModel& model = *hosts()->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            if (model.data(index).toString() == text(address) ||
                model.data(index, Qt::ToolTipRole).toString() == text(address))
                return index;
        }
        return {};
    }
    // What the list shows for the host, and its tooltip.
    QString shownName(ipv4 address) const { return rowOf(address).data().toString(); }
    QString listTip(ipv4 address) const { return rowOf(address).data(Qt::ToolTipRole).toString(); }
    void select(ipv4 address) const {
        QTest::mouseClick(hosts()->viewport(), Qt::LeftButton, {},
                          hosts()->visualRect(rowOf(address)).center());
    }
    // QAction::trigger() does nothing on a disabled action, so a command only runs here if the
    // window has enabled it.
    void trigger(const char* action) const { child<QAction>(window, action)->trigger(); }
    QString caption() const {
        QString title = window.windowTitle();
        return title.replace(QStringLiteral("[*]"),
                             window.isWindowModified() ? QStringLiteral("*") : QString());
    }
    // The circle's tooltip over the host.
    QString circleTip(ipv4 address) const {
        // The tooltip event is sent by hand at the host's position, which avoids waiting for the
        // mouse to rest there. The result is empty if the circle does not hold the host or shows
        // no tooltip.
        TCircleDrawingControl* const circle = window.circleControl();
        const cGraphHost* const host = circle->graphHosts().lookup(address);
        if (host == nullptr)
            return {};
        const QPoint point(host->x(), host->y());
        QHelpEvent help(QEvent::ToolTip, point, circle->mapToGlobal(point));
        QApplication::sendEvent(circle, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // The texts of the grid's row and of the tree's top nodes, with their tooltips.
    QStringList gridRow(int row, int role = Qt::DisplayRole) const {
        const QAbstractItemModel& model = *child<QTableView>(window, "StrGridCircle")->model();
        QStringList texts;
        for (int column = 0; column < model.columnCount(); ++column)
            texts << model.data(model.index(row, column), role).toString();
        return texts;
    }
    QStringList treeTexts(int role = Qt::DisplayRole) const {
        const QAbstractItemModel& model = *child<QTreeView>(window, "TreeCapture")->model();
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.data(model.index(row, 0), role).toString();
        return texts;
    }

    TFormMainWindows window;
    bool active = false;
    QStringList openAnswers, saveAnswers, folderAnswers;
    QList<TKeyAnswer> keyAnswers;
    int keyAsked = 0;
    QStringList informations, errors, warnings, unsavedAsked;
};

// Reading yields either a key file or a reason as text. A failure gives a default key here,
// because QVERIFY cannot be used in a function that returns a value.
cPseudonymKey keyIn(const std::string& path) {
    const auto read = readKeyFile(path);
    return std::holds_alternative<cKeyFile>(read) ? std::get<cKeyFile>(read).key : cPseudonymKey{};
}

} // namespace

class TestWindowPseudonyms : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shownTextReplacesChosenAddresses_data();
    void shownTextReplacesChosenAddresses();
    void pseudonymsShowInEveryViewAndUndo();
    void badKeyFilesAreRefused_data();
    void badKeyFilesAreRefused();
    void saveIsTheCommandLines_data();
    void saveIsTheCommandLines();
    void summariesShowPseudonyms();

private:
    std::unique_ptr<TempDir> temp;
    std::string capture;
    std::string hexKey;
};

void TestWindowPseudonyms::init() {
    temp = std::make_unique<TempDir>();
    capture = temp->file("in.pcap");
    QVERIFY(writePcap(capture, records()));
    hexKey = temp->file("site.key");
    // The key in its text form: 64 hexadecimal digits for 32 bytes, then a newline. The key that
    // the window makes for itself is checked elsewhere as 32 raw bytes.
    std::ofstream(hexKey) << "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
}

void TestWindowPseudonyms::cleanup() {
    temp.reset();
}

void TestWindowPseudonyms::shownTextReplacesChosenAddresses_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    // {A} stands for A's pseudonym, {rA} for it written last byte first.
    QTest::newRow("answers") << "A 10.0.0.1 A 10.0.0.2"
                             << "A {A} A 10.0.0.2";
    // A colon, or a full stop with no digit after it, ends an address, so both are replaced and
    // the punctuation stays.
    QTest::newRow("with port") << "10.0.0.1:80 → 10.0.0.1."
                               << "{A}:80 → {A}.";
    QTest::newRow("run into digits") << "110.0.0.1 10.0.0.12 10.0.0.1.5 10.0.0.1"
                                     << "110.0.0.1 10.0.0.12 10.0.0.1.5 {A}";
    // Reverse DNS names write the address last byte first, so A appears as 1.0.0.10. The suffix
    // counts in capitals as well and keeps its case.
    QTest::newRow("reverse name") << "PTR 1.0.0.10.in-addr.arpa, 1.0.0.10.IN-ADDR.ARPA"
                                  << "PTR {rA}.in-addr.arpa, {rA}.IN-ADDR.ARPA";
    QTest::newRow("not an address") << "1.2.3 256.0.0.1 1234.0.0.1"
                                    << "1.2.3 256.0.0.1 1234.0.0.1";
}

void TestWindowPseudonyms::shownTextReplacesChosenAddresses() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    const cPseudonymKey key = keyIn(hexKey);
    cAddressPseudonyms pseudonyms(key);
    const ipv4 p = pseudonyms.pseudonym(A);
    // Swaps the four bytes end for end. For 0x0A000001 the outer bytes change places and the inner
    // ones are zero, giving 0x0100000A, that is 1.0.0.10.
    const ipv4 reversed = (p >> 24) | ((p >> 8) & 0xff00) | ((p << 8) & 0xff0000) | (p << 24);
    expected.replace(QStringLiteral("{A}"), text(p))
        .replace(QStringLiteral("{rA}"), text(reversed));

    cShownAddresses addresses;
    // Before a key and a choice are set, the text must come back unchanged.
    QCOMPARE(QString::fromStdString(addresses.shownText(shown.toStdString())), shown);
    addresses.setKey(key);
    addresses.setChoice({false, {A}});
    QCOMPARE(QString::fromStdString(addresses.shownText(shown.toStdString())), expected);
}

// One host pseudonymised through the menu, with a key made for it: its pseudonym in the list,
// the circle, the tree and the grid, its address in their tooltips; undo and redo; a rename
// of it; then every host, without asking for the key again.
void TestWindowPseudonyms::pseudonymsShowInEveryViewAndUndo() {
    cPseudonymWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(capture));
    // No host is selected yet, so the command for a single host has nothing to act on.
    QVERIFY(!child<QAction>(shown.window, "MenuPseudonymiser")->isEnabled());
    const QString keys = QString::fromStdString(temp->file("keys"));
    QVERIFY(QDir().mkpath(keys));
    shown.select(B);
    // The answers are laid out before the command runs, since the dialogs are asked while it is
    // being triggered.
    shown.keyAnswers = {TKeyAnswer::make};
    shown.folderAnswers = {keys};
    shown.trigger("MenuPseudonymiser");
    QVERIFY2(shown.errors.isEmpty(), qPrintable(shown.errors.join('\n')));

    // The key made as the command line makes it, and said so.
    const std::string keyPath = keys.toStdString() + "/pseudonymes.key";
    struct stat status {};
    QCOMPARE(::stat(keyPath.c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner alone read
    // and write the key.
    QCOMPARE(status.st_mode & 0777, 0600u);
    QCOMPARE(status.st_size, 32);
    QCOMPARE(shown.informations.size(), 1);
    QVERIFY(shown.informations.first().contains(QString::fromStdString(keyPath)));
    // The expected pseudonyms are worked out again from the key file on disk, so the checks also
    // prove that the window used the key it wrote.
    cAddressPseudonyms pseudonyms(keyIn(keyPath));
    const QString pB = text(pseudonyms.pseudonym(B));
    const QString pA = text(pseudonyms.pseudonym(A));

    // A failed check inside this lambda ends the lambda, not the test function, though Qt Test
    // still records the failure.
    const auto showsOriginals = [&] {
        QCOMPARE(shown.shownName(B), text(B));
        QCOMPARE(shown.listTip(B), QString());
        QVERIFY(
            shown.circleTip(B).startsWith(QStringLiteral("Adresse : 10.0.0.2\nNom : 10.0.0.2\n")));
        // Selecting A puts its frames in the grid. Row 0 is then the frame from A to B, and
        // columns 1 and 2 hold its two addresses.
        shown.select(A);
        QCOMPARE(shown.gridRow(0).mid(1, 2), (QStringList{text(A), text(B)}));
        QVERIFY(shown.treeTexts().join(' ').contains(text(B)));
        QCOMPARE(shown.caption(),
                 QStringLiteral("Vastrel : %1").arg(QString::fromStdString(capture)));
    };
    const auto showsPseudonymOfB = [&] {
        QCOMPARE(shown.shownName(B), pB);
        QCOMPARE(shown.listTip(B), text(B));
        QCOMPARE(shown.shownName(A), text(A));
        QVERIFY2(
            shown.circleTip(B).startsWith(QStringLiteral("Adresse : 10.0.0.2\nNom : %1\n").arg(pB)),
            qPrintable(shown.circleTip(B)));
        shown.select(A);
        QCOMPARE(shown.gridRow(0).mid(1, 2), (QStringList{text(A), pB}));
        // A is shown under its own address and needs no tooltip; B's tooltip gives the address
        // behind the pseudonym.
        QCOMPARE(shown.gridRow(0, Qt::ToolTipRole).mid(1, 2), (QStringList{QString(), text(B)}));
        const QString tree = shown.treeTexts().join(' ');
        // The original must be absent as well as the pseudonym present, so that no node of the
        // tree's top level still shows B's address.
        QVERIFY2(tree.contains(pB) && !tree.contains(text(B)), qPrintable(tree));
        QVERIFY(shown.treeTexts(Qt::ToolTipRole).join(' ').contains(text(B)));
        QCOMPARE(shown.caption(),
                 QStringLiteral("Vastrel : %1*").arg(QString::fromStdString(capture)));
    };
    showsPseudonymOfB();
    auto* const undo = child<QAction>(shown.window, "MenuAnnuler");
    QCOMPARE(undo->text(), QStringLiteral("&Annuler la pseudonymisation de 10.0.0.2"));
    QTest::keyClick(shown.hosts(), Qt::Key_Z, Qt::ControlModifier);
    showsOriginals();
    QTest::keyClick(shown.hosts(), Qt::Key_Y, Qt::ControlModifier);
    showsPseudonymOfB();

    // A pseudonymised host takes a name as any other, and gets its pseudonym back on undo.
    QVERIFY(shown.hosts()->model()->setData(shown.rowOf(B), QStringLiteral("serveur")));
    QCOMPARE(shown.shownName(B), QStringLiteral("serveur"));
    QCOMPARE(shown.listTip(B), text(B));
    QTest::keyClick(shown.hosts(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.shownName(B), pB);

    // Every host, with the key given before: one more step.
    shown.trigger("MenuPseudonymiserTous");
    // The count is still 1: the key given for B serves again without a question.
    QCOMPARE(shown.keyAsked, 1);
    QCOMPARE(shown.shownName(A), pA);
    QCOMPARE(shown.shownName(C), text(pseudonyms.pseudonym(C)));
    QCOMPARE(undo->text(), QStringLiteral("&Annuler la pseudonymisation de tous les hôtes"));
    // All hosts changed in one step, so one undo restores A and returns to the state where B alone
    // has a pseudonym.
    QTest::keyClick(shown.hosts(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.shownName(A), text(A));
    showsPseudonymOfB();

    // Leaving asks about the pseudonyms a save would write.
    QVERIFY(shown.open(capture));
    QCOMPARE(shown.unsavedAsked.size(), 1);
    QVERIFY(shown.unsavedAsked.first().contains(QStringLiteral("pseudonymes")));
    QCOMPARE(shown.shownName(B), text(B));
}

void TestWindowPseudonyms::badKeyFilesAreRefused_data() {
    QTest::addColumn<QByteArray>("content");
    // One byte short of the 32 that a raw key takes.
    QTest::newRow("too short") << QByteArray(31, 'k');
    // 63 zeros and a "g" make the 64 characters of a text key, one of which is not a hexadecimal
    // digit.
    QTest::newRow("not hexadecimal") << QByteArray(63, '0').append("g\n");
    // Empty content tells the test not to create the file at all.
    QTest::newRow("missing") << QByteArray();
}

// A key file that cannot be used is told with the command line's reason; nothing changes, and
// the next command asks again.
void TestWindowPseudonyms::badKeyFilesAreRefused() {
    QFETCH(QByteArray, content);
    cPseudonymWindow shown(*temp);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(capture));
    const std::string path = temp->file("bad.key");
    if (!content.isEmpty())
        std::ofstream(path) << content.toStdString();
    // The second round shows that a refused key is not remembered: both counts must rise with
    // every attempt, whereas an accepted key is asked for once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        shown.keyAnswers = {TKeyAnswer::existing};
        shown.openAnswers = {QString::fromStdString(path)};
        shown.trigger("MenuPseudonymiserTous");
        QCOMPARE(shown.keyAsked, attempt);
        QCOMPARE(shown.errors.size(), attempt);
    }
    if (content.isEmpty()) {
        QVERIFY(shown.errors.first().contains(QStringLiteral("n'existe pas")));
        // Naming a file that does not exist as an existing key must not create it.
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    } else {
        // The expected reason is taken from readKeyFile() itself, so the test follows its wording
        // and checks only that the dialog passes it on.
        const auto read = readKeyFile(path);
        QVERIFY(std::holds_alternative<std::string>(read));
        QVERIFY2(shown.errors.first().contains(QString::fromStdString(std::get<std::string>(read))),
                 qPrintable(shown.errors.first()));
    }
    QCOMPARE(shown.shownName(A), text(A));
    // The refusal must leave no step in the history and no unsaved change.
    QVERIFY(!child<QAction>(shown.window, "MenuAnnuler")->isEnabled());
    QVERIFY(!shown.window.isWindowModified());
}

void TestWindowPseudonyms::saveIsTheCommandLines_data() {
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("pseudonymised");
    QTest::addColumn<QStringList>("traced");
    // The traced lines go by rising address, and a removed host has none, as it is gone before the
    // pseudonyms are given.
    QTest::newRow("A removed, all others")
        << QStringList{"10.0.0.1"} << "all"
        << QStringList{"pseudonymise host 10.0.0.2", "pseudonymise host 10.0.0.3",
                       "pseudonymise host 10.0.0.53"};
    QTest::newRow("all, none removed")
        << QStringList() << "all"
        << QStringList{"pseudonymise host 10.0.0.1", "pseudonymise host 10.0.0.2",
                       "pseudonymise host 10.0.0.3", "pseudonymise host 10.0.0.53"};
    QTest::newRow("A removed, C alone")
        << QStringList{"10.0.0.1"} << "10.0.0.3" << QStringList{"pseudonymise host 10.0.0.3"};
}

// Hosts deleted and others pseudonymised in the window, then saved: the file and the trace
// lines are the command line's for the same cleaning, and the dialog after saving tells of C's
// original address left as text.
void TestWindowPseudonyms::saveIsTheCommandLines() {
    QFETCH(QStringList, removed);
    QFETCH(QString, pseudonymised);
    QFETCH(QStringList, traced);
    cPseudonymWindow shown(*temp);
    QVERIFY(shown.active);
    QVERIFY(shown.open(capture));
    QStringList arguments;
    // Every deletion made in the window adds the matching --remove option, so both ways clean the
    // same hosts.
    for (const QString& host : removed) {
        shown.select(textToAddress(host.toStdString()));
        QTest::keyClick(shown.hosts(), Qt::Key_Delete);
        arguments << QStringLiteral("--remove") << host;
    }
    shown.keyAnswers = {TKeyAnswer::existing};
    // The open dialog is answered with the key file here, as the capture was already loaded
    // without it.
    shown.openAnswers = {QString::fromStdString(hexKey)};
    if (pseudonymised == QStringLiteral("all")) {
        shown.trigger("MenuPseudonymiserTous");
    } else {
        shown.select(textToAddress(pseudonymised.toStdString()));
        shown.trigger("MenuPseudonymiser");
    }
    QVERIFY(shown.window.isWindowModified());

    const std::string byWindow = temp->file("window.pcap");
    std::vector<std::string> windowLines;
    {
        // The trace is held only around the save, so windowLines has none of the lines from
        // loading or editing. They are copied before the block ends and the trace goes away.
        const TraceCapture trace;
        shown.saveAnswers = {QString::fromStdString(byWindow)};
        QTest::keyClick(shown.hosts(), Qt::Key_S, Qt::ControlModifier);
        windowLines = trace.lines();
    }
    QVERIFY2(shown.errors.isEmpty(), qPrintable(shown.errors.join('\n')));
    // A save writes the removals and pseudonyms, so nothing may remain marked as unsaved.
    QVERIFY(!shown.window.isWindowModified());

    const std::string byCommand = temp->file("command.pcap");
    QProcess run;
    arguments << QStringLiteral("--pseudonymise") << pseudonymised << QStringLiteral("--key-file")
              << QString::fromStdString(hexKey) << QStringLiteral("--output")
              << QString::fromStdString(byCommand) << QString::fromStdString(capture);
    run.start(QStringLiteral(VASTREL_BINARY), arguments);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // Same key, same hosts, same input: the two files must agree byte for byte.
    QCOMPARE(readFile(byWindow), readFile(byCommand));

    // From the first pseudonymised host to the save, with each save's own path.
    const auto fromPseudonyms = [](const QStringList& lines, const std::string& path) {
        QStringList kept;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("pseudonymise host ")) || !kept.isEmpty())
                kept << QString(line).replace(QString::fromStdString(path), QStringLiteral("OUT"));
        return kept.mid(0, kept.indexOf(QStringLiteral("Sauvegarde : OUT")) + 1);
    };
    QStringList window;
    for (const std::string& line : windowLines)
        window << QString::fromStdString(line);
    const QStringList command =
        QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The window's lines are checked against the table first and then against the command's
    // output, so a mistake shared by both still shows.
    QCOMPARE(fromPseudonyms(window, byWindow), traced << QStringLiteral("Sauvegarde : OUT"));
    QCOMPARE(fromPseudonyms(window, byWindow), fromPseudonyms(command, byCommand));

    // The dialog is looked for among the window's children after Ctrl+S has returned, so it must
    // stay open without blocking the save.
    auto* const dialog = shown.window.findChild<TRemnantsDialog*>();
    QVERIFY(dialog != nullptr);
    QStringList entries;
    const QTreeWidget& findings = *dialog->findChild<QTreeWidget*>();
    for (int i = 0; i < findings.topLevelItemCount(); ++i)
        entries << findings.topLevelItem(i)->text(0);
    // As the command line finds it: C's original as text, and nothing of the others.
    QStringList found = entries.filter(QStringLiteral("(pseudonymisé) : "));
    found.removeIf(
        [](const QString& entry) { return entry.contains(QStringLiteral("dans aucune")); });
    // Only the HTTP record holds C's address as text, hence a single entry counting one frame.
    QVERIFY2(found.size() == 1 &&
                 found.first().startsWith(QStringLiteral("10.0.0.3 (pseudonymisé)")) &&
                 found.first().contains(
                     QStringLiteral(" : 1 trame(s) enregistrée(s), dans données (texte)")),
             qPrintable(entries.join('\n')));
}

// The dissector's lines name hosts by their original addresses: the grid shows pseudonyms.
void TestWindowPseudonyms::summariesShowPseudonyms() {
    if (!QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable())
        QSKIP("tshark is not installed");
    cPseudonymWindow shown(*temp, true);
    QVERIFY(shown.active);
    const TraceCapture quiet;
    QVERIFY(shown.open(capture));
    // The resolver has one frame, the DNS response, so row 0 is that frame and its column 6 holds
    // the dissector's summary.
    shown.select(resolver);
    const QString before = shown.gridRow(0).at(6);
    // The original address must be there first; otherwise its absence afterwards would prove
    // nothing.
    QVERIFY2(before.contains(QStringLiteral("A 10.0.0.1")), qPrintable(before));
    shown.keyAnswers = {TKeyAnswer::existing};
    shown.openAnswers = {QString::fromStdString(hexKey)};
    shown.trigger("MenuPseudonymiserTous");
    cAddressPseudonyms pseudonyms(keyIn(hexKey));
    // The resolver is now listed under its pseudonym, and rowOf() finds it by the shown text.
    shown.select(pseudonyms.pseudonym(resolver));
    const QString after = shown.gridRow(0).at(6);
    // Both answers must carry their pseudonyms, and the shared prefix "10.0.0." rules out any of
    // the four original addresses at once.
    QVERIFY2(after.contains(QStringLiteral("A ") + text(pseudonyms.pseudonym(A))) &&
                 after.contains(QStringLiteral("A ") + text(pseudonyms.pseudonym(B))) &&
                 !after.contains(QStringLiteral("10.0.0.")),
             qPrintable(after));
}

QTEST_MAIN(TestWindowPseudonyms)
#include "test_windowPseudonyms.moc"
