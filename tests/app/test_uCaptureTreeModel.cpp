/*
 * Checks the tree model that shows a capture's connexions, with sessions below them and frames
 * below those. Each test writes a pcap file, loads and indexes it, then gives the model a pointer
 * to the capture's connexions, so a capture has to live as long as the model shows it. One test
 * swaps captures under an attached view and model tester; the other asks each level for its kind,
 * parent and underlying object.
 */
#include "app/uCaptureTreeModel.h"
#include "capture/uCapture.h"
#include "model/uConnexions.h"
#include "support/PcapWriter.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

using vastrel::cCapture;
using vastrel::TCaptureTreeModel;
using namespace vastrel::test;

namespace {

// Returns null when the file cannot be written, so callers check the result before use. Loading
// comes before indexing, which works on the loaded frames. Summaries are not read here.
std::unique_ptr<cCapture> indexedCapture(const std::string& path,
                                         const std::vector<Record>& records) {
    if (!writePcap(path, records))
        return nullptr;
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    capture->indexFrames();
    return capture;
}

} // namespace

class TestCaptureTreeModel : public QObject {
    Q_OBJECT

private slots:
    void passesModelTesterThroughResets();
    void levelsGiveKinds();

private:
    TempDir temp;
};

void TestCaptureTreeModel::passesModelTesterThroughResets() {
    auto first = indexedCapture(temp.file("first.pcap"),
                                {{tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1)},
                                 {udpPacket(ip("10.0.0.1"), 5, ip("0.0.0.0"), 6, 1)},
                                 {tcpPacket(ip("10.0.0.2"), 80, ip("10.0.0.1"), 1025, 1)},
                                 {udpPacket(ip("10.0.0.3"), 53, ip("10.0.0.1"), 53, 1)},
                                 {udpPacket(ip("10.0.0.3"), 54, ip("10.0.0.1"), 53, 1)}});
    auto second = indexedCapture(temp.file("second.pcap"),
                                 {{udpPacket(ip("10.0.0.9"), 1, ip("10.0.0.8"), 2, 1)}});
    QVERIFY(first && second);

    TCaptureTreeModel model;
    // Attached while the model is still empty, so that it follows all three resets and turns a
    // broken model rule into a test failure.
    const QAbstractItemModelTester tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setConnexions(&first->connexions());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    QCOMPARE(model.rowCount(model.index(1, 0)), 2);

    // A view walks every node, then the model moves on to another capture and to none.
    QTreeView view;
    view.setModel(&model);
    view.expandAll();
    // Nothing follows the colon because no summary was read.
    QCOMPARE(model.data(model.index(0, 0, model.index(0, 0, model.index(0, 0)))).toString(),
             QStringLiteral("1: "));
    model.setConnexions(&second->connexions());
    // The old capture dies while the view and the tester are still attached, so a pointer into it
    // left over from before the reset would be used by the next expansion.
    first.reset();
    view.expandAll();
    QCOMPARE(model.data(model.index(0, 0)).toString(),
             QStringLiteral("connexion  : 10.0.0.9-->10.0.0.8"));
    model.setConnexions(nullptr);
    QCOMPARE(model.rowCount(), 0);
    // One reset for each setConnexions call, the one with null included.
    QCOMPARE(resets.count(), 3);
}

void TestCaptureTreeModel::levelsGiveKinds() {
    auto capture = indexedCapture(temp.file("kinds.pcap"),
                                  {{tcpPacket(ip("10.0.0.1"), 1025, ip("10.0.0.2"), 80, 1)}});
    QVERIFY(capture);
    TCaptureTreeModel model;
    model.setConnexions(&capture->connexions());
    using Kind = TCaptureTreeModel::NodeKind;
    const QModelIndex connexion = model.index(0, 0);
    const QModelIndex session = model.index(0, 0, connexion);
    const QModelIndex frame = model.index(0, 0, session);
    QCOMPARE(model.kindOf(connexion), Kind::connexion);
    QCOMPARE(model.kindOf(session), Kind::session);
    QCOMPARE(model.kindOf(frame), Kind::frame);
    QCOMPARE(model.kindOf(QModelIndex()), Kind::none);
    // Index equality covers row, column, internal id and model, so parent() has to rebuild exactly
    // what index() gave.
    QCOMPARE(model.parent(frame), session);
    QCOMPARE(model.parent(session), connexion);
    // Three ways out of range: a frame has no children, this session has one frame, and there is
    // only column 0.
    QVERIFY(!model.index(0, 0, frame).isValid());
    QVERIFY(!model.index(1, 0, session).isValid());
    QVERIFY(!model.index(0, 1).isValid());

    // Each node answers with what it stands for, read from the capture, not from its text.
    const vastrel::cConnexion* pair = capture->connexions().get(0);
    QCOMPARE(model.connexionOf(connexion), pair);
    // A session answers with the connexion above it, while a frame answers with null.
    QCOMPARE(model.connexionOf(session), pair);
    QVERIFY(model.connexionOf(frame) == nullptr);
    QVERIFY(model.connexionOf(QModelIndex()) == nullptr);
    QCOMPARE(model.sessionOf(session), pair->sessions.get(0));
    QVERIFY(model.sessionOf(connexion) == nullptr);
    QVERIFY(model.sessionOf(frame) == nullptr);
}

// The tree view needs a full widget application, which QTEST_MAIN creates.
QTEST_MAIN(TestCaptureTreeModel)
#include "test_uCaptureTreeModel.moc"
