/*
 * Checks how arguments become a run mode with its options or an error message, and how the folder
 * of tshark is found. Tables of rows feed argument lists, picture sizes and IPv4 texts to the
 * parsers. The folder tests create empty tshark files in temporary directories and point PATH at
 * them; they put PATH back before comparing, because a failed comparison leaves the function at
 * once and would pass the changed PATH on to later tests.
 */
#include "app/uCommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Lets a table column hold the run mode and QFETCH read it back. The macro has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(vastrel::cRunMode)

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data to fill the table, then runs the slot of the same name
    // without that ending once for each row. Renaming one of a pair breaks the link.
    void parse_data();
    void parse();
    void modes_data();
    void modes();
    void pictureSize_data();
    void pictureSize();
    void strictAddress_data();
    void strictAddress();
    void dissectorDirectoryEndsWithSeparator();
    void defaultDirectoryComesFromSearchPath();
    void dissectorLookup_data();
    void dissectorLookup();
};

// The values of a row must follow the order and the types of the columns; a plain string literal
// is stored as a QString. Rows that are refused still state what was read up to then, since
// parse() compares every field.
void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("noDialogs");
    QTest::addColumn<QString>("tsharkDirectory");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("refused");

    QTest::newRow("nothing") << QStringList{} << false << false << ""
                             << "" << false;
    QTest::newRow("a file") << QStringList{"a.pcap"} << false << false << ""
                            << "a.pcap" << false;
    QTest::newRow("everything") << QStringList{"--tshark-dir", "/opt/ws", "--no-dialogs", "b.pcap"}
                                << false << true << "/opt/ws"
                                << "b.pcap" << false;
    // The unknown option does not take its value along, so "offscreen" ends up as the file. The
    // line is refused, yet the version request is still seen.
    QTest::newRow("version among unknown options")
        << QStringList{"-platform", "offscreen", "--version"} << true << false << ""
        << "offscreen" << true;
    // The first file is kept and the second one makes the line an error.
    QTest::newRow("two files") << QStringList{"a.pcap", "b.pcap"} << false << false << ""
                               << "a.pcap" << true;
    QTest::newRow("directory missing") << QStringList{"--tshark-dir"} << false << false << ""
                                       << "" << true;
    QTest::newRow("unknown option") << QStringList{"--clean"} << false << false << ""
                                    << "" << true;
}

void TestCommandLine::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, version);
    QFETCH(bool, noDialogs);
    QFETCH(QString, tsharkDirectory);
    QFETCH(QString, file);
    QFETCH(bool, refused);

    // The parser expects the program name first, as in the list an application receives; without
    // it the first real argument would be lost.
    arguments.prepend(QStringLiteral("vastrel"));
    const vastrel::cCommandLine line = vastrel::parseCommandLine(arguments);
    QCOMPARE(line.showVersion, version);
    QCOMPARE(line.noDialogs, noDialogs);
    QCOMPARE(line.tsharkDirectory, tsharkDirectory);
    QCOMPARE(line.file, file);
    // An error text that is not empty is the only sign of a refused line.
    QCOMPARE(!line.error.isEmpty(), refused);
}

void TestCommandLine::modes_data() {
    using vastrel::cRunMode;
    QTest::addColumn<QStringList>("arguments");
    // Compared for refused lines too, so each row needs the right value here even when its later
    // columns are only fillers.
    QTest::addColumn<bool>("windowless");
    QTest::addColumn<cRunMode>("mode");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("summaries");
    // The start of the message; empty when the line reads. Refused lines check nothing else.
    QTest::addColumn<QString>("error");

    QTest::newRow("window") << QStringList{"a.pcap"} << false << cRunMode::window << QStringList{}
                            << "" << false << "";
    QTest::newRow("cleaning, removals in order")
        << QStringList{"--remove", "10.0.0.2", "--output",        "o.pcap", "--remove",
                       "0.0.0.0",  "--remove", "255.255.255.255", "a.pcap"}
        << true << cRunMode::clean << QStringList{"10.0.0.2", "0.0.0.0", "255.255.255.255"}
        << "o.pcap" << false << "";
    // Same options as above, but written with an equals sign.
    QTest::newRow("cleaning with summaries")
        << QStringList{"--summaries", "--remove=1.2.3.4", "--output=o.pcap", "a.pcap"} << true
        << cRunMode::clean << QStringList{"1.2.3.4"} << "o.pcap" << true << "";
    QTest::newRow("tree") << QStringList{"--tree", "--summaries", "a.pcap"} << true
                          << cRunMode::tree << QStringList{} << "" << true << "";
    QTest::newRow("hosts") << QStringList{"a.pcap", "--hosts"} << true << cRunMode::hosts
                           << QStringList{} << "" << false << "";
    QTest::newRow("hosts with summaries")
        << QStringList{"--hosts", "--summaries", "a.pcap"} << true << cRunMode::hosts
        << QStringList{} << "" << true << "--summaries goes with";
    // No mode is chosen, so it stays at window, but the option alone is enough to make the line
    // windowless.
    QTest::newRow("summaries alone")
        << QStringList{"--summaries", "a.pcap"} << true << cRunMode::window << QStringList{} << ""
        << true << "--summaries goes with";
    QTest::newRow("toolkit option")
        << QStringList{"-platform", "offscreen", "--tree", "a.pcap"} << true << cRunMode::tree
        << QStringList{} << "" << false << "Unknown option 'platform'";
    // The toolkit takes its options once it starts; any other is refused before.
    QTest::newRow("toolkit option for the window")
        << QStringList{"-platform", "offscreen", "a.pcap"} << false << cRunMode::window
        << QStringList{} << "" << false << "Unknown option 'platform'";
    // Two options are unknown here, yet the message has to name the mistyped one and not
    // "platform", which comes first. The line also counts as windowless, unlike the row above.
    QTest::newRow("mistyped option")
        << QStringList{"-platform", "offscreen", "--hots", "a.pcap"} << true << cRunMode::window
        << QStringList{} << "" << false << "Unknown option 'hots'.";
    QTest::newRow("size with another mode")
        << QStringList{"--size", "10x10", "--hosts", "a.pcap"} << true << cRunMode::hosts
        << QStringList{} << "" << false << "--size goes with --picture.";
    // An output that is given but empty is refused.
    QTest::newRow("empty output") << QStringList{"--remove", "1.2.3.4", "--output", "", "a.pcap"}
                                  << true << cRunMode::clean << QStringList{"1.2.3.4"} << ""
                                  << false << "--output needs a path";
    QTest::newRow("blocks among addresses")
        << QStringList{"--remove",  "10.1.0.0/16", "--remove", "10.0.0.2", "--remove",
                       "0.0.0.0/0", "--strict",    "--output", "o.pcap",   "a.pcap"}
        << true << cRunMode::clean << QStringList{"10.1.0.0/16", "10.0.0.2", "0.0.0.0/0"}
        << "o.pcap" << false << "";
    // A /16 prefix fixes 10.1 and leaves the last two parts, here 0.1, which would have to be 0.0.
    QTest::newRow("bits past the prefix")
        << QStringList{"--remove", "10.1.0.1/16", "--output", "o.pcap", "a.pcap"} << true
        << cRunMode::clean << QStringList{} << "" << false << "'10.1.0.1/16' has bits set";
    // Both addresses stand ahead of the capture as plain arguments after the option.
    QTest::newRow("find") << QStringList{"--find", "10.0.0.5", "10.0.0.6", "a.pcap"} << true
                          << cRunMode::find << QStringList{} << "" << false << "";
    // The single argument is taken as the capture, so no address is left to look for.
    QTest::newRow("find without address")
        << QStringList{"--find", "a.pcap"} << true << cRunMode::find << QStringList{} << "" << false
        << "--find needs at least one address";
    QTest::newRow("strict alone") << QStringList{"--strict", "--hosts", "a.pcap"} << true
                                  << cRunMode::hosts << QStringList{} << "" << false
                                  << "--strict goes with";
    QTest::newRow("picture") << QStringList{"--picture", "c.png", "--size", "640x480", "a.pcap"}
                             << true << cRunMode::picture << QStringList{} << "" << false << "";
    QTest::newRow("picture and hosts")
        << QStringList{"--picture", "c.png", "--hosts", "a.pcap"} << true << cRunMode::picture
        << QStringList{} << "" << false << "Give only one of";
    QTest::newRow("picture grouped")
        << QStringList{"--picture", "c.png", "--group", "16", "a.pcap"} << true << cRunMode::picture
        << QStringList{} << "" << false << "";
    // As with the summaries, an option without its mode keeps the mode at window and still makes
    // the line windowless.
    QTest::newRow("group without picture")
        << QStringList{"--group", "24", "a.pcap"} << true << cRunMode::window << QStringList{} << ""
        << false << "--group goes with --picture.";
    QTest::newRow("group of another prefix")
        << QStringList{"--picture", "c.png", "--group", "8", "a.pcap"} << true << cRunMode::picture
        << QStringList{} << "" << false << "--group takes 24 or 16";
    QTest::newRow("picture without capture")
        << QStringList{"--picture", "c.png"} << true << cRunMode::picture << QStringList{} << ""
        << false << "No capture given";
    // Each mode is complete by itself here; only the combination is refused.
    QTest::newRow("tree and cleaning")
        << QStringList{"--tree", "--remove", "1.2.3.4", "--output", "o", "a"} << true
        << cRunMode::tree << QStringList{} << "" << false << "Give only one of";
}

void TestCommandLine::modes() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, windowless);
    QFETCH(vastrel::cRunMode, mode);
    QFETCH(QStringList, removed);
    QFETCH(QString, output);
    QFETCH(bool, summaries);
    QFETCH(QString, error);

    arguments.prepend(QStringLiteral("vastrel"));
    const vastrel::cCommandLine line = vastrel::parseCommandLine(arguments);
    QCOMPARE(line.windowless, windowless);
    // The rest means something only when the line reads.
    if (!error.isEmpty()) {
        // Only the start is compared, so the rest of a message may change freely. On failure the
        // whole message is printed.
        QVERIFY2(line.error.startsWith(error), qPrintable(line.error));
        return;
    }
    // Comparing with an empty text, rather than testing for emptiness, prints the unexpected
    // message when this fails.
    QCOMPARE(line.error, QString());
    QCOMPARE(line.mode, mode);
    QStringList removedTexts;
    // Removals are compared as text, which also takes each block through blockToText and back to
    // the form that was typed.
    for (const vastrel::cAddressBlock& block : line.removals)
        removedTexts << QString::fromStdString(vastrel::blockToText(block));
    QCOMPARE(removedTexts, removed);
    QCOMPARE(line.output, output);
    QCOMPARE(line.summaries, summaries);
}

// Sides from 1 to 16384 are accepted, tested at both limits and one step beyond each. The form is
// strict: two numbers, a small x, and no sign or blank.
void TestCommandLine::pictureSize_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size"); // invalid when refused

    QTest::newRow("usual") << "1000x700" << QSize(1000, 700);
    QTest::newRow("smallest") << "1x1" << QSize(1, 1);
    QTest::newRow("largest") << "16384x16384" << QSize(16384, 16384);
    QTest::newRow("too wide") << "16385x10" << QSize();
    // QSize(0, 10) would count as valid in Qt, so the parser has to refuse a zero side itself.
    QTest::newRow("zero") << "0x10" << QSize();
    QTest::newRow("sign") << "+10x10" << QSize();
    QTest::newRow("blank") << "10x 10" << QSize();
    QTest::newRow("one number") << "1000" << QSize();
    QTest::newRow("three numbers") << "1x2x3" << QSize();
    QTest::newRow("capital X") << "10X10" << QSize();
}

void TestCommandLine::pictureSize() {
    QFETCH(QString, text);
    QFETCH(QSize, size);
    const std::optional<QSize> read = vastrel::pictureSize(text);
    // A default QSize is -1 by -1 and therefore invalid, which lets one column carry both the size
    // and the refusal.
    QCOMPARE(read.has_value(), size.isValid());
    if (read)
        QCOMPARE(*read, size);
}

void TestCommandLine::strictAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<quint32>("address");

    // The first part goes into the highest byte: 192, 168, 1 and 10 are C0, A8, 01 and 0A.
    QTest::newRow("plain") << "192.168.1.10" << true << 0xC0A8010Au;
    QTest::newRow("extremes") << "255.0.255.0" << true << 0xFF00FF00u;
    // Zero is a proper result here, which is why refusal is told by the empty optional and not by
    // the value. In refused rows the address is a filler.
    QTest::newRow("zeros") << "0.0.0.0" << true << 0u;
    QTest::newRow("above 255") << "1.2.3.256" << false << 0u;
    // The value 255 would fit, but a part may not be padded with zeros. A lone 0 is fine, as the
    // rows above show.
    QTest::newRow("four digits") << "1.2.3.0255" << false << 0u;
    QTest::newRow("leading zero") << "01.2.3.4" << false << 0u;
    QTest::newRow("three parts") << "1.2.3" << false << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
    QTest::newRow("trailing dot") << "1.2.3.4." << false << 0u;
    QTest::newRow("empty part") << "1..3.4" << false << 0u;
    QTest::newRow("blank before") << " 1.2.3.4" << false << 0u;
    QTest::newRow("blank after") << "1.2.3.4 " << false << 0u;
    QTest::newRow("sign") << "+1.2.3.4" << false << 0u;
    QTest::newRow("hexadecimal") << "$A.2.3.4" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
}

void TestCommandLine::strictAddress() {
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(quint32, address);

    const std::optional<vastrel::ipv4> read = vastrel::readAddress(text.toStdString());
    QCOMPARE(read.has_value(), reads);
    if (reads)
        QCOMPARE(*read, address);
}

void TestCommandLine::dissectorDirectoryEndsWithSeparator() {
    // The separator is added only when it is not there yet, so the root stays a single slash.
    QCOMPARE(vastrel::dissectorDirectory(QStringLiteral("/opt/ws")), std::string("/opt/ws/"));
    QCOMPARE(vastrel::dissectorDirectory(QStringLiteral("/opt/ws/")), std::string("/opt/ws/"));
    QCOMPARE(vastrel::dissectorDirectory(QStringLiteral("/")), std::string("/"));
}

void TestCommandLine::defaultDirectoryComesFromSearchPath() {
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    // An empty file will do: the lookup needs the name and the execute permission, and the program
    // is not started.
    QFile program(second.filePath(QStringLiteral("tshark")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    const QByteArray savedPath = qgetenv("PATH");
    // The first folder has no dissector, so the second one's is found.
    qputenv("PATH", (first.path() + QLatin1Char(':') + second.path()).toLocal8Bit());
    const std::string found = vastrel::defaultDissectorDirectory();
    // With only the first folder on the path nothing can be found, which brings out the fixed
    // default.
    qputenv("PATH", first.path().toLocal8Bit());
    const std::string fallback = vastrel::defaultDissectorDirectory();
    qputenv("PATH", savedPath);

    QCOMPARE(found, (second.path() + QLatin1Char('/')).toStdString());
    QCOMPARE(fallback, std::string("/usr/bin/"));
}

void TestCommandLine::dissectorLookup_data() {
    // Folders: "run" and "run2" hold an executable tshark, "plain" one that cannot run,
    // "empty" none.
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QString>("directory"); // "/usr/bin": the default when it can run there
    QTest::addColumn<QString>("notExecutable");

    QTest::newRow("asked first") << "run" << QStringList{"run2"} << "run"
                                 << "";
    // The folder asked for has no tshark, so the search path is tried from left to right; run2
    // wins because it stands before run.
    QTest::newRow("then the search path in order")
        << "empty" << QStringList{"empty", "run2", "run"} << "run2"
        << "";
    // A tshark without execute permission does not end the search, but its path is reported next
    // to the folder that was found.
    QTest::newRow("one that cannot run is passed and told")
        << "plain" << QStringList{"run2"} << "run2"
        << "plain";
    QTest::newRow("on the search path too") << "" << QStringList{"plain", "run"} << "run"
                                            << "plain";
    // When neither the folder asked for nor the path gives a program that runs, the default is
    // tried; the tshark passed over is still reported.
    QTest::newRow("nothing runs") << "plain" << QStringList{"empty"} << "/usr/bin"
                                  << "plain";
}

void TestCommandLine::dissectorLookup() {
    QFETCH(QString, asked);
    QFETCH(QStringList, path);
    QFETCH(QString, directory);
    QFETCH(QString, notExecutable);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const auto folder = [&root](const QString& name) { return root.filePath(name); };
    for (const char* name : {"run", "run2", "plain", "empty"})
        QVERIFY(QDir().mkpath(folder(QLatin1String(name))));
    // "empty" is left out on purpose and stays a folder without the program.
    for (const char* name : {"run", "run2", "plain"}) {
        QFile program(folder(QLatin1String(name)) + QStringLiteral("/tshark"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        // "plain" differs from the other two only in lacking the execute permission.
        program.setPermissions(QLatin1String(name) == QLatin1String("plain")
                                   ? QFile::ReadOwner | QFile::WriteOwner
                                   : QFile::ReadOwner | QFile::ExeOwner);
    }
    QStringList searchPath;
    for (const QString& entry : path)
        searchPath << folder(entry);

    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", searchPath.join(QLatin1Char(':')).toLocal8Bit());
    // An empty name means that no folder was asked for. Passing it through folder() would ask for
    // a path under the temporary root instead.
    const vastrel::cDissectorLocation location =
        vastrel::locateDissectorDirectory(asked.isEmpty() ? QString() : folder(asked));
    qputenv("PATH", savedPath);

    QString expected;
    // Folder names from the table lie under the temporary root, while the default depends on the
    // machine. If /usr/bin/tshark can run there, /usr/bin/ is expected; if not, the answer falls
    // back to the folder that was asked for.
    if (!directory.startsWith(QLatin1Char('/')))
        expected = folder(directory) + QLatin1Char('/');
    else
        expected = QFileInfo(QStringLiteral("/usr/bin/tshark")).isExecutable()
                       ? QStringLiteral("/usr/bin/")
                       : folder(asked) + QLatin1Char('/');
    // The folder is reported with a closing separator, the program that cannot run as the full
    // path of its file.
    QCOMPARE(QString::fromStdString(location.directory), expected);
    QCOMPARE(QString::fromStdString(location.notExecutable),
             notExecutable.isEmpty() ? QString() : folder(notExecutable) + "/tshark");
}

// Nothing here draws, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_uCommandLine.moc"
