// Loading in the background into a document: a finished load gives what loading step by step
// gives; a stopped one keeps what had arrived and leaves no process behind.
#include "app/uCaptureDocument.h"
#include "app/uCaptureLoader.h"
#include "capture/uCapture.h"
#include "support/PcapWriter.h"
#include "support/Processes.h"
#include "support/TraceCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using namespace vastrel::test;

namespace {

// These serve as endpoints of the fixture's packets and as search text in no lookup: the tests
// pass them through ip(), and dissectorLine spells the same addresses out in its default text.
const char* const A = "10.0.0.1";
const char* const B = "10.0.0.2";
const char* const C = "10.0.0.3";

// The dissector's line for a packet, in its format.
std::string dissectorLine(int number, const std::string& time = "0.250000",
                          const std::string& rest = "10.0.0.1 -> 10.0.0.2  TCP 60 x") {
    return "    " + std::to_string(number) + "   " + time + " " + rest;
}

// What a capture holds, as text, to compare two of them at once.
QStringList contents(const cCapture& capture) {
    // Frames, hosts, connexions and sessions are listed in container order, so two captures
    // compare equal here when they hold the same things in the same order.
    QStringList lines;
    for (std::size_t i = 0; i < capture.frames().count(); ++i) {
        const cFrame& frame = *capture.frames().get(i);
        lines << QStringLiteral("frame %1 %2>%3 %4 [%5]")
                     .arg(frame.number)
                     .arg(frame.srcAddress())
                     .arg(frame.dstAddress())
                     .arg(frame.time())
                     .arg(QString::fromStdString(std::string(frame.summary())));
    }
    for (std::size_t i = 0; i < capture.hosts().count(); ++i)
        lines << QStringLiteral("host %1 %2")
                     .arg(capture.hosts().get(i)->address())
                     .arg(QString::fromStdString(capture.hosts().get(i)->name()));
    for (std::size_t i = 0; i < capture.connexions().count(); ++i) {
        const cConnexion& connexion = *capture.connexions().get(i);
        lines << QStringLiteral("connexion %1 %2").arg(connexion.addressA).arg(connexion.addressB);
        // A session becomes one line with the numbers of its frames, such as "  session 1 6", so a
        // frame filed under another session or in another order shows up as a difference.
        for (std::size_t s = 0; s < connexion.sessions.count(); ++s) {
            QString frames;
            for (std::size_t f = 0; f < connexion.sessions.get(s)->count(); ++f)
                frames += QStringLiteral(" %1").arg(connexion.sessions.get(s)->get(f)->number);
            lines << QStringLiteral("  session") + frames;
        }
    }
    return lines;
}

// The reference for the background load. Here the summaries are read before the indexing, while
// the loader indexes first and reads summaries afterwards; the tests expect both orders to end in
// the same contents. Without a dissector the summaries stay unread.
std::unique_ptr<cCapture> loadedStepByStep(const std::string& path,
                                           const std::string& dissector = {}) {
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    if (!dissector.empty())
        capture->readSummaries(dissector);
    capture->indexFrames();
    return capture;
}

// The workers reap their dissectors as they go: soon no child is left, not even unreaped.
void expectNoChildLeft() {
    // The check is repeated for up to ten seconds with the event loop running, because a worker
    // may still be reaping its dissector when the loader already reports that it is done.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().empty(), 10000);
}

} // namespace

// The tests share one object but not their files: the fixture below is rebuilt for each test.
// Shell scripts take the dissector's place, so what it prints, when it stalls and which processes
// it starts are all set by the test.
class TestCaptureLoader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test slot and cleanup after it, so neither counts as a test
    // itself.
    void init();
    void cleanup();

    void finishedLoadGivesWhatLoadingStepByStepGives();
    void stagesAndProgressInOrder();
    void cancelWhileReadingKeepsTheCapture();
    void cancelWhileSummariesArriveKeepsThem();
    void secondLoadStopsTheFirst();
    void capturesAreHandedOverComplete();
    void fileThatDoesNotOpenLeavesTheCaptureShown();
    void dissectorYieldsTheProcessorsToTheWindow();
    void summariesThatDoNotLineUpAreTakenBack();

private:
    // A stand-in dissector whose shell and every process it notes with `noted()` write their
    // numbers to `pids`.
    std::string standIn(const std::string& body, const char* name = "tshark") {
        // A second script of the same name replaces the first. A test that still needs the
        // dissector written by init must therefore give its own script another name, as those with
        // "stalling" do.
        const std::string path = temp->file(name);
        QFile script(QString::fromStdString(path));
        // QVERIFY leaves its function with a plain return, which does not compile in one that
        // returns a string; the lambda gives it a void function to leave.
        [&] { QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate)); }();
        // The shell notes its own number before the body runs. The number is appended, so the
        // scripts of one test, and repeated runs of one script, collect in the same file.
        script.write(("#!/bin/sh\necho $$ >> '" + pidsPath() + "'\n" + body).c_str());
        // Closing writes out the buffered text, which has to be in the file before the script is
        // run.
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        return path;
    }
    // In the shell, $! is the process last put in the background, so this line has to follow
    // directly after the command ending in "&".
    std::string noted() const { return "echo $! >> '" + pidsPath() + "'\n"; }
    std::string pidsPath() const { return temp->file("pids"); }
    std::vector<int> pids() const { return readPids(pidsPath()); }

    // Waits until the loader is done.
    static bool ends(const TCaptureLoader& loader) {
        // Waiting this way keeps the event loop running, which delivers the workers' signals to
        // the loader. After 60 seconds without an end it gives false and the caller's QVERIFY
        // fails.
        return QTest::qWaitFor([&loader] { return !loader.isLoading(); }, 60000);
    }

    std::unique_ptr<TempDir> temp;
    std::string capturePath;
    // Indexed from 0 while packets count from 1: lines[2] is the line for packet 3.
    std::vector<std::string> lines;
    std::string dissector;
};

void TestCaptureLoader::init() {
    // Made first, since the capture, the scripts and the list of process numbers all get their
    // paths from it.
    temp = std::make_unique<TempDir>();
    // Five packets, the second (ARP) and the fourth (to the broadcast address) refused.
    EthernetHeader broadcast;
    std::fill(std::begin(broadcast.dst), std::end(broadcast.dst), 0xFF);
    // The records are numbered 1 to 6 in the file. With 2 and 4 refused, the frames at indexes 0
    // to 3 carry the numbers 1, 3, 5 and 6, which is why the tests expect four frames and three
    // hosts.
    capturePath = temp->file("five.pcap");
    QVERIFY(
        writePcap(capturePath, {{tcpPacket(ip(A), 1000, ip(B), 80, 0)},
                                {arpPacket()},
                                {udpPacket(ip(B), 53, ip(C), 53, 4)},
                                {udpPacket(ip(A), 68, ip(C), 67, 4, broadcast)},
                                {tcpPacket(ip(C), 22, ip(A), 5000, 10)},
                                {tcpPacket(ip(B), 80, ip(A), 1000, 0), 0, 1700000001, 500000}}));
    // A Bogus line, a time that does not read, and the rest as the dissector writes them.
    lines = {dissectorLine(1, "0.000000"),
             dissectorLine(2, "0.100000"),
             dissectorLine(3, "abc"),
             dissectorLine(4, "0.300000"),
             dissectorLine(5, "0.400000", "10.0.0.3 -> 10.0.0.1 [Bogus]"),
             dissectorLine(6, "1.5")};
    // The quotes around END keep the shell from expanding anything in the lines, so they come out
    // exactly as the tests later compare them.
    std::string body = "cat <<'END'\n";
    for (const std::string& line : lines)
        body += line + "\n";
    dissector = standIn(body + "END\n");
}

void TestCaptureLoader::cleanup() {
    temp.reset();
}

void TestCaptureLoader::finishedLoadGivesWhatLoadingStepByStepGives() {
    // The load replaces a capture: its trace lines come first, then the load's own.
    QStringList expected;
    // Filled inside the scopes below, so that the first TraceCapture is gone before the load under
    // test gets one of its own.
    std::vector<std::string> expectedTrace;
    {
        TraceCapture trace;
        {
            std::unique_ptr<cCapture> previous = loadedStepByStep(capturePath);
            // The capture to be replaced is closed before the reference is loaded, which puts its
            // closing lines ahead of the others, the order expected of the loader.
            closeCapture(std::move(previous));
            const std::unique_ptr<cCapture> capture = loadedStepByStep(capturePath, dissector);
            expected = contents(*capture);
            // Copied while the reference capture still exists, so the lines its own end may write
            // are left out. The loaded capture is likewise still held by the document when its
            // trace is compared.
            expectedTrace = trace.lines();
        }
    }
    // The time "abc" of packet 3's line is reported exactly once. Checking the reference first
    // makes sure that the comparison of traces below covers this message.
    QCOMPARE(std::count(expectedTrace.begin(), expectedTrace.end(),
                        "Erreur decodage timestamp: " + lines[2]),
             1);

    // The loader works on the document, so the document is declared first and outlives it.
    TCaptureDocument document;
    TCaptureLoader loader(document);
    // Put in place before the trace starts, so that the trace begins with what the load itself
    // causes.
    document.replace(loadedStepByStep(capturePath));
    QSignalSpy finished(&loader, &TCaptureLoader::finished);
    QSignalSpy failed(&loader, &TCaptureLoader::failed);
    TraceCapture trace;
    const cCapture* const shown = document.capture();
    // start returns with the work still to come, and no event has been processed yet, so the old
    // capture must still be the one shown on the next check.
    loader.start(capturePath, dissector);
    // Shown until the new one is.
    QCOMPARE(document.capture(), shown);
    QVERIFY(ends(loader));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(failed.size(), 0);
    QVERIFY(document.capture() != nullptr);
    QCOMPARE(contents(*document.capture()), expected);
    QCOMPARE(trace.lines(), expectedTrace);
    expectNoChildLeft();
}

void TestCaptureLoader::stagesAndProgressInOrder() {
    TCaptureDocument document;
    TCaptureLoader loader(document);
    // Every signal, in order, as text.
    QStringList told;
    connect(&loader, &TCaptureLoader::stageStarted, this, [&told](TLoadStage stage, qint64 total) {
        told << QStringLiteral("stage %1 of %2").arg(int(stage)).arg(total);
    });
    connect(&loader, &TCaptureLoader::progressed, this,
            [&told, &document](qint64 done, qint64 total) {
                // Summaries are in the document when their progress is told.
                const cCapture* capture = document.capture();
                // The document is empty until the capture has been handed over, hence the test for
                // null in the loop. The count can stay below the progress: frame 5 is passed over
                // for its "Bogus" line, so the end is 4 done with 3 summaries, while frame 3 gets
                // its summary although its time does not read.
                std::size_t summarised = 0;
                for (std::size_t i = 0; capture && i < capture->frames().count(); ++i)
                    summarised += capture->frames().get(i)->summary().empty() ? 0 : 1;
                told << QStringLiteral("progress %1 of %2, %3 summaries")
                            .arg(done)
                            .arg(total)
                            .arg(summarised);
            });
    connect(&loader, &TCaptureLoader::indexed, this, [&told] { told << "indexed"; });
    connect(&loader, &TCaptureLoader::finished, this, [&told] { told << "finished"; });
    TraceCapture quiet;
    loader.start(capturePath, dissector);
    QVERIFY(ends(loader));

    // Reading is measured in bytes of the file, the two later stages in frames.
    const qint64 fileSize = QFile(QString::fromStdString(capturePath)).size();
    QCOMPARE(told.first(), QStringLiteral("stage 0 of %1").arg(fileSize));
    // Four, not six: the refused packets are no longer counted once the file has been read.
    QCOMPARE(told.at(1), QStringLiteral("stage 1 of 4"));
    // The capture is handed over between indexing and summaries, so the views have it before the
    // dissector's output is taken in.
    QCOMPARE(told.at(2), QStringLiteral("indexed"));
    QCOMPARE(told.at(3), QStringLiteral("stage 2 of 4"));
    // Frames 1, 3 and 6 are paired; 5's line holds "Bogus".
    QCOMPARE(told.at(told.size() - 2), QStringLiteral("progress 4 of 4, 3 summaries"));
    QCOMPARE(told.last(), QStringLiteral("finished"));
}

void TestCaptureLoader::cancelWhileReadingKeepsTheCapture() {
    // Large enough to be read for a while, under the sanitizers too.
    const std::string large = temp->file("large.pcap");
    std::vector<Record> records(300000, Record{tcpPacket(ip(A), 1000, ip(B), 80, 0)});
    QVERIFY(writePcap(large, records));
    // The shell notes itself and its sleep, then waits, so this dissector does not end by itself
    // during the test and has to be stopped. It takes the place of the script written by init.
    const std::string stalling = standIn("sleep 1000 &\n" + noted() + "wait\n");

    // Declared before the loader, whose end waits for the worker's last trace lines.
    TraceCapture quiet;
    TCaptureDocument document;
    document.replace(loadedStepByStep(capturePath));
    const cCapture* const shown = document.capture();
    TCaptureLoader loader(document);
    QSignalSpy indexed(&loader, &TCaptureLoader::indexed);
    QSignalSpy cancelled(&loader, &TCaptureLoader::cancelled);
    bool reading = false;
    connect(&loader, &TCaptureLoader::progressed, this, [&] {
        // An empty spy means the file is still being read. The flag keeps it to one cancel, should
        // another progress signal arrive.
        if (indexed.isEmpty() && !reading) {
            reading = true;
            loader.cancel();
        }
    });
    loader.start(large, stalling);
    // The flag is set before the cancel, but both happen within one slot call, so the cancel is
    // complete by the time the wait looks at the flag again.
    QVERIFY(QTest::qWaitFor([&reading] { return reading; }, 60000));
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!loader.isLoading());
    QCOMPARE(document.capture(), shown);
    // The event loop runs on for a moment, so that anything the stopped worker had already queued
    // would arrive and show in the checks below.
    QTest::qWait(200);
    QCOMPARE(indexed.size(), 0);
    QCOMPARE(document.capture(), shown);
    QVERIFY(allGone(pids()));
}

void TestCaptureLoader::cancelWhileSummariesArriveKeepsThem() {
    // Packets 1 and 3 get their lines, then the script stalls, which leaves the frames at indexes
    // 2 and 3 without a summary when the cancel comes.
    const std::string stalling = standIn("echo '" + lines[0] + "'\necho '" + lines[2] +
                                         "'\nsleep 1000 &\n" + noted() + "wait\n");
    TCaptureDocument document;
    TCaptureLoader loader(document);
    TraceCapture quiet;
    loader.start(capturePath, stalling);
    const auto summarised = [&document](std::size_t index) {
        return document.capture() != nullptr &&
               !document.capture()->frames().get(index)->summary().empty();
    };
    // Index 1 is packet 3, the last one the script writes a line for, so both summaries are in
    // before the cancel.
    QVERIFY(QTest::qWaitFor([&] { return summarised(1); }, 60000));
    QVERIFY(loader.summariesArriving());
    // The sleep is started and noted after the lines are printed, so its number may come later
    // than the summaries. Waiting for both numbers makes the check after the cancel cover the
    // shell and its child.
    QTRY_COMPARE(pids().size(), std::size_t{2});

    loader.cancel();
    // Nothing is waited for here: once cancel returns, the loader must already count as idle.
    QVERIFY(!loader.isLoading());
    QVERIFY(!loader.summariesArriving());
    QVERIFY(allGone(pids()));
    const cCapture& capture = *document.capture();
    // The capture stays whole in frames and hosts; what the cancel cuts short is the summaries.
    QCOMPARE(capture.frames().count(), std::size_t{4});
    QCOMPARE(std::string(capture.frames().get(0)->summary()), lines[0]);
    QCOMPARE(std::string(capture.frames().get(1)->summary()), lines[2]);
    QCOMPARE(std::string(capture.frames().get(2)->summary()), std::string());
    QCOMPARE(capture.hosts().count(), std::size_t{3});
    expectNoChildLeft();
}

void TestCaptureLoader::secondLoadStopsTheFirst() {
    // Named apart from init's script, which the second load still needs.
    const std::string stalling =
        standIn("echo '" + lines[0] + "'\nsleep 1000 &\n" + noted() + "wait\n", "stalling");
    const std::string other = temp->file("other.pcap");
    QVERIFY(writePcap(other, {{udpPacket(ip(C), 7, ip(A), 7, 1)}}));

    TCaptureDocument document;
    TCaptureLoader loader(document);
    QSignalSpy cancelled(&loader, &TCaptureLoader::cancelled);
    QSignalSpy finished(&loader, &TCaptureLoader::finished);
    TraceCapture quiet;
    loader.start(capturePath, stalling);
    QVERIFY(QTest::qWaitFor([&] { return loader.summariesArriving(); }, 60000));
    QTRY_COMPARE(pids().size(), std::size_t{2});
    // Copied before the second load, whose script appends its own number to the same file.
    const std::vector<int> first = pids();

    // Starting again stops the running load before returning: the cancelled signal is counted on
    // the next line, without the event loop having run in between.
    loader.start(other, dissector);
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(ends(loader));
    QCOMPARE(finished.size(), 1);
    QVERIFY(allGone(first));
    QCOMPARE(document.capture()->fileName(), other);
    // The second dissector's line for packet 1, not the first one's.
    QCOMPARE(std::string(document.capture()->frames().get(0)->summary()), lines[0]);
    // The script prints lines for six packets while this file has one. The reference reads the
    // same output, so the surplus lines have to make no difference between the two ways of
    // loading.
    QCOMPARE(contents(*document.capture()), contents(*loadedStepByStep(other, dissector)));
}

void TestCaptureLoader::capturesAreHandedOverComplete() {
    // Enough frames and sessions for the indexing to take a while.
    const std::string large = temp->file("sessions.pcap");
    std::vector<Record> hosts;
    // The source address and port both change with i, so the records differ from one another; the
    // highest port, 1024 + 299 = 1323, fits well into 16 bits.
    for (std::uint32_t i = 0; i < 300; ++i)
        hosts.push_back({tcpPacket(ip(A) + i, static_cast<std::uint16_t>(1024 + i), ip(B), 80, 0)});
    std::vector<Record> records;
    // The 300 records are repeated in turn: record 300 equals record 0, and each occurs 1000
    // times.
    for (std::size_t i = 0; i < 300000; ++i)
        records.push_back(hosts[i % hosts.size()]);
    QVERIFY(writePcap(large, records));
    const std::string stalling = standIn("sleep 1000 &\n" + noted() + "wait\n", "stalling");
    const std::string other = temp->file("other.pcap");
    QVERIFY(writePcap(other, {{udpPacket(ip(C), 7, ip(A), 7, 1)}}));
    // The whole contents of so many frames would take long to compare; their counts tell a
    // capture with its sessions from one without.
    const auto counts = [](const cCapture& capture) {
        // Added up over all connexions, since a capture handed over before its sessions were filed
        // would differ in this number even if its frames were complete.
        std::size_t sessions = 0;
        for (std::size_t i = 0; i < capture.connexions().count(); ++i)
            sessions += capture.connexions().get(i)->sessions.count();
        return QStringList{
            QString::number(capture.frames().count()), QString::number(capture.hosts().count()),
            QString::number(capture.connexions().count()), QString::number(sessions)};
    };
    QStringList whole;
    {
        TraceCapture quiet;
        whole = counts(*loadedStepByStep(large));
    }

    // Stopped by cancel, or by another load, as soon as the views are given the capture: the
    // capture the views were given is whole, and a cancel keeps it.
    for (const bool another : {false, true}) {
        // Each round has its own document and loader but shares the file of process numbers, so
        // the last check of the second round covers the processes of the first as well.
        QStringList given;
        TCaptureDocument document;
        TCaptureLoader loader(document);
        connect(
            &loader, &TCaptureLoader::indexed, this,
            [&] {
                // Counted before the load is stopped, so this is the capture exactly as the views
                // receive it. The cancel or the new start then runs inside the loader's own
                // signal, which the loader has to allow. The connection is single-shot because the
                // second load announces its capture too and would otherwise be restarted from here
                // again and again.
                given = counts(*document.capture());
                if (another)
                    loader.start(other, dissector);
                else
                    loader.cancel();
            },
            Qt::SingleShotConnection);
        TraceCapture quiet;
        loader.start(large, stalling);
        QVERIFY(ends(loader));
        QCOMPARE(given, whole);
        if (another)
            QCOMPARE(contents(*document.capture()), contents(*loadedStepByStep(other, dissector)));
        else
            QCOMPARE(counts(*document.capture()), whole);
        // The dissector is stopped in both rounds, although the capture had already been handed
        // over by then.
        QVERIFY(allGone(pids()));
    }
}

void TestCaptureLoader::fileThatDoesNotOpenLeavesTheCaptureShown() {
    TCaptureDocument document;
    document.replace(loadedStepByStep(capturePath));
    const cCapture* const shown = document.capture();
    TCaptureLoader loader(document);
    QSignalSpy unreadable(&loader, &TCaptureLoader::unreadable);
    QSignalSpy indexed(&loader, &TCaptureLoader::indexed);
    TraceCapture trace;
    loader.start(temp->file("missing.pcap"), dissector);
    QVERIFY(ends(loader));
    QCOMPARE(unreadable.size(), 1);
    // The first argument of the first signal is the system's own text for a file that does not
    // exist.
    QCOMPARE(unreadable.first().first().toString(), QStringLiteral("No such file or directory"));
    QCOMPARE(indexed.size(), 0);
    QCOMPARE(document.capture(), shown);
    // libpcap's message, the empty capture's end, and nothing of the dissector, which is not
    // waited for.
    QCOMPARE(trace.lines().size(), std::size_t{2});
    // The end of the empty capture comes last, after the message about the file.
    QCOMPARE(trace.lines().back(), "destroy all connexions");
    QVERIFY(QString::fromStdString(trace.lines().front()).contains("missing.pcap"));
    QVERIFY(allGone(pids()));
}

// The window's thread keeps its priority; the dissector, and what it starts, run below it.
void TestCaptureLoader::dissectorYieldsTheProcessorsToTheWindow() {
    // On Linux each thread has its own niceness, so the thread's number is asked for, not the
    // process's. A higher value means a lower priority.
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (before > 0)
        QSKIP("the tests already run below the normal priority");
    // The text passed for the rest is empty, so the line ends after the time and the shell adds
    // two numbers: its own niceness and that of a shell it starts. The double quotes let it run
    // the two commands.
    const std::string telling =
        standIn("echo \"" + dissectorLine(1, "0.000000", "") + "$(nice) $(sh -c nice)\"\n");
    TCaptureDocument document;
    TCaptureLoader loader(document);
    loader.start(capturePath, telling);
    QVERIFY(ends(loader));
    QVERIFY(document.capture() != nullptr);
    // The summary splits into packet number, time and the two values; mid(2) drops the first two
    // parts.
    const QStringList niceness =
        QString::fromStdString(std::string(document.capture()->frames().get(0)->summary()))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts)
            .mid(2);
    QCOMPARE(niceness.size(), 2);
    for (const QString& value : niceness)
        QVERIFY2(value.toInt() > before, qPrintable(value));
    // The priority must be lowered for the dissector alone, with this thread left as it was before
    // the load.
    QCOMPARE(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
    expectNoChildLeft();
}

// Frame 1's summary arrives, then frame 3's line shows that the dissector's frames are not the
// capture's: the load fails and the document keeps no summary at all.
void TestCaptureLoader::summariesThatDoNotLineUpAreTakenBack() {
    // The pause gives frame 1's summary time to reach the document before the contradicting line.
    // That line needs a time that can be read: with "abc" for packet 3, as in init, the load goes
    // through.
    const std::string misaligned = standIn("echo '" + lines[0] + "'\nsleep 0.5\necho '" +
                                           dissectorLine(3, "0.700000") + "'\n");
    TCaptureDocument document;
    TCaptureLoader loader(document);
    const auto summarised = [&document] {
        std::size_t count = 0;
        const cCapture* capture = document.capture();
        for (std::size_t i = 0; capture && i < capture->frames().count(); ++i)
            count += capture->frames().get(i)->summary().empty() ? 0 : 1;
        return count;
    };
    // The highest count seen while loading. A final count of zero would also fit a load in which
    // no summary ever arrived; a highest count of 1 shows that frame 1's was there and was taken
    // back, and that frame 3's was not added.
    std::size_t most = 0;
    connect(&loader, &TCaptureLoader::progressed, this,
            [&most, &summarised] { most = std::max(most, summarised()); });
    QSignalSpy failed(&loader, &TCaptureLoader::failed);
    TraceCapture quiet;
    loader.start(capturePath, misaligned);
    QVERIFY(ends(loader));
    QCOMPARE(most, std::size_t{1});
    QCOMPARE(failed.size(), 1);
    // The signal's first argument is the reason as text, and it has to tell the user that the
    // summaries stay empty.
    const QString reason = failed.at(0).at(0).toString();
    QVERIFY2(reason.contains(QStringLiteral("summaries are left empty")), qPrintable(reason));
    QCOMPARE(summarised(), std::size_t{0});
    expectNoChildLeft();
}

// Supplies main and the application object whose event loop the waits above rely on.
QTEST_MAIN(TestCaptureLoader)
#include "test_uCaptureLoader.moc"
