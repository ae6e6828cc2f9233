// The document announces every change twice: before it, while the old state can still be read
// whole, and after it, once the new state stands.
#include "app/uCaptureDocument.h"
#include "capture/uCapture.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <QTest>
#include <memory>
#include <string>
#include <vector>

using namespace vastrel;
using namespace vastrel::test;

namespace {

// What the capture holds, read whole: frames with their summaries and hosts with their names.
std::string readWhole(const cCapture* capture) {
    if (capture == nullptr)
        return "none";
    std::string text;
    for (std::size_t i = 0; i < capture->frames().count(); ++i)
        text += std::to_string(capture->frames().get(i)->number) + "[" +
                std::string(capture->frames().get(i)->summary()) + "] ";
    for (std::size_t i = 0; i < capture->hosts().count(); ++i)
        text += capture->hosts().get(i)->name() + " ";
    return text;
}

} // namespace

class TestCaptureDocument : public QObject {
    Q_OBJECT

private slots:
    void everyChangeIsAnnouncedAroundIt();
    void removalsAndRenamesAreUndone();
};

void TestCaptureDocument::everyChangeIsAnnouncedAroundIt() {
    const TempDir temp;
    const std::string path = temp.file("three.pcap");
    QVERIFY(writePcap(path, {{tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 0)},
                             {tcpPacket(ip("10.0.0.2"), 2, ip("10.0.0.3"), 3, 0)}}));
    const auto loaded = [&path] {
        auto capture = std::make_unique<cCapture>(path);
        capture->loadFrames();
        capture->indexFrames();
        return capture;
    };

    TCaptureDocument document;
    // Each announcement with what the capture held when it came.
    std::vector<std::string> told;
    connect(&document, &TCaptureDocument::aboutToChange, this, [&](const TDocumentChange& change) {
        told.push_back("before " + std::to_string(int(change.kind)) + ": " +
                       readWhole(document.capture()));
    });
    connect(&document, &TCaptureDocument::changed, this, [&](const TDocumentChange& change) {
        told.push_back("after " + std::to_string(int(change.kind)) + ": " +
                       readWhole(document.capture()));
    });

    const TraceCapture quiet;
    document.replace(loaded());
    QVERIFY(document.renameHost(ip("10.0.0.2"), "server"));
    QVERIFY(!document.renameHost(ip("10.9.9.9"), "nobody"));
    std::vector<cSummary> batch = {{2, "second", 2.0}};
    document.setSummaries(batch);
    document.removeHost(ip("10.0.0.1"));
    std::unique_ptr<cCapture> taken = document.exchange(nullptr);
    document.removeHost(ip("10.0.0.2")); // nothing to change, nothing told
    document.replace(loaded());
    document.replace(nullptr);

    const std::vector<std::string> expected = {
        "before 0: none",
        "after 0: 1[] 2[] 10.0.0.1 10.0.0.2 10.0.0.3 ",
        "before 2: 1[] 2[] 10.0.0.1 10.0.0.2 10.0.0.3 ",
        "after 2: 1[] 2[] 10.0.0.1 server 10.0.0.3 ",
        // Renaming no host changes nothing and tells nothing.
        "before 3: 1[] 2[] 10.0.0.1 server 10.0.0.3 ",
        "after 3: 1[] 2[second] 10.0.0.1 server 10.0.0.3 ",
        "before 1: 1[] 2[second] 10.0.0.1 server 10.0.0.3 ",
        "after 1: 2[second] server 10.0.0.3 ",
        "before 0: 2[second] server 10.0.0.3 ",
        "after 0: none",
        "before 0: none",
        "after 0: 1[] 2[] 10.0.0.1 10.0.0.2 10.0.0.3 ",
        "before 0: 1[] 2[] 10.0.0.1 10.0.0.2 10.0.0.3 ",
        "after 0: none",
    };
    QCOMPARE(told, expected);
    QCOMPARE(readWhole(taken.get()), std::string("2[second] server 10.0.0.3 "));
}

// The history: each removal and rename a step named for the menu, undone and redone in order,
// clean where the capture was loaded or saved, gone with the capture.
void TestCaptureDocument::removalsAndRenamesAreUndone() {
    const TempDir temp;
    const std::string path = temp.file("four.pcap");
    QVERIFY(writePcap(path, {{tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 0)},
                             {tcpPacket(ip("10.0.0.2"), 2, ip("10.0.0.3"), 3, 0)},
                             {udpPacket(ip("10.0.0.3"), 5, ip("10.0.0.4"), 5, 0)}}));
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    capture->indexFrames();

    TCaptureDocument document;
    const TraceCapture trace;
    document.replace(std::move(capture));
    const std::string loaded = readWhole(document.capture());
    std::vector<bool> modified;
    connect(&document, &TCaptureDocument::modifiedChanged, this,
            [&modified](bool now) { modified.push_back(now); });
    const QUndoStack& history = document.history();
    QVERIFY(!document.isModified());
    QVERIFY(!history.canUndo());

    QVERIFY(document.renameHost(ip("10.0.0.2"), "server"));
    QVERIFY(document.renameHost(ip("10.0.0.2"), "server")); // the same name: no step
    QCOMPARE(history.count(), 1);
    QCOMPARE(history.undoText(), QStringLiteral("le renommage de 10.0.0.2"));
    const std::vector<ipv4> group = {ip("10.0.0.1"), ip("10.0.0.4")};
    document.removeHosts(group);
    QCOMPARE(history.undoText(), QStringLiteral("la suppression de 2 hôtes"));
    document.removeHost(ip("10.0.0.3"));
    QCOMPARE(history.undoText(), QStringLiteral("la suppression de 10.0.0.3"));
    QCOMPARE(readWhole(document.capture()), std::string("server "));
    QVERIFY(document.isModified());

    const std::size_t before = trace.lines().size();
    document.undo();
    document.undo();
    // One line of its own per host brought back, nothing else.
    const std::vector<std::string> all = trace.lines();
    QCOMPARE(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()),
             (std::vector<std::string>{"restore host 10.0.0.3", "restore host 10.0.0.1",
                                       "restore host 10.0.0.4"}));
    QCOMPARE(readWhole(document.capture()), std::string("1[] 2[] 3[] 10.0.0.1 server 10.0.0.3 "
                                                        "10.0.0.4 "));
    QCOMPARE(history.redoText(), QStringLiteral("la suppression de 2 hôtes"));
    document.undo();
    QCOMPARE(readWhole(document.capture()), loaded);
    QVERIFY(!document.isModified());
    QVERIFY(!history.canUndo());

    document.redo();
    document.redo();
    QCOMPARE(readWhole(document.capture()), std::string("2[] server 10.0.0.3 "));
    // Saved: clean there; undoing past the save is a change again.
    QVERIFY(document.saveAs(temp.file("saved.pcap")));
    QVERIFY(!document.isModified());
    document.undo();
    QVERIFY(document.isModified());
    QCOMPARE(modified, (std::vector<bool>{true, false, true, false, true}));

    // A new step after an undo drops the steps it could have redone.
    document.removeHost(ip("10.0.0.2"));
    QVERIFY(!history.canRedo());
    QCOMPARE(history.count(), 2);

    // Another capture: no step of the old one is left.
    document.replace(nullptr);
    QCOMPARE(history.count(), 0);
    QVERIFY(!document.isModified());
}

QTEST_MAIN(TestCaptureDocument)
#include "test_uCaptureDocument.moc"
